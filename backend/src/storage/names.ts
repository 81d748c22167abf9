// Bucket ids and object names, and where an object lives on disk:
// <storageDir>/<bucket>/<name>. Names are checked first, so that no name
// can leave the storage directory.
import path from "node:path";

// The characters the storage service admits in a key (ASCII only).
const KEY_CHARS = /^[A-Za-z0-9_/!\-.*'() &$@=;:+,?]+$/;
const MAX_KEY_BYTES = 1024;

// Why a name is refused, or undefined when it is fine.
export function nameProblem(name: string): string | undefined {
  if (name.length === 0) return "empty";
  if (Buffer.byteLength(name) > MAX_KEY_BYTES) return "too long";
  if (!KEY_CHARS.test(name)) return "characters";
  for (const seg of name.split("/")) {
    if (seg === "" || seg === "." || seg === "..") return "segments";
  }
  return undefined;
}

// A bucket id that can name a directory: no separators, not hidden (the
// storage directory keeps its own files under dot names).
export function isBucketId(id: string): boolean {
  return id.length > 0 && id.length <= 100 && !id.startsWith(".") && !id.includes("/") && KEY_CHARS.test(id);
}

export function objectPath(storageDir: string, bucket: string, name: string): string {
  if (!isBucketId(bucket) || nameProblem(name) !== undefined) throw new Error(`not a storable object: ${bucket}/${name}`);
  const root = path.resolve(storageDir);
  const file = path.resolve(root, bucket, ...name.split("/"));
  if (!file.startsWith(root + path.sep)) throw new Error(`object outside the storage directory: ${bucket}/${name}`);
  return file;
}

// Where uploads are written before their row commits: in the storage
// directory, so that the final rename stays on one file system.
export function uploadsDir(storageDir: string): string {
  return path.join(path.resolve(storageDir), ".uploads");
}
