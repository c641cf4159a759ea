// linklamp-web/app.js: the page's behaviour: the status from the event stream (one per browser,
// through events-worker.js), the lamp in the tray's pictures, also in the tab's title and icon,
// the connections with Dial or Hangup and their details (up since, a ticking uptime, address,
// traffic and its rate, the cause of the last change), the machines with Wake, and
// notifications when asked. The charts and the list of changes are history.js's.
"use strict";

const STATE_WORDS = {
  neutral: "No answer", off: "Disconnected", on: "Connected", busy: "Busy", dial: "Dialling"
};
let current = null;
let shownRows = "";
let shownHosts = "";
let shownLamp = null;
let notifying = false; // the user asked for notifications in this page

function byId(id) { return document.getElementById(id); }

function notice(text) { byId("notice").textContent = text; }

function lampOf(status) {
  return STATE_WORDS[status.lamp] ? status.lamp : "neutral";
}

function busy(status) { return status.lamp === "busy" || status.lamp === "dial"; }

// Sends a control request for the name shown as name, by its exact bytes (hex); the answer is
// told in the notice line.
async function control(action, name, hex, button) {
  // Not disabled while it runs: a disabled button would lose the keyboard focus.
  if (button.getAttribute("aria-busy") === "true") return;
  button.setAttribute("aria-busy", "true");
  const words = { dial: "Dial", hangup: "Hangup", wake: "Wake" }[action];
  notice(words + " of " + name + "...");
  let text;
  try {
    const r = await fetch("/api/" + action, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-LinkLamp": "1" },
      body: JSON.stringify({ name_hex: hex }),
      credentials: "same-origin",
      cache: "no-store"
    });
    let body = {};
    try { body = await r.json(); } catch (e) { body = {}; }
    if (r.status === 202) {
      text = action === "wake" ? "Wake of " + name + ": done" : words + " of " + name + ": started";
    } else if (r.status === 409) {
      text = words + " of " + name + ": nothing started (" + (body.outcome || "busy") + ")";
    } else if (r.status === 502) {
      text = words + " of " + name + ": no answer from the gateway";
    } else {
      text = words + " of " + name + ": refused (" + r.status + " " + (body.outcome || "") + ")";
    }
  } catch (e) {
    text = words + " of " + name + ": linklamp-web cannot be reached";
  }
  notice(text);
  button.removeAttribute("aria-busy");
}

// Where the keyboard focus is in a list, to keep it there when the list is built again: the
// button, else its row.
function focusedPlace() {
  const a = document.activeElement;
  if (!a || !a.dataset) return null;
  if (a.dataset.key) return { key: a.dataset.key, row: a.closest("li").dataset.row };
  if (a.dataset.row) return { key: null, row: a.dataset.row };
  return null;
}

// The same button again, else the button of the same row (Hangup after Dial), else the row
// itself while it has none (busy): never the page's body.
function restoreFocus(place) {
  if (!place) return;
  const key = place.key && document.querySelector('[data-key="' + CSS.escape(place.key) + '"]');
  const row = document.querySelector('[data-row="' + CSS.escape(place.row) + '"]');
  const target = key || (row && (row.querySelector("button") || row));
  if (target) target.focus();
}

function row(list, kind, name, hex, word, wordClass, action, label) {
  const li = document.createElement("li");
  li.dataset.row = kind + ":" + hex;
  li.tabIndex = -1;
  const n = document.createElement("span");
  n.className = "name";
  n.textContent = name;
  li.appendChild(n);
  if (word) {
    const w = document.createElement("span");
    w.className = "word " + wordClass;
    w.textContent = word;
    li.appendChild(w);
  }
  if (action) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.dataset.key = action + ":" + hex;
    b.setAttribute("aria-label", label + " " + name);
    b.addEventListener("click", () => control(action, name, hex, b));
    li.appendChild(b);
  }
  list.appendChild(li);
}

// The tab's title and icon show the lamp, for a tab in the background.
function showInTab(lamp, gateway) {
  document.title = STATE_WORDS[lamp] + " \u2013 LinkLamp" + (gateway ? " " + gateway : "");
  const icon = byId("icon");
  const href = "lamp-" + lamp + ".svg";
  if (icon.getAttribute("href") !== href) icon.setAttribute("href", href);
}

