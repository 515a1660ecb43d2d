// Debian's chromium, headless, as the browser tests and bench/perf.sh start
// it: without its sandbox only as root (which it refuses to start under),
// and none of the browser's own network traffic, which a machine without
// the internet refuses many times a start.
import puppeteer from "puppeteer-core";

export function launchChromium(profile, extraArgs = []) {
  return puppeteer.launch({
    executablePath: process.env.KESTRIX_CHROMIUM || "/usr/lib/chromium/chromium",
    headless: true,
    protocolTimeout: 30000,
    userDataDir: profile,
    args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
           "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", ...extraArgs],
  });
}
