// Holds many slow connections open to a server, for bench/server_perf.sh:
// each sends its request a byte every 2 s and never finishes it, and what
// the server closes is opened again.
//   node slow_clients.mjs HOST PORT COUNT SECONDS
// They come from 127.0.2.1, 127.0.2.2 and on, at most 60 from each, so a
// server's own bound on connections from one address does not turn them
// away. Prints "open COUNT" once all are open; on SIGTERM, or by itself
// after SECONDS, one line "held MIN-AVG open, closed by the server N": the
// fewest and the mean open since then, and the closes in all.
import { connect } from "node:net";

const [host, portText, countText, secondsText] = process.argv.slice(2);
const port = Number(portText);
const count = Number(countText);
const seconds = Number(secondsText);
if (!host || !(port > 0) || !(count > 0) || !(seconds > 0)) {
  console.error("usage: node slow_clients.mjs HOST PORT COUNT SECONDS");
  process.exit(2);
}
const perAddress = 60;
const addresses = Math.ceil(count / perAddress);

// A request line, then header lines for ever: the header never ends, so
// only the server's deadline (or its header bound, hours away) ends it.
const request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const filler = "X-Slow: 1\r\n";
const byteAt = (i) =>
  i < request.length ? request[i] : filler[(i - request.length) % filler.length];

let open = 0;
let closedByServer = 0;
let stopping = false;
let full = false;
const samples = [];

function hold(slot) {
  const socket = connect({ host, port, localAddress: `127.0.2.${1 + (slot % addresses)}` });
  let sent = 0;
  let timer = null;
  socket.setNoDelay(true);
  socket.on("connect", () => {
    open++;
    if (!full && open === count) {
      full = true;
      console.log(`open ${count}`);
    }
    const trickle = () => socket.write(byteAt(sent++));
    trickle();
    timer = setInterval(trickle, 2000);
  });
  socket.on("data", () => {});
  socket.on("error", () => {});
  socket.on("close", () => {
    if (timer) {
      clearInterval(timer);
      open--;
      if (!stopping) closedByServer++;
    }
    // A short pause so that a server refusing at once is not asked in a
    // tight loop.
    if (!stopping) setTimeout(() => hold(slot), 100);
  });
}

// Opened in batches, so the listen backlog is not what turns them away.
for (let first = 0; first < count; first += 100) {
  setTimeout(() => {
    for (let slot = first; slot < Math.min(first + 100, count); slot++) hold(slot);
  }, first / 2);
}

const sampler = setInterval(() => { if (full) samples.push(open); }, 250);
function finish() {
  if (stopping) return;
  stopping = true;
  clearInterval(sampler);
  const min = samples.length ? Math.min(...samples) : open;
  const avg = samples.length ? Math.round(samples.reduce((a, b) => a + b) / samples.length) : open;
  console.log(`held ${min}-${avg} open, closed by the server ${closedByServer}`);
  process.exit(0);
}
process.on("SIGTERM", finish);
process.on("SIGINT", finish);
setTimeout(finish, seconds * 1000);
