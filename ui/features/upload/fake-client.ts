// A stand-in for the backend client in unit tests: every table query,
// function call and storage request is recorded and answered by the test's
// handler.

import type { SupabaseClient } from "@supabase/supabase-js";

export type Answer = { data: unknown; error: { message: string } | null };

export type Query = {
  table: string;
  op: "select" | "insert" | "update" | "upsert" | "delete";
  columns?: string;
  values?: unknown;
  options?: unknown;
  filters: [string, string, unknown][];
  limit?: number;
  single?: boolean;
};

export type StorageCall = { bucket: string; op: "upload" | "remove" | "createSignedUrl"; path: string | string[]; body?: unknown; options?: unknown };

export type FakeClientOptions = {
  user?: string | null;
  query?: (q: Query) => Answer | undefined;
  rpc?: (name: string, args: unknown) => Answer | undefined;
  storage?: (c: StorageCall) => Answer | undefined;
};

const ok = (data: unknown = null): Answer => ({ data, error: null });

export function fakeClient(opts: FakeClientOptions = {}) {
  const queries: Query[] = [];
  const rpcs: { name: string; args: unknown }[] = [];
  const storage: StorageCall[] = [];
  const state = { user: opts.user === undefined ? "11111111-1111-4111-8111-111111111111" : opts.user };

  const builder = (table: string) => {
    const q: Query = { table, op: "select", filters: [] };
    const run = async () => {
      queries.push(q);
      return opts.query?.(q) ?? ok(q.single ? null : q.op === "select" ? [] : null);
    };
    const b = {
      select(columns: string) {
        q.columns = columns;
        return b;
      },
      insert(values: unknown) {
        q.op = "insert";
        q.values = values;
        return b;
      },
      update(values: unknown) {
        q.op = "update";
        q.values = values;
        return b;
      },
      upsert(values: unknown, options?: unknown) {
        q.op = "upsert";
        q.values = values;
        q.options = options;
        return b;
      },
      delete() {
        q.op = "delete";
        return b;
      },
      eq(col: string, v: unknown) {
        q.filters.push(["eq", col, v]);
        return b;
      },
      in(col: string, v: unknown) {
        q.filters.push(["in", col, v]);
        return b;
      },
      gte(col: string, v: unknown) {
        q.filters.push(["gte", col, v]);
        return b;
      },
      lte(col: string, v: unknown) {
        q.filters.push(["lte", col, v]);
        return b;
      },
      order() {
        return b;
      },
      limit(n: number) {
        q.limit = n;
        return b;
      },
      maybeSingle() {
        q.single = true;
        return run();
      },
      then<R>(resolve: (a: Answer) => R, reject?: (e: unknown) => R) {
        return run().then(resolve, reject);
      },
    };
    return b;
  };

  const bucket = (name: string) => ({
    upload: async (path: string, body: unknown, options?: unknown) => {
      const c: StorageCall = { bucket: name, op: "upload", path, body, options };
      storage.push(c);
      return opts.storage?.(c) ?? ok({ path });
    },
    remove: async (paths: string[]) => {
      const c: StorageCall = { bucket: name, op: "remove", path: paths };
      storage.push(c);
      return opts.storage?.(c) ?? ok([]);
    },
    createSignedUrl: async (path: string, seconds: number) => {
      const c: StorageCall = { bucket: name, op: "createSignedUrl", path, options: seconds };
      storage.push(c);
      return opts.storage?.(c) ?? ok({ signedUrl: `https://storage.test/${name}/${path}?token=t` });
    },
  });

  const client = {
    auth: {
      getSession: async () => ({
        data: { session: state.user ? { access_token: "access-token", user: { id: state.user } } : null },
        error: null,
      }),
    },
    from: builder,
    rpc: async (name: string, args?: unknown) => {
      rpcs.push({ name, args });
      return opts.rpc?.(name, args) ?? ok([]);
    },
    storage: { from: bucket },
  } as unknown as SupabaseClient;

  return { client, queries, rpcs, storage, state };
}

export const filterValue = (q: Query, col: string) => q.filters.find((f) => f[1] === col)?.[2];