// A notification of a change of the lamp, once the user has asked for them.
function notifyChange(lamp, status) {
  if (!notifying || shownLamp === null || lamp === shownLamp) return;
  try {
    new Notification("LinkLamp: " + STATE_WORDS[lamp], {
      body: status.line || "", icon: "lamp-" + lamp + ".svg", tag: "linklamp-state"
    });
  } catch (e) { /* the browser shows none here */ }
}

// A count of bytes as a person reads it: 999 B, 1.5 kB, 12 MB (powers of 1000).
function bytesText(n) {
  const units = ["B", "kB", "MB", "GB", "TB", "PB"];
  let i = 0;
  while (n >= 1000 && i < units.length - 1) { n /= 1000; i++; }
  return (i === 0 || n >= 100 ? Math.round(n) : n.toFixed(1)) + " " + units[i];
}

// A span of seconds: "45 s", "12 min 5 s", "3 h 02 min", "2 d 4 h".
function spanText(s) {
  s = Math.max(0, Math.floor(s));
  const d = Math.floor(s / 86400), h = Math.floor(s / 3600) % 24, m = Math.floor(s / 60) % 60;
  if (d > 0) return d + " d " + h + " h";
  if (h > 0) return h + " h " + String(m).padStart(2, "0") + " min";
  if (m > 0) return m + " min " + (s % 60) + " s";
  return s + " s";
}

// The cause of a connection's last change in words.
function causeText(cause) {
  const by = cause.indexOf(":");
  const word = by < 0 ? cause : cause.slice(0, by), who = by < 0 ? "" : cause.slice(by + 1);
  const words = {
    start: "seen at the gateway's start", dial: "dialled by " + who,
    hangup: "hung up by " + who, own: "on its own", reload: "seen after a reload",
    idle: "hung up when idle", "session-limit": "hung up at the session limit"
  };
  return words[word] || cause;
}

// The uptimes on the page, each from its data-since (ms since 1970), a second at a time.
function tick() {
  for (const el of document.querySelectorAll(".uptime[data-since]"))
    el.textContent = spanText((Date.now() - Number(el.dataset.since)) / 1000);
}

// A paragraph of the details box: its label and value (and more of the value, quieter).
function detail(box, label, value, cls) {
  const p = document.createElement("p");
  const l = document.createElement("span");
  l.className = "quiet";
  l.textContent = label + " ";
  p.appendChild(l);
  const v = document.createElement("span");
  if (cls) v.className = cls;
  v.textContent = value;
  p.appendChild(v);
  box.appendChild(p);
  return v;
}

// Fills the details box of a connection's row from what the gateway said of it (nothing from a
// gateway that gives no details).
function showDetails(c) {
  const li = document.querySelector('[data-row="' + CSS.escape("connection:" + c.name_hex) + '"]');
  if (!li) return;
  let box = li.querySelector(".details");
  if (c.since === undefined) { if (box) box.remove(); return; }
  if (!box) {
    box = document.createElement("div");
    box.className = "details";
    li.appendChild(box);
  }
  box.replaceChildren();
  const since = new Date(c.since);
  const p = detail(box, c.up ? "Up since" : "Down since", since.toLocaleString());
  if (c.up) {
    const u = document.createElement("span");
    u.className = "uptime";
    u.dataset.since = String(since.getTime());
    const wrap = document.createElement("span");
    wrap.className = "quiet";
    wrap.append(" (up ", u, ")");
    p.parentNode.appendChild(wrap);
  }
  if (c.address) detail(box, "Address", c.address, "address");
  if (c.rx_bytes !== undefined && c.tx_bytes !== undefined) {
    const rate = (n) => (c.up && n !== undefined ? " at " + bytesText(n) + "/s" : "");
    detail(box, "In", bytesText(c.rx_bytes) + rate(c.rx_rate), "traffic-in");
    detail(box, "Out", bytesText(c.tx_bytes) + rate(c.tx_rate), "traffic-out");
  }
  detail(box, "Last change", causeText(c.cause), "cause");
  tick();
}

