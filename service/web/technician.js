// The technician's page: logs in with the installation's token (the
// service answers with an HttpOnly cookie; this script never keeps the
// token), then watches every display over the service's WebSocket through
// the same client a point-of-sale page uses.
import { DisplayService } from "./poledrv-client.js";

// Lines of history shown per display, as many as the service keeps.
const MAX_EVENTS = 50;
// Status and findings are read again this long after the last event, so
// that a burst of events costs one reading.
const REFRESH_DELAY_MS = 150;
// The service answers a check within 30 s, its bound for a display's line
// that does not come back; this leaves room for the socket.
const CHECK_TIMEOUT_MS = 40000;

const $ = (id) => document.getElementById(id);
const cards = new Map();
let service = null;
let refreshTimer = null;

function showLogin(message = "") {
  $("login").hidden = false;
  $("displays").hidden = true;
  $("logout").hidden = true;
  $("login-error").textContent = message;
  $("token").focus();
}

function setConnection(on, text) {
  const badge = $("connection");
  badge.textContent = text;
  badge.className = `badge ${on ? "on" : "off"}`;
}

async function start() {
  let probe;
  try {
    probe = await fetch("/api/status", { credentials: "same-origin" });
  } catch {
    setConnection(false, "the service cannot be reached");
    setTimeout(start, 2000);
    return;
  }
  if (probe.status === 401) {
    showLogin();
    return;
  }
  $("login").hidden = true;
  $("displays").hidden = false;
  $("logout").hidden = false;
  if (probe.ok) showStatus(await probe.json());
  connect();
}

function connect() {
  service = new DisplayService({ client: "technician's page" });
  service.addEventListener("connected", () => {
    setConnection(true, "live");
    watch().catch((error) => setConnection(false, error.message));
  });
  service.addEventListener("disconnected", async (e) => {
    setConnection(false, `reconnecting (${e.detail.code})`);
    // A login that ran out makes the handshake fail: ask for it again.
    try {
      const probe = await fetch("/api/status", { credentials: "same-origin" });
      if (probe.status === 401 && service) {
        service.close();
        service = null;
        showLogin("The login ran out; log in again.");
      }
    } catch { /* the service is away; the client keeps trying */ }
  });
  service.addEventListener("event", (e) => onEvent(e.detail));
}

async function watch() {
  const w = await service.request("watch");
  for (const d of w.displays) {
    const c = card(d.name);
    drawScreen(c, d.screen);
    c.events.replaceChildren();
    for (const line of d.history) addEvent(c, line);
  }
  await refresh();
}

function onEvent(m) {
  if (m.event === "screen") {
    drawScreen(card(m.display), m);
  } else if (m.event === "log") {
    addEvent(card(m.display), m);
    clearTimeout(refreshTimer);
    refreshTimer = setTimeout(() => refresh().catch(() => {}), REFRESH_DELAY_MS);
  }
}

async function refresh() {
  if (!service?.connected) return;
  const [status, findings] = await Promise.all([service.status(), service.request("findings")]);
  showStatus(status);
  const byDisplay = new Map();
  for (const f of findings.findings) {
    if (!byDisplay.has(f.display)) byDisplay.set(f.display, []);
    byDisplay.get(f.display).push(f);
  }
  for (const [name, c] of cards) {
    c.findings.replaceChildren(...(byDisplay.get(name) ?? []).map((f) => {
      const li = document.createElement("li");
      li.className = f.level;
      li.textContent = f.text;
      li.title = `${f.level}, found by the ${f.source}`;
      return li;
    }));
  }
}

function showStatus(status) {
  $("service").textContent =
    `poledrvd ${status.version ?? ""}` + (status.pid ? `, pid ${status.pid}, ${status.clients} client(s)` : "");
  for (const d of status.displays) {
    const c = card(d.name);
    const power = { online: "on line", off: "off", offline: "offline", "off-offline": "off or offline" }[d.powerName];
    c.power.textContent = d.claimed ? (power ?? "power unknown") : "not claimed";
    c.power.className = `power badge ${!d.claimed ? "off" : d.powerName === "online" ? "on" : "warn"}`;
    c.facts.textContent = d.claimed
      ? `${d.rows} x ${d.columns}, character set ${d.characterSet}, ${d.framesSkipped} screen(s) skipped`
      : `not claimed: ${d.reason || "the claim has not finished"}`;
    const rows = d.sessions.map((s) => {
      const tr = document.createElement("tr");
      for (const text of [s.session, s.priority, s.client || "-", s.peer, s.visible ? "yes" : ""]) {
        const td = document.createElement("td");
        td.textContent = String(text);
        tr.append(td);
      }
      return tr;
    });
    if (rows.length === 0) {
      const tr = document.createElement("tr");
      const td = document.createElement("td");
      td.colSpan = 5;
      td.className = "empty";
      td.textContent = "none: the idle screen is shown";
      tr.append(td);
      rows.push(tr);
    }
    c.sessions.replaceChildren(...rows);
  }
}

