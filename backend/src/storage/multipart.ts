// A streaming multipart/form-data reader (RFC 7578) for uploads: small
// fields are collected, the first file part is handed on chunk by chunk, so
// that a large file never sits in memory.

export interface FilePart {
  field: string;
  fileName?: string;
  contentType?: string;
}

export interface MultipartSink {
  field(name: string, value: string): void;
  // The first file part begins; later file parts are skipped.
  fileStart(part: FilePart): Promise<void>;
  fileData(chunk: Buffer): Promise<void>;
}

export class MalformedMultipart extends Error {}

const MAX_HEADER_BYTES = 16 << 10;
const MAX_FIELD_BYTES = 1 << 20;
const MAX_PARTS = 20;
const CRLF = Buffer.from("\r\n");
const HEADER_END = Buffer.from("\r\n\r\n");

// The boundary of a multipart/form-data content type, or undefined.
export function multipartBoundary(contentType: string | undefined): string | undefined {
  if (!contentType || !/^\s*multipart\/form-data\s*(;|$)/i.test(contentType)) return undefined;
  const m = /;\s*boundary\s*=\s*(?:"([^"]{1,70})"|([^\s;"]{1,70}))/i.exec(contentType);
  return m ? (m[1] ?? m[2]) : undefined;
}

type State = "preamble" | "afterDelimiter" | "headers" | "body" | "epilogue";

export class MultipartReader {
  private buf: Buffer;
  private readonly delimiter: Buffer;
  private state: State = "preamble";
  private parts = 0;
  private current: { kind: "field"; name: string; chunks: Buffer[]; size: number } | { kind: "file" } | { kind: "skip" } | undefined;
  private sawFile = false;

  constructor(
    boundary: string,
    private readonly sink: MultipartSink,
  ) {
    this.delimiter = Buffer.from(`\r\n--${boundary}`);
    // The body opens with "--boundary"; a leading CRLF makes every
    // delimiter look alike.
    this.buf = Buffer.from(CRLF);
  }

  async write(chunk: Buffer): Promise<void> {
    this.buf = this.buf.length === 0 ? chunk : Buffer.concat([this.buf, chunk]);
    for (;;) {
      const progressed = await this.step();
      if (!progressed) return;
    }
  }

  // The body ended: it must have closed its last part.
  end(): void {
    if (this.state !== "epilogue") throw new MalformedMultipart("the multipart body ends inside a part");
  }

  private async step(): Promise<boolean> {
    switch (this.state) {
      case "preamble": {
        const i = this.buf.indexOf(this.delimiter);
        if (i < 0) {
          this.keepTail();
          return false;
        }
        this.buf = this.buf.subarray(i + this.delimiter.length);
        this.state = "afterDelimiter";
        return true;
      }
      case "afterDelimiter": {
        if (this.buf.length < 2) return false;
        if (this.buf[0] === 0x2d && this.buf[1] === 0x2d) {
          this.state = "epilogue";
          this.buf = Buffer.alloc(0);
          return false;
        }
        const i = this.buf.indexOf(CRLF);
        if (i < 0) {
          if (this.buf.length > 256) throw new MalformedMultipart("no line end after a boundary");
          return false;
        }
        // Transport padding (RFC 2046) may stand before the line end.
        if (!/^[ \t]*$/.test(this.buf.subarray(0, i).toString("latin1"))) throw new MalformedMultipart("text after a boundary");
        this.buf = this.buf.subarray(i + 2);
        this.state = "headers";
        return true;
      }
      case "headers": {
        // A part without headers: its blank line follows at once.
        const i = this.buf.subarray(0, 2).equals(CRLF) ? -2 : this.buf.indexOf(HEADER_END);
        if (i === -1) {
          if (this.buf.length > MAX_HEADER_BYTES) throw new MalformedMultipart("part headers too long");
          return false;
        }
        const headerText = i === -2 ? "" : this.buf.subarray(0, i).toString("utf8");
        this.buf = this.buf.subarray(i === -2 ? 2 : i + 4);
        if (++this.parts > MAX_PARTS) throw new MalformedMultipart("too many parts");
        await this.beginPart(headerText);
        this.state = "body";
        return true;
      }
      case "body": {
        const i = this.buf.indexOf(this.delimiter);
        if (i < 0) {
          const keep = this.delimiter.length - 1;
          if (this.buf.length > keep) {
            const out = this.buf.subarray(0, this.buf.length - keep);
            this.buf = this.buf.subarray(this.buf.length - keep);
            await this.partData(out);
          }
          return false;
        }
        const out = this.buf.subarray(0, i);
        this.buf = this.buf.subarray(i + this.delimiter.length);
        if (out.length > 0) await this.partData(out);
        this.endPart();
        this.state = "afterDelimiter";
        return true;
      }
      case "epilogue":
        this.buf = Buffer.alloc(0);
        return false;
    }
  }

  private keepTail(): void {
    const keep = this.delimiter.length - 1;
    if (this.buf.length > keep) this.buf = this.buf.subarray(this.buf.length - keep);
  }

  private async beginPart(headerText: string): Promise<void> {
    const headers = new Map<string, string>();
    for (const line of headerText.split("\r\n")) {
      const c = line.indexOf(":");
      if (c <= 0) continue;
      headers.set(line.slice(0, c).trim().toLowerCase(), line.slice(c + 1).trim());
    }
    const disposition = headers.get("content-disposition") ?? "";
    if (!/^form-data\b/i.test(disposition)) throw new MalformedMultipart("a part is not form-data");
    const name = dispositionParam(disposition, "name") ?? "";
    const fileName = dispositionParam(disposition, "filename");
    if (fileName === undefined) {
      this.current = { kind: "field", name, chunks: [], size: 0 };
      return;
    }
    if (this.sawFile) {
      this.current = { kind: "skip" };
      return;
    }
    this.sawFile = true;
    this.current = { kind: "file" };
    await this.sink.fileStart({ field: name, fileName, contentType: headers.get("content-type") });
  }

  private async partData(chunk: Buffer): Promise<void> {
    const part = this.current;
    if (!part || part.kind === "skip") return;
    if (part.kind === "file") {
      await this.sink.fileData(chunk);
      return;
    }
    part.size += chunk.length;
    if (part.size > MAX_FIELD_BYTES) throw new MalformedMultipart("a field is too long");
    part.chunks.push(Buffer.from(chunk));
  }

  private endPart(): void {
    const part = this.current;
    this.current = undefined;
    if (part?.kind === "field") this.sink.field(part.name, Buffer.concat(part.chunks).toString("utf8"));
  }
}

// A parameter of a Content-Disposition value, quoted or not.
function dispositionParam(value: string, name: string): string | undefined {
  const re = new RegExp(`;\\s*${name}\\s*=\\s*(?:"((?:[^"\\\\]|\\\\.)*)"|([^;\\s]*))`, "i");
  const m = re.exec(value);
  if (!m) return undefined;
  return m[1] !== undefined ? m[1].replace(/\\(.)/g, "$1") : m[2];
}
