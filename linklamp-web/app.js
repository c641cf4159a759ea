// linklamp-web/app.js: the page's behaviour: the status from the event stream, the lamp in the
// tray's pictures, the connections with Dial or Hangup, the machines with Wake.
"use strict";

const STATE_WORDS = {
  neutral: "No answer", off: "Disconnected", on: "Connected", busy: "Busy", dial: "Dialling"
};
let current = null;
let shownRows = "";
let shownHosts = "";

function byId(id) { return document.getElementById(id); }

function notice(text) { byId("notice").textContent = text; }

function lampOf(status) {
  return STATE_WORDS[status.lamp] ? status.lamp : "neutral";
}

function busy(status) { return status.lamp === "busy" || status.lamp === "dial"; }

// Sends a control request; the answer is told in the notice line.
async function control(action, name, button) {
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
      body: JSON.stringify({ name: name }),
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

// Keeps keyboard focus on the same control when a list is built again.
function focusedKey() {
  const a = document.activeElement;
  return a && a.dataset && a.dataset.key ? a.dataset.key : null;
}

function restoreFocus(key) {
  if (!key) return;
  const again = document.querySelector('[data-key="' + CSS.escape(key) + '"]');
  if (again) again.focus();
}

function row(list, name, word, wordClass, action, label) {
  const li = document.createElement("li");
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
    b.dataset.key = action + ":" + name;
    b.setAttribute("aria-label", label + " " + name);
    b.addEventListener("click", () => control(action, name, b));
    li.appendChild(b);
  }
  list.appendChild(li);
}

function render(status) {
  current = status;
  const lamp = lampOf(status);
  const lampBox = byId("lamp");
  lampBox.className = "lamp " + lamp;
  lampBox.setAttribute("aria-label", STATE_WORDS[lamp] + " (lamp)");
  byId("state").textContent = STATE_WORDS[lamp];
  byId("line").textContent = status.line || "";
  byId("gateway").textContent = status.gateway ? "Gateway " + status.gateway : "";
  if (status.changed) {
    const when = new Date(status.changed);
    byId("changed").textContent = "Last change: " +
      (isNaN(when) ? status.changed : when.toLocaleString());
  }
  const connections = lamp === "neutral" ? [] : (status.connections || []);
  const isBusy = busy(status);
  const rowsKey = JSON.stringify([isBusy, connections]);
  if (rowsKey !== shownRows) {
    shownRows = rowsKey;
    const key = focusedKey();
    const list = byId("connections");
    list.replaceChildren();
    for (const c of connections) {
      // The tray's rule: Dial for an idle connection, Hangup for an active one, neither while busy.
      const action = isBusy ? null : (c.up ? "hangup" : "dial");
      row(list, c.name, c.up ? "up" : "down", c.up ? "up" : "down", action,
          c.up ? "Hangup" : "Dial");
    }
    byId("no-connections").hidden = connections.length > 0;
    restoreFocus(key);
  }
  const hosts = status.hosts || [];
  const hostsKey = JSON.stringify(hosts);
  if (hostsKey !== shownHosts) {
    shownHosts = hostsKey;
    const key = focusedKey();
    const list = byId("hosts");
    list.replaceChildren();
    for (const h of hosts) row(list, h, null, null, "wake", "Wake");
    byId("no-hosts").hidden = hosts.length > 0;
    restoreFocus(key);
  }
}

// The server itself is gone: the lamp turns neutral until the stream is back.
function lost() {
  render({ lamp: "neutral", line: "No connection to linklamp-web", gateway: current && current.gateway,
           connections: [], hosts: current ? current.hosts : [], changed: current && current.changed });
}

function listen() {
  const events = new EventSource("/api/events");
  events.addEventListener("status", (e) => {
    try { render(JSON.parse(e.data)); } catch (err) { /* a broken event: wait for the next */ }
  });
  events.addEventListener("error", () => {
    if (events.readyState === EventSource.CLOSED) {
      lost();
      setTimeout(listen, 2000);
    } else if (events.readyState === EventSource.CONNECTING) {
      lost();
    }
  });
}

document.addEventListener("DOMContentLoaded", listen);
