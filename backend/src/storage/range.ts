// Byte ranges of a GET (RFC 7233): one range is served as 206; a range set
// that no byte of the object satisfies is 416; anything else (no header,
// another unit, a syntax error, several ranges) gets the whole object, as
// the RFC lets a server ignore a Range it does not serve.

export type RangeChoice =
  | { kind: "whole" }
  | { kind: "part"; start: number; end: number } // end inclusive
  | { kind: "unsatisfiable" };

export function chooseRange(header: string | undefined, size: number): RangeChoice {
  if (header === undefined) return { kind: "whole" };
  const m = /^\s*bytes\s*=(.*)$/i.exec(header);
  if (!m) return { kind: "whole" };
  const specs = m[1]
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s.length > 0);
  if (specs.length === 0) return { kind: "whole" };
  const parsed: { first?: number; last?: number }[] = [];
  for (const spec of specs) {
    const p = /^(\d*)\s*-\s*(\d*)$/.exec(spec);
    if (!p || (p[1] === "" && p[2] === "")) return { kind: "whole" };
    const first = p[1] === "" ? undefined : Number(p[1]);
    const last = p[2] === "" ? undefined : Number(p[2]);
    if (first !== undefined && last !== undefined && last < first) return { kind: "whole" };
    parsed.push({ first, last });
  }
  if (parsed.length > 1) return { kind: "whole" };
  const { first, last } = parsed[0];
  if (first === undefined) {
    // suffix-byte-range-spec: the last `last` bytes
    if (last === 0 || size === 0) return { kind: "unsatisfiable" };
    return { kind: "part", start: Math.max(0, size - (last as number)), end: size - 1 };
  }
  if (first >= size) return { kind: "unsatisfiable" };
  return { kind: "part", start: first, end: Math.min(last ?? size - 1, size - 1) };
}
