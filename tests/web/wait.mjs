// What every browser test waits with: for something the page shows or says,
// with a generous deadline, so that a busy machine makes a test slower,
// never wrong.
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, test, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${ms / 1000} s for ${what}`);
    await sleep(50);
  }
}

export function check(ok, what) { if (!ok) throw new Error(what); }