function card(name) {
  if (cards.has(name)) return cards.get(name);
  const root = $("display-card").content.firstElementChild.cloneNode(true);
  const q = (s) => root.querySelector(s);
  const c = {
    root, glass: q(".glass"), power: q(".power"), facts: q(".facts"), sessions: q(".sessions tbody"),
    events: q(".events"), findings: q(".findings"), session: null,
  };
  q(".name").textContent = name;
  const checkButton = q("form.check button"), checkResult = q(".check-result");
  q("form.check").addEventListener("submit", async (e) => {
    e.preventDefault();
    checkButton.disabled = true;
    checkResult.className = "check-result";
    checkResult.textContent = "Checking: this takes a few seconds, longer when the display does not answer.";
    try {
      const found = await service.request("check", { display: name, pattern: q(".check-pattern").checked },
                                          { timeoutMs: CHECK_TIMEOUT_MS });
      checkResult.className = `check-result ${found.verdict === "works" ? "ok" : "fault"}`;
      checkResult.textContent = found.result;
      await refresh();
    } catch (err) {
      checkResult.className = "check-result fault";
      checkResult.textContent = err.message;
    } finally {
      checkButton.disabled = false;
    }
  });
  root.dataset.display = name;
  const text = q(".test-text"), priority = q(".test-priority"), release = q(".test-release"), error = q(".test-error");
  q("form.test").addEventListener("submit", async (e) => {
    e.preventDefault();
    error.textContent = "";
    try {
      const wanted = /^\d+$/.test(priority.value) ? Number(priority.value) : priority.value;
      if (c.session && c.session.priority !== wanted) {
        await c.session.close();
        c.session = null;
      }
      if (!c.session) {
        c.session = await service.open(name, { priority: wanted });
        c.session.addEventListener("ended", () => { c.session = null; release.disabled = true; });
      }
      await c.session.setRow(0, text.value);
      release.disabled = false;
    } catch (err) {
      error.textContent = err.message;
    }
  });
  release.addEventListener("click", async () => {
    if (c.session) await c.session.close();
    c.session = null;
    release.disabled = true;
  });
  $("displays").append(root);
  cards.set(name, c);
  return c;
}

function drawScreen(c, screen) {
  const rows = screen.rows ?? [];
  c.glass.replaceChildren(...(rows.length ? rows : ["(nothing drawn yet)"]).map((text, i) => {
    const span = document.createElement("span");
    span.className = screen.blink?.[i] ? "row blink" : "row";
    span.textContent = text;
    return span;
  }));
  c.glass.style.opacity = String(0.3 + 0.7 * ((screen.brightness ?? 100) / 100));
  c.glass.setAttribute("aria-label", rows.join(" / "));
  c.glass.dataset.rows = JSON.stringify(rows);
  c.glass.title = screen.session ? `session ${screen.session}` : "the idle screen";
}

function addEvent(c, line) {
  const li = document.createElement("li");
  const time = document.createElement("time");
  const when = new Date(line.time);
  time.dateTime = when.toISOString();
  time.textContent = when.toDateString() === new Date().toDateString()
    ? when.toLocaleTimeString() : when.toLocaleString();
  li.append(time, line.text);
  c.events.prepend(li);
  while (c.events.children.length > MAX_EVENTS) c.events.lastElementChild.remove();
}

$("login-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const token = $("token").value;
  $("token").value = "";
  let answer;
  try {
    answer = await fetch("/api/login", {
      method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify({ token }),
    });
  } catch {
    $("login-error").textContent = "The service cannot be reached.";
    return;
  }
  if (answer.status === 204) {
    $("login-error").textContent = "";
    start();
    return;
  }
  const body = await answer.json().catch(() => null);
  $("login-error").textContent = body?.error?.message ?? `The service answered ${answer.status}.`;
});

$("logout").addEventListener("click", async () => {
  await fetch("/api/logout", {
    method: "POST", credentials: "same-origin", headers: { "Content-Type": "application/json" }, body: "{}",
  }).catch(() => {});
  service?.close();
  service = null;
  cards.clear();
  $("displays").replaceChildren();
  setConnection(false, "logged out");
  showLogin();
});

start();