function render(status) {
  current = status;
  const lamp = lampOf(status);
  const gateway = status.gateway_name || status.gateway || "";
  const lampBox = byId("lamp");
  lampBox.className = "lamp " + lamp;
  lampBox.setAttribute("aria-label", STATE_WORDS[lamp] + " (lamp)");
  byId("state").textContent = STATE_WORDS[lamp];
  // The line only where it says more than the state ("Connected" once, not twice).
  const line = status.line || "";
  byId("line").textContent = line === STATE_WORDS[lamp] ? "" : line;
  byId("line").hidden = line === STATE_WORDS[lamp];
  byId("gateway").textContent = gateway ? "Gateway " + gateway : "";
  showInTab(lamp, gateway);
  notifyChange(lamp, status);
  shownLamp = lamp;
  if (status.changed) {
    const when = new Date(status.changed);
    byId("changed").textContent = "Last change: " +
      (isNaN(when) ? status.changed : when.toLocaleString());
  }
  const connections = lamp === "neutral" ? [] : (status.connections || []);
  const isBusy = busy(status);
  // The rows by names and states only: the details change in place, the focus stays.
  const rowsKey = JSON.stringify([isBusy, connections.map((c) => [c.name, c.name_hex, c.up])]);
  if (rowsKey !== shownRows) {
    shownRows = rowsKey;
    const place = focusedPlace();
    const list = byId("connections");
    list.replaceChildren();
    for (const c of connections) {
      // The tray's rule: Dial for an idle connection, Hangup for an active one, neither while busy.
      const action = isBusy ? null : (c.up ? "hangup" : "dial");
      row(list, "connection", c.name, c.name_hex, c.up ? "up" : "down", c.up ? "up" : "down",
          action, c.up ? "Hangup" : "Dial");
    }
    byId("no-connections").hidden = connections.length > 0;
    restoreFocus(place);
  }
  for (const c of connections) showDetails(c);
  const hosts = status.hosts || [];
  const hostsHex = status.hosts_hex || [];
  const hostsKey = JSON.stringify([hosts, hostsHex]);
  if (hostsKey !== shownHosts) {
    shownHosts = hostsKey;
    const place = focusedPlace();
    const list = byId("hosts");
    list.replaceChildren();
    hosts.forEach((h, i) => row(list, "host", h, hostsHex[i] || "", null, null, "wake", "Wake"));
    byId("no-hosts").hidden = hosts.length > 0;
    restoreFocus(place);
  }
  historySeen(status); // history.js
}

// The server itself is gone: the lamp turns neutral until the stream is back.
function lost() {
  render({ lamp: "neutral", line: "No connection to linklamp-web",
           gateway: current && current.gateway, gateway_name: current && current.gateway_name,
           connections: [], hosts: current ? current.hosts : [],
           hosts_hex: current ? current.hosts_hex : [], changed: current && current.changed });
}

function take(data) {
  try { render(JSON.parse(data)); } catch (err) { /* a broken event: wait for the next */ }
}

// A stream of this tab's own, where the browser has no SharedWorker.
function listenAlone() {
  const events = new EventSource("/api/events");
  events.addEventListener("status", (e) => take(e.data));
  events.addEventListener("error", () => {
    if (events.readyState === EventSource.CLOSED) {
      lost();
      setTimeout(listenAlone, 2000);
    } else if (events.readyState === EventSource.CONNECTING) {
      lost();
    }
  });
}

function listen() {
  let worker = null;
  try {
    if (typeof SharedWorker === "function") worker = new SharedWorker("events-worker.js");
  } catch (e) {
    worker = null;
  }
  if (worker === null) {
    listenAlone();
    return;
  }
  worker.port.onmessage = (m) => {
    if (m.data && m.data.lost) lost();
    else if (m.data && typeof m.data.status === "string") take(m.data.status);
  };
  worker.port.start();
  addEventListener("pagehide", () => worker.port.postMessage("bye"));
  addEventListener("pageshow", (e) => { if (e.persisted) worker.port.postMessage("hello"); });
}

// Notifications are offered in a secure context only (HTTPS, or loopback), and the permission
// is asked for only when the button is clicked.
function offerNotifications() {
  if (!window.isSecureContext || typeof Notification !== "function") return;
  const button = byId("notify");
  const show = () => {
    button.textContent = notifying ? "Stop notifications" : "Notify me of changes";
    button.setAttribute("aria-pressed", notifying ? "true" : "false");
  };
  button.addEventListener("click", async () => {
    if (notifying) {
      notifying = false;
    } else {
      let permission = Notification.permission;
      if (permission === "default") permission = await Notification.requestPermission();
      notifying = permission === "granted";
      if (!notifying) notice("Notifications are not allowed for this page");
    }
    show();
  });
  show();
  byId("notify-box").hidden = false;
}

document.addEventListener("DOMContentLoaded", () => {
  offerNotifications();
  setInterval(tick, 1000);
  listen();
});
