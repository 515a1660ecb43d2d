// The page's modules: each job its own, none importing another that imports
// it back (directly or round a longer loop), and none reaching into the
// page's KX, which only page.js makes, through globalThis.
//   node tests/web/modules_test.mjs src/web/shell
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
const modules = new Map();
for (const name of readdirSync(dir).filter((f) => f.endsWith(".js") && f !== "sw.js")) {
  const text = readFileSync(join(dir, name), "utf8");
  const imports = [...text.matchAll(/^import\s+(?:[^"']*?\s+from\s+)?["']\.\/([^"']+)["']/gm)].map((m) => m[1]);
  modules.set(name, { text, imports });
}

const failures = [];
// Every loop of imports, each found from its first module in the walk.
const state = new Map();  // name -> "walking" | "done"
function walk(name, path) {
  if (state.get(name) === "done" || !modules.has(name)) return;
  if (state.get(name) === "walking") {
    failures.push("imports go round: " + [...path.slice(path.indexOf(name)), name].join(" -> "));
    return;
  }
  state.set(name, "walking");
  for (const next of modules.get(name).imports) walk(next, [...path, name]);
  state.set(name, "done");
}
for (const name of modules.keys()) walk(name, []);

for (const [name, { text }] of modules) {
  const uses = [...text.matchAll(/globalThis\s*(?:\.\s*KX\b|\[\s*["']KX["']\s*\])(\s*=(?!=))?/g)];
  for (const use of uses)
    if (!(name === "page.js" && use[1])) failures.push(`${name} reads the page's KX through globalThis`);
}

if (modules.size < 2) failures.push("no page modules in " + dir);
for (const f of failures) console.error("FAIL " + f);
console.log(failures.length ? `modules: ${failures.length} failures` : `modules: ${modules.size} modules, no loops`);
process.exit(failures.length ? 1 : 0);
