// The web site's certificates: a throw-away CA made at each start, and a
// certificate it signs for "www.<domain>" and "<domain>". The program under
// test trusts the CA file instead of the system's. Made with the openssl
// command line (arguments passed as a list, no shell).
import { execFile } from "node:child_process";
import { chmod, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { randomBytes } from "node:crypto";
import path from "node:path";

export interface SiteCertificates {
  caFile: string;
  certFile: string;
  keyFile: string;
  cert: Buffer;
  key: Buffer;
  ca: Buffer;
}

const LABEL = /^(?!-)[a-z0-9-]{1,63}(?<!-)$/;

// A lower-case DNS name of two labels or more, not starting with "www.".
export function checkDomain(domain: string): string {
  const labels = domain.split(".");
  if (domain.length > 253 || labels.length < 2 || !labels.every((l) => LABEL.test(l)) || domain.startsWith("www.")) {
    throw new Error(`site domain: expected a lower-case domain without "www.", found "${domain}"`);
  }
  return domain;
}

function openssl(args: string[], cwd: string): Promise<void> {
  return new Promise((resolve, reject) => {
    execFile("openssl", args, { cwd, timeout: 60_000 }, (err, _stdout, stderr) => {
      if (err) {
        const why = (err as NodeJS.ErrnoException).code === "ENOENT" ? "the openssl command is not installed" : stderr.trim() || err.message;
        reject(new Error(`site certificates: ${why}`));
      } else {
        resolve();
      }
    });
  });
}

// Writes ca.pem, ca-key.pem, site.pem and site-key.pem into `dir` (made
// 0700, the files 0600), replacing what an earlier start left there.
export async function makeCertificates(dir: string, domain: string, days = 30): Promise<SiteCertificates> {
  checkDomain(domain);
  await mkdir(dir, { recursive: true, mode: 0o700 });
  await chmod(dir, 0o700);
  const names = ["ca.pem", "ca-key.pem", "site.pem", "site-key.pem", "site.csr", "site.ext"];
  await Promise.all(names.map((n) => rm(path.join(dir, n), { force: true })));
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  const serial = () => `0x${randomBytes(16).toString("hex").replace(/^[89a-f]/, "7")}`;
  await openssl(
    [
      "req", "-x509", ...ec, "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", String(days), "-sha256",
      "-subj", "/CN=Sonvex local site CA", "-set_serial", serial(),
      "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
      "-addext", "keyUsage=critical,keyCertSign,cRLSign",
    ],
    dir,
  );
  await openssl(["req", ...ec, "-keyout", "site-key.pem", "-out", "site.csr", "-subj", `/CN=www.${domain}`], dir);
  await writeFile(
    path.join(dir, "site.ext"),
    [
      `subjectAltName=DNS:www.${domain},DNS:${domain}`,
      "basicConstraints=critical,CA:FALSE",
      "keyUsage=critical,digitalSignature",
      "extendedKeyUsage=serverAuth",
      "",
    ].join("\n"),
    { mode: 0o600 },
  );
  await openssl(
    [
      "x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-set_serial", serial(),
      "-days", String(days), "-sha256", "-extfile", "site.ext", "-out", "site.pem",
    ],
    dir,
  );
  await Promise.all(["site.csr", "site.ext"].map((n) => rm(path.join(dir, n), { force: true })));
  const files = { caFile: path.join(dir, "ca.pem"), certFile: path.join(dir, "site.pem"), keyFile: path.join(dir, "site-key.pem") };
  await Promise.all(["ca.pem", "ca-key.pem", "site.pem", "site-key.pem"].map((n) => chmod(path.join(dir, n), 0o600)));
  const [ca, cert, key] = await Promise.all([readFile(files.caFile), readFile(files.certFile), readFile(files.keyFile)]);
  return { ...files, ca, cert, key };
}
