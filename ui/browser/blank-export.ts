// The anchor of the page benchmarks: a blank static export of the same
// Next.js and React as the page's, with a "/home" and a "/tracks" that hold
// one heading each and a bar of links between them. Built once into
// build/bench-blank/out and kept while those versions stay the same.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

const SOURCES: Record<string, string> = {
  "next.config.mjs": `export default { output: "export", trailingSlash: true, turbopack: { root: process.env.BLANK_ROOT } };\n`,
  "app/layout.jsx": `import Link from "next/link";
export default function RootLayout({ children }) {
  return (
    <html lang="en">
      <body>
        <nav aria-label="Pages">
          <Link href="/home" data-link="home">Home</Link> <Link href="/tracks" data-link="tracks">Tracks</Link>
        </nav>
        {children}
      </body>
    </html>
  );
}
`,
  "app/page.jsx": `export default function Page() {\n  return <h1>Blank</h1>;\n}\n`,
  "app/home/page.jsx": `export default function Page() {\n  return <h1>Home</h1>;\n}\n`,
  "app/tracks/page.jsx": `export default function Page() {\n  return <h1>Tracks</h1>;\n}\n`,
};

const version = (ui: string, name: string) => (JSON.parse(readFileSync(path.join(ui, "node_modules", name, "package.json"), "utf8")) as { version: string }).version;

// The blank export's directory, built first when missing or out of date.
export function blankExport(ui: string): string {
  const root = path.resolve(ui, "..");
  const dir = path.join(root, "build", "bench-blank");
  const out = path.join(dir, "out");
  const stamp = JSON.stringify({ next: version(ui, "next"), react: version(ui, "react"), "react-dom": version(ui, "react-dom"), sources: SOURCES });
  const stampFile = path.join(dir, "stamp.json");
  if (existsSync(path.join(out, "home", "index.html")) && existsSync(stampFile) && readFileSync(stampFile, "utf8") === stamp) return out;

  rmSync(dir, { recursive: true, force: true });
  for (const [file, text] of Object.entries(SOURCES)) {
    mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    writeFileSync(path.join(dir, file), text);
  }
  writeFileSync(path.join(dir, "package.json"), JSON.stringify({ name: "bench-blank", private: true }));
  symlinkSync(path.join(ui, "node_modules"), path.join(dir, "node_modules"), "dir");
  console.log(`building the blank export of next ${version(ui, "next")}, react ${version(ui, "react")} in ${dir}`);
  const r = spawnSync(process.execPath, [path.join(ui, "node_modules", "next", "dist", "bin", "next"), "build"], {
    cwd: dir,
    env: { ...process.env, NEXT_TELEMETRY_DISABLED: "1", BLANK_ROOT: root },
    stdio: "inherit",
  });
  if (r.status !== 0) throw new Error("the blank export did not build");
  writeFileSync(stampFile, stamp);
  return out;
}
