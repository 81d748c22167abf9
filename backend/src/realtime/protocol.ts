// The channel protocol's frames: version 1.0.0 sends JSON objects,
// version 2.0.0 JSON arrays [join_ref, ref, topic, event, payload].

export type Vsn = "1.0.0" | "2.0.0";

export interface Frame {
  joinRef: string | null;
  ref: string | null;
  topic: string;
  event: string;
  payload: unknown;
}

export function vsnOf(param: string | null): Vsn | undefined {
  if (param === null || param === "1.0.0") return "1.0.0";
  if (param === "2.0.0") return "2.0.0";
  return undefined;
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : typeof v === "number" ? String(v) : null);

// A text frame from a client, or undefined when it is not one.
export function decodeFrame(vsn: Vsn, text: string): Frame | undefined {
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (vsn === "2.0.0") {
    if (!Array.isArray(raw) || raw.length !== 5) return undefined;
    const [joinRef, ref, topic, event, payload] = raw;
    if (typeof topic !== "string" || typeof event !== "string") return undefined;
    return { joinRef: str(joinRef), ref: str(ref), topic, event, payload };
  }
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return undefined;
  const o = raw as Record<string, unknown>;
  if (typeof o.topic !== "string" || typeof o.event !== "string") return undefined;
  return { joinRef: str(o.join_ref), ref: str(o.ref), topic: o.topic, event: o.event, payload: o.payload };
}

export function encodeFrame(vsn: Vsn, f: Frame): string {
  if (vsn === "2.0.0") return JSON.stringify([f.joinRef, f.ref, f.topic, f.event, f.payload]);
  return JSON.stringify({ join_ref: f.joinRef, ref: f.ref, topic: f.topic, event: f.event, payload: f.payload });
}
