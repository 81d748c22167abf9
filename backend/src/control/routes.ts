// Test-only routes, present only when the backend runs for tests: start
// over from the migrated template, run SQL as the owner to create rows,
// read the outbox, move the clock.
import type { Services } from "../services.js";
import { HttpError, readJson, sendJson, type Router } from "../http/router.js";

export function registerControl(router: Router, services: Services, _opts: { template: Blob }): void {
  const body = async (req: Parameters<Parameters<Router["add"]>[2]>[0]) =>
    ((await readJson(req, 10 << 20, { message: "body is not JSON" })) ?? {}) as Record<string, unknown>;

  router.add("POST", "/__test/reset", async (_req, res) => {
    if (!services.onControlReset) throw new HttpError(500, { message: "reset unavailable" });
    await services.onControlReset();
    sendJson(res, 200, { ok: true });
  }, { open: true });

  router.add("POST", "/__test/sql", async (req, res) => {
    const b = await body(req);
    if (typeof b.sql !== "string") throw new HttpError(400, { message: "sql is required" });
    const params = Array.isArray(b.params) ? b.params : [];
    try {
      const rows = await services.db.asOwner(async (tx) => (await tx.query(b.sql as string, params)).rows);
      sendJson(res, 200, { rows });
    } catch (e) {
      throw new HttpError(400, { message: (e as Error).message });
    }
  }, { open: true });

  router.add("GET", "/__test/outbox", (req, res) => {
    sendJson(res, 200, { mails: services.outbox.list(req.url.searchParams.get("to") ?? undefined) });
  }, { open: true });

  router.add("POST", "/__test/clock", async (req, res) => {
    const b = await body(req);
    if (typeof b.advanceMs !== "number" || !Number.isFinite(b.advanceMs) || b.advanceMs < 0) {
      throw new HttpError(400, { message: "advanceMs must be a number of milliseconds, 0 or more" });
    }
    services.clock.advance(b.advanceMs);
    sendJson(res, 200, { now: new Date(services.clock.now()).toISOString() });
  }, { open: true });
}
