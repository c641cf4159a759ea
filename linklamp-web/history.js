// linklamp-web/history.js: the page's history: per connection a chart of the last 24 hours and
// of the last 30 days (online time above, traffic in and out below), each with a table as its
// text alternative, and the list of the last changes; from /api/history, linklamp-web's copy of
// what the gateway keeps, fetched again when the status names a newer one (history_version).
"use strict";

const SVG_NS = "http://www.w3.org/2000/svg";
const SLOT = 10;       // the chart's units a period takes
const ONLINE_TOP = 4;  // the online band: from here down to ONLINE_BASE
const ONLINE_BASE = 40;
const TRAFFIC_BASE = 100; // the traffic band: from ONLINE_BASE + 6 down to here
const TRAFFIC_HEIGHT = TRAFFIC_BASE - ONLINE_BASE - 6;
let historyShown = null; // the version on the page
let historyWanted = null; // the version the status names
let historyFetching = false;

function svgElement(name, attributes) {
  const e = document.createElementNS(SVG_NS, name);
  for (const k of Object.keys(attributes)) e.setAttribute(k, String(attributes[k]));
  return e;
}

// A period's start as the gateway labels it, for a table or a bar's title: hours as
// "2027-01-04 10:00" (the gateway's local time, its offset left off), days as they come.
function periodText(start) {
  return start.length > 10 ? start.slice(0, 10) + " " + start.slice(11, 16) : start;
}

function usageText(r) {
  const traffic = r.rx_bytes === undefined ? ""
    : ", in " + bytesText(r.rx_bytes) + ", out " + bytesText(r.tx_bytes);
  return "online " + spanText(r.online_seconds) + traffic;
}

// The chart of records (oldest first, each "ago" whole periods before the current one) in
// slots periods of seconds each, the newest at the right: a bar of the share of each period
// online, and the bytes in (below) and out (above them), scaled to the period with the most.
function usageChart(records, slots, seconds, label) {
  const chart = svgElement("svg", {
    viewBox: "0 0 " + slots * SLOT + " " + TRAFFIC_BASE, preserveAspectRatio: "none",
    class: "chart", role: "img", "aria-label": label
  });
  chart.append(svgElement("rect", { class: "band", x: 0, y: ONLINE_TOP, width: slots * SLOT,
                                    height: ONLINE_BASE - ONLINE_TOP }));
  let most = 1;
  for (const r of records)
    if (r.rx_bytes !== undefined) most = Math.max(most, r.rx_bytes + r.tx_bytes);
  const bar = (cls, slot, base, height, title) => {
    const rect = svgElement("rect", { class: cls, x: slot * SLOT + 1, y: base - height,
                                      width: SLOT - 2, height: height });
    const t = svgElement("title", {});
    t.textContent = title;
    rect.append(t);
    chart.append(rect);
  };
  for (const r of records) {
    const slot = slots - 1 - r.ago;
    if (slot < 0 || slot >= slots) continue;
    const title = periodText(r.start) + ": " + usageText(r);
    // A period with any of it shows at least a sliver.
    const share = Math.min(1, r.online_seconds / seconds);
    if (r.online_seconds > 0)
      bar("online", slot, ONLINE_BASE, Math.max(1, share * (ONLINE_BASE - ONLINE_TOP)), title);
    if (r.rx_bytes !== undefined && r.rx_bytes + r.tx_bytes > 0) {
      const rx = r.rx_bytes > 0 ? Math.max(0.8, (r.rx_bytes / most) * TRAFFIC_HEIGHT) : 0;
      const tx = r.tx_bytes > 0 ? Math.max(0.8, (r.tx_bytes / most) * TRAFFIC_HEIGHT) : 0;
      if (rx > 0) bar("rx", slot, TRAFFIC_BASE, rx, title);
      if (tx > 0) bar("tx", slot, TRAFFIC_BASE - rx, tx, title);
    }
  }
  for (const y of [ONLINE_BASE, TRAFFIC_BASE])
    chart.append(svgElement("line", { class: "axis", x1: 0, x2: slots * SLOT, y1: y, y2: y,
                                      "vector-effect": "non-scaling-stroke" }));
  return chart;
}

function cell(row, text, header) {
  const c = document.createElement(header ? "th" : "td");
  if (header) c.scope = header;
  c.textContent = text;
  row.append(c);
}

// The chart's text alternative: a table of its records, newest first, behind a summary.
function usageTable(records, what, periodWord) {
  const box = document.createElement("details");
  box.className = "as-table";
  const summary = document.createElement("summary");
  summary.textContent = "Table of " + what;
  box.append(summary);
  const table = document.createElement("table");
  const head = table.createTHead().insertRow();
  for (const h of [periodWord, "Online", "In", "Out"]) cell(head, h, "col");
  const body = table.createTBody();
  for (const r of records.slice().reverse()) {
    const row = body.insertRow();
    cell(row, periodText(r.start), "row");
    cell(row, spanText(r.online_seconds));
    cell(row, r.rx_bytes !== undefined ? bytesText(r.rx_bytes) : "\u2013");
    cell(row, r.tx_bytes !== undefined ? bytesText(r.tx_bytes) : "\u2013");
  }
  if (records.length === 0) {
    const row = body.insertRow();
    const c = row.insertCell();
    c.colSpan = 4;
    c.textContent = "Nothing recorded.";
  }
  box.append(table);
  return box;
}

