// The example till: each product rung up shows its name and price and the
// total on the customer display, through the service's JavaScript client
// (or, ticked, through the hardware-proxy route that web point-of-sale
// systems' modules call). The client is loaded from the service itself,
// which only answers pages whose origin the shop listed.
const params = new URLSearchParams(location.search);
const serviceUrl = (params.get("service") ?? "http://127.0.0.1:8017").replace(/\/+$/, "");
const PRODUCTS = [
  ["Coffee", 250], ["Croissant", 180], ["Orange juice", 310],
  ["Water", 120], ["Cheesecake", 420], ["Tea", 220],
];

const $ = (id) => document.getElementById(id);
let session = null;
let columns = 20;
const sale = [];

const money = (cents) => (cents / 100).toFixed(2);
// `left` and `right` on one row of the display, the left cut to fit.
function fit(left, right) {
  const room = Math.max(0, columns - right.length - 1);
  const cut = Array.from(left).slice(0, room).join("");
  return cut + " ".repeat(Math.max(1, columns - cut.length - right.length)) + right;
}

function note(text) {
  const li = document.createElement("li");
  li.textContent = `${new Date().toLocaleTimeString()} ${text}`;
  $("events").prepend(li);
}

function setConnection(on, text) {
  $("connection").textContent = text;
  $("connection").className = `badge ${on ? "on" : "off"}`;
}

function mirror(rows) {
  $("mirror").replaceChildren(...rows.map((text) => {
    const span = document.createElement("span");
    span.textContent = text;
    return span;
  }));
}

async function show(rows) {
  $("error").textContent = "";
  mirror(rows);
  try {
    if ($("hw-proxy").checked) {
      const answer = await fetch(`${serviceUrl}/hw_proxy/send_text_customer_display`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ jsonrpc: "2.0", method: "call", id: Date.now(), params: { text_to_display: rows } }),
      });
      const reply = await answer.json();
      if (reply.error) throw new Error(reply.error.message);
    } else {
      if (!session) throw new Error("no session on the display yet");
      await session.showRows(rows);
    }
  } catch (error) {
    $("error").textContent = error.message;
  }
}

function drawSale() {
  const total = sale.reduce((sum, [, cents]) => sum + cents, 0);
  $("lines").replaceChildren(...sale.map(([name, cents]) => {
    const li = document.createElement("li");
    li.textContent = `${name} ${money(cents)}`;
    return li;
  }));
  $("total").textContent = money(total);
  return total;
}

for (const [name, cents] of PRODUCTS) {
  const button = document.createElement("button");
  button.type = "button";
  button.textContent = `${name} ${money(cents)}`;
  button.addEventListener("click", () => {
    sale.push([name, cents]);
    const total = drawSale();
    show([fit(name, money(cents)), fit("Total", money(total))]);
  });
  $("products").append(button);
}
$("pay").addEventListener("click", () => show([fit("Thank you!", ""), fit("Paid", $("total").textContent)]));
$("new-sale").addEventListener("click", () => {
  sale.length = 0;
  drawSale();
  show([fit("Welcome", ""), ""]);
});

async function main() {
  let client;
  try {
    client = await import(`${serviceUrl}/poledrv-client.js`);
  } catch {
    setConnection(false, "refused");
    $("error").textContent = `The display client cannot be loaded from ${serviceUrl}: is this page's origin ` +
      `(${location.origin}) in allowed_origins of /etc/poledrv/poledrvd.conf?`;
    note("the display service did not let this page in");
    return;
  }
  const wsUrl = serviceUrl.replace(/^http/, "ws") + "/ws";
  const service = new client.DisplayService({ url: wsUrl, client: "example till" });
  service.addEventListener("connected", (e) => {
    setConnection(true, "connected");
    note(e.detail.reconnected ? "connected again: the display shows the sale again" : "connected to the display service");
  });
  service.addEventListener("disconnected", (e) => {
    setConnection(false, "reconnecting");
    note(`connection lost (${e.detail.code}); trying again`);
  });
  try {
    await service.ready();
    const name = params.get("display") ?? (await service.displays())[0]?.name;
    if (!name) throw new Error("the service serves no display");
    $("display-name").textContent = name;
    session = await service.open(name, { priority: "foreground" });
    columns = session.columns;
    session.addEventListener("power", (e) => note(`display power: ${e.detail.power} (${e.detail.status})`));
    session.addEventListener("visible", (e) =>
      note(e.detail.visible ? "our screen is shown" : "another program's screen is shown"));
    session.addEventListener("restored", () => note("the session was opened again"));
    session.addEventListener("ended", (e) => note(`the session ended: ${e.detail.reason}`));
    document.body.dataset.ready = "true";
    await show([fit("Welcome", ""), ""]);
  } catch (error) {
    $("error").textContent = error.message;
  }
}

main();
