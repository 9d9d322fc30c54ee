// The display service's JavaScript client, for web point-of-sale pages
// (an ES module; poledrvd serves it at /poledrv-client.js).
//
//   import { DisplayService } from "http://127.0.0.1:8017/poledrv-client.js";
//   const service = new DisplayService();          // ws://127.0.0.1:8017/ws
//   const session = await service.open("KR412");   // priority "foreground"
//   await session.showRows(["Coffee        2.50", "Total         2.50"]);
//   session.addEventListener("power", (e) => console.log(e.detail.power));
//
// The page's origin must be in allowed_origins of /etc/poledrv/poledrvd.conf.
// When the service goes away (restarted, upgraded) the client connects again
// by itself, opens its sessions again and draws their last screen; requests
// made meanwhile fail with the code "disconnected" (their text is still
// drawn once the service is back). The protocol is the service's own
// (docs/service-protocol.md): a request is {op, ...members}, an answer its
// result, a fault a ServiceError with the service's code and message.

const SUBPROTOCOL = "poledrv.1";
const TOKEN_SUBPROTOCOL = "poledrv.token.";
// An answer later than this is taken for lost (the service answers at once;
// only a display's first claim can take seconds).
const REQUEST_TIMEOUT_MS = 10000;
// Waits between attempts to reach the service again: from a quarter of a
// second, doubled up to five seconds, so a restart is met at once and a
// stopped service is not hammered.
const FIRST_RETRY_MS = 250;
const MAX_RETRY_MS = 5000;

export class ServiceError extends Error {
  constructor(code, message) {
    super(message);
    this.name = "ServiceError";
    this.code = code;
  }
}

// The WebSocket address of the service this module was loaded from.
function defaultUrl() {
  const here = new URL(import.meta.url);
  return `${here.protocol === "https:" ? "wss:" : "ws:"}//${here.host}/ws`;
}

export class DisplayService extends EventTarget {
  #url;
  #token;
  #client;
  #reconnect;
  #timeoutMs;
  #socket = null;
  #connected = false;
  #closed = false;
  #nextId = 1;
  #pending = new Map();
  #sessions = new Set();
  #retryMs = FIRST_RETRY_MS;
  #retryTimer = null;
  #waiters = [];
  #everConnected = false;

  // url: the service's WebSocket (default: where this module came from);
  // token: only where the service asks for one (it listens beyond
  // loopback); client: a name for the service's log and status.
  constructor({ url = defaultUrl(), token = null, client = "web page", reconnect = true,
                requestTimeoutMs = REQUEST_TIMEOUT_MS } = {}) {
    super();
    this.#url = url;
    this.#token = token;
    this.#client = client;
    this.#reconnect = reconnect;
    this.#timeoutMs = requestTimeoutMs;
    this.#dial();
  }

