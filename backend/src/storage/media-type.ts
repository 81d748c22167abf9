// Media types read whole (RFC 9110, 8.3.1): type "/" subtype, then
// parameters of tokens or quoted strings. A text with anything else in it
// ("image/png;, text/html", "audio/mpeg, text/html") is no media type at
// all, so that no type a browser might read differently from us is stored
// or served.

export interface MediaType {
  type: string; // lower case
  subtype: string; // lower case
  params: [string, string][]; // names lower case, values as sent (unquoted)
}

const TOKEN = "[!#$%&'*+.^_`|~0-9A-Za-z-]+";
const QUOTED = '"(?:[\\t \\x21\\x23-\\x5b\\x5d-\\x7e\\x80-\\xff]|\\\\[\\t \\x21-\\x7e\\x80-\\xff])*"';
const WHOLE = new RegExp(`^(${TOKEN})/(${TOKEN})((?:[ \\t]*;[ \\t]*(?:${TOKEN}=(?:${TOKEN}|${QUOTED}))?)*)$`);
const PARAM = new RegExp(`;[ \\t]*(?:(${TOKEN})=(${TOKEN}|${QUOTED}))?`, "g");

export function parseMediaType(text: string): MediaType | undefined {
  const m = WHOLE.exec(text.trim());
  if (!m) return undefined;
  const params: [string, string][] = [];
  for (const p of m[3].matchAll(PARAM)) {
    if (p[1] === undefined) continue;
    const v = p[2].startsWith('"') ? p[2].slice(1, -1).replace(/\\(.)/g, "$1") : p[2];
    params.push([p[1].toLowerCase(), v]);
  }
  return { type: m[1].toLowerCase(), subtype: m[2].toLowerCase(), params };
}

// The type written back in one canonical form (what is stored and sent).
export function formatMediaType(t: MediaType): string {
  const params = t.params.map(([k, v]) => `;${k}=${new RegExp(`^${TOKEN}$`).test(v) ? v : `"${v.replace(/["\\]/g, "\\$&")}"`}`);
  return `${t.type}/${t.subtype}${params.join("")}`;
}

// Whether a bucket's allowed_mime_types admit the type (none listed: any;
// "image/*": any image). Entries that are not types themselves admit nothing.
export function typeAllowed(allowed: string[] | null | undefined, t: MediaType): boolean {
  if (!allowed || allowed.length === 0) return true;
  return allowed.some((a) => {
    const m = /^\s*([^/\s]+)\/([^/\s;]+)\s*$/.exec(a);
    return m !== null && m[1].toLowerCase() === t.type && (m[2] === "*" || m[2].toLowerCase() === t.subtype);
  });
}

// The type a bucket may store or serve: the canonical form, or undefined.
export function bucketType(allowed: string[] | null | undefined, text: string): string | undefined {
  const t = parseMediaType(text);
  return t && typeAllowed(allowed, t) ? formatMediaType(t) : undefined;
}
