// The multipart reader on bodies as fetch's FormData writes them, cut into
// chunks of every awkward size, so that a boundary falls across chunks.
import { describe, expect, it } from "vitest";
import { MalformedMultipart, multipartBoundary, MultipartReader, type FilePart } from "../src/storage/multipart.js";

async function encode(form: FormData): Promise<{ body: Buffer; contentType: string }> {
  const req = new Request("http://x/", { method: "POST", body: form });
  return { body: Buffer.from(await req.arrayBuffer()), contentType: req.headers.get("content-type") ?? "" };
}

async function read(body: Buffer, contentType: string, chunk: number) {
  const fields: Record<string, string> = {};
  const files: { part: FilePart; data: Buffer[] }[] = [];
  const boundary = multipartBoundary(contentType);
  if (!boundary) throw new Error("no boundary");
  const reader = new MultipartReader(boundary, {
    field: (k, v) => void (fields[k] = v),
    fileStart: async (part) => void files.push({ part, data: [] }),
    fileData: async (c) => void files.at(-1)!.data.push(Buffer.from(c)),
  });
  for (let i = 0; i < body.length; i += chunk) await reader.write(body.subarray(i, i + chunk));
  reader.end();
  return { fields, files: files.map((f) => ({ ...f.part, data: Buffer.concat(f.data) })) };
}

describe("multipart bodies", () => {
  // Bytes that look like the start of a delimiter, to tempt a false match.
  const file = Buffer.concat([Buffer.from("\r\n--\r\n-"), Buffer.alloc(70_000, 0x2d), Buffer.from("\r\n")]);

  it("give the fields before the file and the file's bytes exactly, however the body is cut", async () => {
    const form = new FormData();
    form.append("cacheControl", "3600");
    form.append("", new Blob([file], { type: "audio/flac" }), "a \"quoted\" name.flac");
    form.append("late", "after the file");
    form.append("second", new Blob([Buffer.from("ignored")]));
    const { body, contentType } = await encode(form);
    for (const chunk of [1, 2, 3, 7, 41, 1000, 65_536, body.length]) {
      const got = await read(body, contentType, chunk);
      expect([chunk, got.fields]).toEqual([chunk, { cacheControl: "3600", late: "after the file" }]);
      expect(got.files).toHaveLength(1);
      // fetch escapes a quote in a file name as %22 (HTML's form encoding).
      expect(got.files[0]).toMatchObject({ field: "", fileName: "a %22quoted%22 name.flac", contentType: "audio/flac" });
      expect(got.files[0].data.equals(file)).toBe(true);
    }
  });

  it("refuse a body cut off inside a part", async () => {
    const form = new FormData();
    form.append("", new Blob([file]));
    const { body, contentType } = await encode(form);
    await expect(read(body.subarray(0, body.length - 10), contentType, 1000)).rejects.toBeInstanceOf(MalformedMultipart);
  });
});