// One chart with its heading line (the totals), its axis words and its table.
function usageFigure(records, slots, seconds, what, periodWord, axis, kind) {
  const figure = document.createElement("figure");
  figure.className = "usage " + kind;
  const total = { online_seconds: 0 };
  for (const r of records) {
    total.online_seconds += r.online_seconds;
    if (r.rx_bytes !== undefined) {
      total.rx_bytes = (total.rx_bytes || 0) + r.rx_bytes;
      total.tx_bytes = (total.tx_bytes || 0) + r.tx_bytes;
    }
  }
  const caption = document.createElement("figcaption");
  caption.textContent = what[0].toUpperCase() + what.slice(1) + ": " + usageText(total);
  figure.append(caption);
  figure.append(usageChart(records, slots, seconds, caption.textContent));
  const words = document.createElement("div");
  words.className = "axis-words quiet";
  for (const a of axis) {
    const w = document.createElement("span");
    w.textContent = a;
    words.append(w);
  }
  figure.append(words);
  figure.append(usageTable(records, what, periodWord));
  return figure;
}

// The words of a change: "up, dialled by 127.0.0.1:40000" ("down, at start" when not known
// before).
function eventItem(e) {
  const li = document.createElement("li");
  const when = document.createElement("time");
  if (e.unix !== undefined) {
    const t = new Date(e.unix * 1000);
    when.dateTime = t.toISOString();
    when.textContent = t.toLocaleString();
  } else {
    when.textContent = e.time; // as the gateway wrote it
  }
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = e.name;
  const word = document.createElement("span");
  word.className = "word " + (e.to === "up" ? "up" : "down");
  word.textContent = e.to;
  const cause = document.createElement("span");
  cause.className = "quiet";
  cause.textContent = e.cause;
  li.append(when, " ", name, " ", word, " ", cause);
  return li;
}

function showHistory(h) {
  const note = byId("history-note");
  const on = h.history === "on";
  note.textContent = h.note || "";
  note.hidden = !h.note;
  const charts = byId("charts");
  // A table the reader opened stays open through the redraw.
  const tableOf = (d) => d.closest("[data-chart]").dataset.chart + " " + d.closest("figure").className;
  const opened = new Set([...charts.querySelectorAll("details[open]")].map(tableOf));
  charts.replaceChildren();
  charts.hidden = !on;
  byId("legend").hidden = !on;
  byId("events-box").hidden = !on;
  if (!on) return;
  for (const c of h.connections || []) {
    const box = document.createElement("article");
    box.className = "usage-box";
    box.dataset.chart = c.name_hex;
    const title = document.createElement("h3");
    title.textContent = c.name;
    box.append(title);
    const hours = c.hours || [], days = c.days || [];
    if (hours.length === 0 && days.length === 0) {
      // Nothing to draw: one line, not two empty charts.
      const none = document.createElement("p");
      none.className = "quiet";
      none.textContent = "Nothing recorded in the last 30 days.";
      box.append(none);
    } else {
      box.append(usageFigure(hours, 24, 3600, "the last 24 hours", "Hour",
                             ["24 h ago", "12 h ago", "now"], "hours"));
      box.append(usageFigure(days, 30, 86400, "the last 30 days", "Day",
                             ["30 days ago", "15 days ago", "today"], "days"));
    }
    charts.append(box);
    for (const d of box.querySelectorAll("details")) d.open = opened.has(tableOf(d));
  }
  const list = byId("events");
  list.replaceChildren();
  for (const e of h.events || []) list.append(eventItem(e));
  byId("no-events").hidden = (h.events || []).length > 0;
}

async function fetchHistory() {
  if (historyFetching) return;
  historyFetching = true;
  try {
    while (historyWanted !== historyShown) {
      const wanted = historyWanted;
      const r = await fetch("/api/history", { credentials: "same-origin", cache: "no-store" });
      if (!r.ok) break;
      const h = await r.json();
      showHistory(h);
      historyShown = h.version === undefined ? wanted : h.version;
      if (historyShown !== wanted && historyWanted === wanted) historyWanted = historyShown;
    }
  } catch (e) {
    /* linklamp-web is gone for now: the next status asks again */
  }
  historyFetching = false;
}

// Called with each status: fetches the history when the status names a version not shown.
function historySeen(status) {
  if (status.history_version === undefined) return;
  historyWanted = status.history_version;
  if (historyWanted !== historyShown) fetchHistory();
}
