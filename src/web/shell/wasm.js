// The game's WebAssembly, fetched and compiled as it arrives, from the page's
// first moments: index.html runs this module as soon as it comes, while the
// rest of the page and kestrix.js load; kestrix.js then only instantiates it
// (page.js hands it over). A host that serves it under another type gets it
// compiled from its bytes, as kestrix.js would have.
export const compiled = fetch("kestrix.wasm", { credentials: "same-origin" }).then((response) => {
  if (!response.ok) throw new Error("kestrix.wasm: " + response.status);
  const copy = response.clone();
  return WebAssembly.compileStreaming(response)
    .catch(() => copy.arrayBuffer().then((bytes) => WebAssembly.compile(bytes)));
});
compiled.catch(() => {});  // said where it is used: the game cannot start
