// linklamp-web/events-worker.js: one event stream for all tabs of a browser (a SharedWorker), so
// that eight tabs hold one of the browser's six connections to the server, not eight.
"use strict";

const ports = new Set();
let lastStatus = null; // the data of the last status event
let isLost = false;    // the stream is down since lastStatus
let events = null;

function sendAll(message) {
  for (const p of ports) p.postMessage(message);
}

function listen() {
  events = new EventSource("/api/events");
  events.addEventListener("status", (e) => {
    lastStatus = e.data;
    isLost = false;
    sendAll({ status: e.data });
  });
  events.addEventListener("error", () => {
    isLost = true;
    sendAll({ lost: true });
    if (events.readyState === EventSource.CLOSED) setTimeout(listen, 2000);
  });
}

// A tab: it gets the last status at once, then every event; "bye" when it goes, "hello" when
// it comes back from the back-forward cache.
onconnect = (e) => {
  const port = e.ports[0];
  ports.add(port);
  port.onmessage = (m) => {
    if (m.data === "bye") ports.delete(port);
    else if (m.data === "hello") ports.add(port);
  };
  if (lastStatus !== null) port.postMessage({ status: lastStatus });
  if (isLost) port.postMessage({ lost: true });
  if (events === null) listen();
};
