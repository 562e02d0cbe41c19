// The interface's imports run one way: window roots, then screens, features, the page's state,
// the shared look pieces, and the foundations the entry module is made of. This reads every
// source file's imports (tests and their fakes aside) and fails on an import that runs back
// up a layer, on folders that import each other in a circle at any depth, and on the render
// or schema library reaching the entry chunk, which must paint the launch screen at once.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import ts from "typescript";

const root = join(dirname(new URL(import.meta.url).pathname), "src");

// From the top down; whatever is not named here is a foundation.
const LAYERS = [
  ["window roots", ["entry.ts", "main.ts"]],
  ["screens", ["screens"]],
  ["features", ["features"]],
  ["state", ["state"]],
  ["shared look", ["ui"]],
];
const ENTRY_FREE_OF = ["lit-html", "valibot"];

function rank(file) {
  const top = file.split("/")[0];
  const at = LAYERS.findIndex(([, tops]) => tops.includes(top));
  return at < 0 ? 0 : LAYERS.length - at;
}
const layerName = (file) => (rank(file) === 0 ? "foundations" : LAYERS[LAYERS.length - rank(file)][0]);

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "test" && dir === root ? [] : sources(path);
    return /\.ts$/.test(name) && !/\.(test|d)\.ts$/.test(name) ? [relative(root, path)] : [];
  });
}

// Each import as {spec, runtime, dynamic}: type-only imports load nothing.
function importsOf(file) {
  const text = readFileSync(join(root, file), "utf8");
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false);
  const found = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      const typeOnly = ts.isImportDeclaration(node) ? node.importClause?.isTypeOnly === true : node.isTypeOnly;
      found.push({ spec: node.moduleSpecifier.text, runtime: !typeOnly, dynamic: false });
    } else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
      const [arg] = node.arguments;
      if (arg && ts.isStringLiteral(arg)) found.push({ spec: arg.text, runtime: true, dynamic: true });
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

const files = sources(root);
const known = new Set(files);
function resolve(from, spec) {
  if (!spec.startsWith(".")) return undefined;
  const base = relative(root, join(root, dirname(from), spec));
  return [base, `${base}.ts`, `${base}/index.ts`].find((candidate) => known.has(candidate));
}

const problems = [];
const edges = new Map(files.map((file) => [file, []]));
for (const file of files) {
  for (const entry of importsOf(file)) {
    const target = resolve(file, entry.spec);
    if (entry.spec.startsWith(".") && !target) {
      if (!/\.css$/.test(entry.spec)) problems.push(`${file}: cannot find "${entry.spec}"`);
      continue;
    }
    edges.get(file).push({ ...entry, target });
    if (target && rank(target) > rank(file)) {
      problems.push(`${file} (${layerName(file)}) imports ${target} (${layerName(target)}), a layer above it`);
    }
  }
}

// Within every folder, its files and subfolders must not import each other in a circle.
function childOf(folder, file) {
  if (folder !== "" && !file.startsWith(`${folder}/`)) return undefined;
  return (folder === "" ? file : file.slice(folder.length + 1)).split("/")[0];
}
const folders = new Set([""]);
for (const file of files) for (let d = dirname(file); d !== "."; d = dirname(d)) folders.add(d);
for (const folder of folders) {
  const graph = new Map();
  for (const [file, list] of edges) {
    const from = childOf(folder, file);
    if (from === undefined) continue;
    for (const { target } of list) {
      const to = target && childOf(folder, target);
      if (!to || to === from) continue;
      if (!graph.has(from)) graph.set(from, new Set());
      graph.get(from).add(to);
    }
  }
  const state = new Map();
  const walk = (node, path) => {
    state.set(node, "open");
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") {
        const circle = [...path.slice(path.indexOf(next)), next].map((name) => (folder ? `${folder}/${name}` : name));
        problems.push(`import circle: ${circle.join(" -> ")}`);
      } else if (!state.has(next)) walk(next, [...path, next]);
    }
    state.set(node, "done");
  };
  for (const node of graph.keys()) if (!state.has(node)) walk(node, [node]);
}

// What the entry module loads before its first paint: its static imports, followed through.
const seen = new Set();
const pending = ["entry.ts"];
while (pending.length > 0) {
  const file = pending.pop();
  if (seen.has(file)) continue;
  seen.add(file);
  for (const { spec, target, runtime, dynamic } of edges.get(file) ?? []) {
    if (!runtime || dynamic) continue;
    if (target) pending.push(target);
    else if (ENTRY_FREE_OF.some((name) => spec === name || spec.startsWith(`${name}/`))) {
      problems.push(`${file} brings ${spec} into the entry chunk`);
    }
  }
}

if (problems.length > 0) {
  console.error(`The interface's imports break its layers:\n${problems.map((line) => `  ${line}`).join("\n")}`);
  process.exit(1);
}
console.log(`imports of ${files.length} files: every one runs down a layer or stays in it, no circles`);
