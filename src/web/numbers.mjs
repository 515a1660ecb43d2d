// Writes the numbers the page shares with the game's C++ as a module the page
// imports, read from the C++ definitions themselves, so that renumbering one
// side cannot leave the other behind:
//   node numbers.mjs OUT.mjs HEADER:Name [HEADER:Name ...]
// Name is an `enum class` (its enumerators numbered as C++ numbers them: an
// explicit decimal value, or one more than the one before) or a namespace of
// `inline constexpr int` constants.
import { readFileSync, writeFileSync } from "node:fs";
import { basename } from "node:path";

function stripComments(text) {
  return text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/\/\/[^\n]*/g, "");
}

function enumValues(text, name) {
  const m = new RegExp(`enum\\s+class\\s+${name}\\b[^{]*\\{([^}]*)\\}`).exec(text);
  if (!m) return null;
  const values = {};
  let next = 0;
  for (const item of m[1].split(",").map((s) => s.trim()).filter(Boolean)) {
    const e = /^([A-Za-z_]\w*)\s*(?:=\s*(-?\d+))?$/.exec(item);
    if (!e) throw new Error(`${name}: ${item}: only decimal values are shared with the page`);
    next = e[2] !== undefined ? Number(e[2]) : next;
    values[e[1]] = next++;
  }
  return values;
}

function namespaceValues(text, name) {
  const m = new RegExp(`namespace\\s+(?:\\w+::)*${name}\\s*\\{([^}]*)\\}`).exec(text);
  if (!m) return null;
  const values = {};
  for (const c of m[1].matchAll(/inline\s+constexpr\s+int\s+(\w+)\s*=\s*(-?\d+)\s*;/g))
    values[c[1]] = Number(c[2]);
  return values;
}

const [out, ...wanted] = process.argv.slice(2);
let module = `// Made by ${basename(process.argv[1])} from the game's C++ at build time; do not edit.\n`;
for (const wantedName of wanted) {
  const [header, name] = wantedName.split(":");
  const text = stripComments(readFileSync(header, "utf8"));
  const values = enumValues(text, name) ?? namespaceValues(text, name);
  if (!values || Object.keys(values).length === 0)
    throw new Error(`${name} not found in ${header}`);
  module += `export const ${name} = Object.freeze(${JSON.stringify(values)});\n`;
}
writeFileSync(out, module);
