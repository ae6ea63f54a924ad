// Bundles and minifies the front end into hashed files in the given folder
// (default: dist/), then writes index.html that names them. Runs offline.
import { build } from "esbuild";
import { mkdirSync, rmSync, readFileSync, writeFileSync, copyFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, "dist"));
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const result = await build({
  entryPoints: { app: join(here, "src/main.js"), console: join(here, "src/console.js") },
  bundle: true,
  minify: true,
  format: "iife",
  target: ["es2020"],
  entryNames: "[name]-[hash]",
  outdir: out,
  metafile: true,
  legalComments: "none",
  logLevel: "warning",
});

const named = {};
for (const file of Object.keys(result.metafile.outputs)) {
  const name = basename(file);
  const entry = name.replace(/-[A-Z0-9]+\.(js|css)$/, ".$1");
  named[entry] = name;
}
const page = (template, js, css) =>
  readFileSync(join(here, "src", template), "utf8")
    .replace("%SCRIPT%", js)
    .replace("%STYLE%", css);
writeFileSync(join(out, "index.html"), page("index.html", named["app.js"], named["app.css"]));
writeFileSync(join(out, "console.html"), page("console.html", named["console.js"], named["console.css"]));