  get connected() { return this.#connected; }
  get url() { return this.#url; }

  // Resolves once the service is reached (at once when it is); rejects
  // after timeoutMs.
  ready(timeoutMs = this.#timeoutMs) {
    if (this.#connected) return Promise.resolve();
    if (this.#closed) return Promise.reject(new ServiceError("closed", "the client was closed"));
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject };
      waiter.timer = setTimeout(() => {
        this.#waiters = this.#waiters.filter((w) => w !== waiter);
        reject(new ServiceError("disconnected", `the display service at ${this.#url} cannot be reached`));
      }, timeoutMs);
      this.#waiters.push(waiter);
    });
  }

  // One request of the protocol: its answer's members, or a ServiceError.
  // timeoutMs: for a request that takes longer than most (check).
  request(op, members = {}, { timeoutMs = this.#timeoutMs } = {}) {
    if (!this.#connected) {
      return Promise.reject(new ServiceError("disconnected",
        `the display service at ${this.#url} is not reachable now; trying again`));
    }
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(new ServiceError("timeout", `the display service did not answer "${op}" in time`));
      }, timeoutMs);
      this.#pending.set(id, { resolve, reject, timer });
      this.#socket.send(JSON.stringify({ ...members, id, op }));
    });
  }

  async displays() { return (await this.request("displays")).displays; }
  async status() { return this.request("status"); }

  // A session on `display`: priority "foreground" (the point of sale),
  // "background" (idle-time content) or 0-100.
  async open(display, { priority = "foreground", characterSet } = {}) {
    await this.ready();
    const session = new Session(this, display, priority, characterSet);
    await session._open();
    this.#sessions.add(session);
    return session;
  }

  // Ends every session and the connection; no reconnecting after it.
  close() {
    this.#closed = true;
    clearTimeout(this.#retryTimer);
    for (const s of this.#sessions) s._forget("the client was closed");
    this.#sessions.clear();
    if (this.#socket) this.#socket.close(1000, "closed by the page");
  }

  _drop(session) { this.#sessions.delete(session); }

  #dial() {
    const protocols = [SUBPROTOCOL];
    if (this.#token) protocols.push(TOKEN_SUBPROTOCOL + this.#token);
    let socket;
    try {
      socket = new WebSocket(this.#url, protocols);
    } catch (error) {
      this.#lost(1006, String(error));
      return;
    }
    this.#socket = socket;
    socket.onopen = () => this.#opened();
    socket.onmessage = (m) => this.#message(m.data);
    socket.onclose = (e) => { if (this.#socket === socket) this.#lost(e.code, e.reason); };
  }

  async #opened() {
    this.#connected = true;
    this.#retryMs = FIRST_RETRY_MS;
    const reconnected = this.#everConnected;
    this.#everConnected = true;
    try {
      await this.request("hello", { client: this.#client });
    } catch {
      return;  // lost again at once: the next attempt says hello
    }
    for (const w of this.#waiters.splice(0)) { clearTimeout(w.timer); w.resolve(); }
    if (reconnected) {
      for (const s of [...this.#sessions]) await s._restore();
    }
    this.dispatchEvent(new CustomEvent("connected", { detail: { reconnected } }));
  }

  #lost(code, reason) {
    const was = this.#connected;
    this.#connected = false;
    this.#socket = null;
    for (const [, p] of this.#pending) {
      clearTimeout(p.timer);
      p.reject(new ServiceError("disconnected", "the connection to the display service was lost"));
    }
    this.#pending.clear();
    if (this.#closed) return;
    const retryInMs = this.#reconnect ? this.#retryMs : null;
    if (was || !this.#everConnected) {
      this.dispatchEvent(new CustomEvent("disconnected", { detail: { code, reason, retryInMs } }));
    }
    if (!this.#reconnect) return;
    this.#retryTimer = setTimeout(() => this.#dial(), this.#retryMs);
    this.#retryMs = Math.min(MAX_RETRY_MS, this.#retryMs * 2);
  }

  #message(text) {
    let m;
    try { m = JSON.parse(text); } catch { return; }
    if ("event" in m) {
      this.dispatchEvent(new CustomEvent("event", { detail: m }));
      for (const s of this.#sessions) if (s.id === m.session) s._event(m);
      return;
    }
    const p = this.#pending.get(m.id);
    if (!p) return;
    this.#pending.delete(m.id);
    clearTimeout(p.timer);
    if (m.ok) {
      const { id, ok, ...result } = m;
      p.resolve(result);
    } else {
      p.reject(new ServiceError(m.error?.code ?? "failure", m.error?.message ?? "the service refused"));
    }
  }
}

// A virtual screen of one display, shown when its priority wins. Events:
// "power" {status, power}, "visible" {visible}, "ended" {reason},
// "restored" (opened again after the service came back).
export class Session extends EventTarget {
  #service;
  #characterSet;
  #rows = [];
  #blink = [];
  #marquee = null;
  #brightness = null;
  #ended = false;

  constructor(service, display, priority, characterSet) {
    super();
    this.#service = service;
    this.display = display;
    this.priority = priority;
    this.#characterSet = characterSet;
    this.id = 0;
    this.rows = 0;
    this.columns = 0;
    this.power = 0;
  }

  async _open() {
    const members = { display: this.display, priority: this.priority };
    if (this.#characterSet !== undefined) members.characterSet = this.#characterSet;
    const a = await this.#service.request("open", members);
    this.id = a.session;
    this.power = a.power;
    if (this.rows !== a.rows || this.columns !== a.columns) {
      this.rows = a.rows;
      this.columns = a.columns;
      this.#rows = Array.from({ length: a.rows }, () => " ".repeat(a.columns));
      this.#blink = Array(a.rows).fill(false);
    }
  }

  // The rows of the screen, top first; rows not given are blanked.
  async showRows(rows) {
    for (let r = 0; r < this.rows; r++) this.#shadowRow(r, rows[r] ?? "");
    await this.#each(Array.from({ length: this.rows }, (_, r) => ["row", { row: r, text: rows[r] ?? "" }]));
  }
  async setRow(row, text) { this.#shadowRow(row, text); await this.#call("row", { row, text }); }
  async textAt(row, column, text) {
    if (row >= 0 && row < this.rows) {
      const cells = Array.from(this.#rows[row]);
      Array.from(text).forEach((c, i) => { if (column + i < this.columns) cells[column + i] = c; });
      this.#rows[row] = cells.join("");
    }
    await this.#call("text", { row, column, text });
  }
  async clear() {
    this.#rows = this.#rows.map(() => " ".repeat(this.columns));
    this.#marquee = null;
    await this.#call("clear");
  }
  async blink(row, on) { this.#blink[row] = on; await this.#call("blink", { row, on }); }
  async marquee(row, text, stepMs = 300) {
    this.#marquee = text ? { row, text, stepMs } : null;
    await this.#call("marquee", { row, text, stepMs });
  }
  async brightness(level) { this.#brightness = level; await this.#call("brightness", { level }); }
  // {visible, power, priority, rows, columns, screen}: what the service holds.
  async screen() { return this.#call("session"); }

  async close() {
    if (this.#ended) return;
    this._forget("");
    try { await this.#service.request("close", { session: this.id }); } catch { /* gone with the service */ }
  }

  _forget(reason) {
    this.#ended = true;
    this.#service._drop(this);
    if (reason) this.dispatchEvent(new CustomEvent("ended", { detail: { reason } }));
  }

  _event(m) {
    if (m.event === "power") {
      this.power = m.status;
      this.dispatchEvent(new CustomEvent("power", { detail: { status: m.status, power: m.power } }));
    } else if (m.event === "visible") {
      this.dispatchEvent(new CustomEvent("visible", { detail: { visible: m.visible } }));
    } else if (m.event === "ended") {
      this._forget(m.reason || "the service ended the session");
    }
  }

  // After a reconnect: the session again, and its last screen. A service
  // that has just started may not have claimed the display yet: asked
  // again until it has, while the connection lasts.
  async _restore() {
    try {
      for (let waitMs = FIRST_RETRY_MS; ; waitMs = Math.min(MAX_RETRY_MS, waitMs * 2)) {
        try {
          await this._open();
          break;
        } catch (error) {
          if (error.code !== "unavailable" || !this.#service.connected) throw error;
          await new Promise((resolve) => setTimeout(resolve, waitMs));
        }
      }
      const steps = [["clear", {}]];
      this.#rows.forEach((text, row) => { if (text.trim()) steps.push(["row", { row, text }]); });
      this.#blink.forEach((on, row) => { if (on) steps.push(["blink", { row, on }]); });
      if (this.#marquee) steps.push(["marquee", this.#marquee]);
      if (this.#brightness !== null) steps.push(["brightness", { level: this.#brightness }]);
      await this.#each(steps);
      this.dispatchEvent(new CustomEvent("restored", { detail: { session: this.id } }));
    } catch (error) {
      if (error.code !== "disconnected") this._forget(`it could not be opened again: ${error.message}`);
    }
  }

  #shadowRow(row, text) {
    if (row < 0 || row >= this.rows) return;
    const cells = Array.from(text).slice(0, this.columns);
    this.#rows[row] = cells.join("").padEnd(this.columns, " ");
  }

  #call(op, members = {}) {
    if (this.#ended) return Promise.reject(new ServiceError("no-session", "the session has ended"));
    return this.#service.request(op, { ...members, session: this.id });
  }

  // Requests sent at once, answered in order.
  async #each(steps) {
    const answers = steps.map(([op, members]) => this.#call(op, members));
    const results = await Promise.allSettled(answers);
    const failed = results.find((r) => r.status === "rejected");
    if (failed) throw failed.reason;
  }
}
