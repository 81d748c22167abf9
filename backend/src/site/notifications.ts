// The notifications of the signed-in user and the answers given from them:
// listing and marking read, accepting or declining a track shared with
// the user, and saving a playlist shared with the user into the library.
// (Requests for access to a link are answered by the link's own routes,
// open-link.ts.)
import type { Router } from "../http/router.js";
import { readBody, sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import { fail, readObject, requireUser, UUID } from "./http.js";
import { copyPlaylist } from "./open-link.js";

const LIST_LIMIT = 50;
const IDS_MAX = 200;

export function registerNotificationRoutes(router: Router, services: Services): void {
  const now = () => new Date(services.clock.now());

  // -> {notifications}, newest first.
  router.add("GET", "/api/notifications", async (req, res) => {
    const user = await requireUser(services, req);
    const rows = await services.db.asOwner(
      async (tx) =>
        (
          await tx.query<{ id: string; type: string; title: string; body: string; created_at: Date; read: boolean; metadata: unknown }>(
            `select id, type, title, body, created_at, read, metadata from public.notifications
             where user_id = $1 order by created_at desc, id limit ${LIST_LIMIT}`,
            [user.id],
          )
        ).rows,
    );
    sendJson(res, 200, { notifications: rows.map((n) => ({ ...n, created_at: new Date(n.created_at).toISOString() })) });
  });

  // {ids} marks those read; no body marks all of the user's read.
  router.add("POST", "/api/notifications", async (req, res) => {
    const user = await requireUser(services, req);
    const raw = await readBody(req, 64 * 1024, { error: "The request is too large.", code: "too_large" });
    let ids: string[] | null = null;
    if (raw.length > 0) {
      let body: unknown;
      try {
        body = JSON.parse(raw.toString("utf8"));
      } catch {
        throw fail(400, "The request body is not valid JSON.", "bad_json");
      }
      const list = (body as { ids?: unknown } | null)?.ids;
      if (!Array.isArray(list) || list.length > IDS_MAX || !list.every((i) => typeof i === "string" && UUID.test(i))) {
        throw fail(400, "Name the notifications to mark read.", "invalid_ids");
      }
      ids = list as string[];
    }
    const updated = await services.db.asOwner(async (tx) =>
      ids === null
        ? (await tx.query(`update public.notifications set read = true where user_id = $1 and not read returning id`, [user.id])).rows.length
        : (await tx.query(`update public.notifications set read = true where user_id = $1 and id = any($2::uuid[]) returning id`, [user.id, ids]))
            .rows.length,
    );
    sendJson(res, 200, { updated });
  });

  // {action: "accept" | "decline", notification_id?}: the recipient's answer
  // to a track shared with them.
  router.add("POST", "/api/track-shares/:id", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const action = body.action;
    if (action !== "accept" && action !== "decline") throw fail(400, 'Choose "accept" or "decline".', "invalid_action");
    const noShare = () => fail(404, "This share doesn't exist any more.", "not_found");
    if (!UUID.test(req.params.id)) throw noShare();
    const status = action === "accept" ? "accepted" : "declined";
    const at = now();
    await services.db.asOwner(async (tx) => {
      const r = await tx.query<{ status: string }>(
        `select status from public.track_user_shares where id = $1 and recipient_user_id = $2`,
        [req.params.id, user.id],
      );
      if (!r.rows[0]) throw noShare();
      if (r.rows[0].status !== "pending" && r.rows[0].status !== status) throw fail(409, "You already answered this share.", "answered");
      await tx.query(`update public.track_user_shares set status = $2, responded_at = $3 where id = $1`, [req.params.id, status, at]);
      await tx.query(
        `update public.notifications set read = true
         where user_id = $1 and (id::text = $2 or metadata->>'track_share_id' = $3)`,
        [user.id, typeof body.notification_id === "string" ? body.notification_id : "", req.params.id],
      );
    });
    sendJson(res, 200, { status });
  });

  // A playlist shared with the user becomes one of the user's own (a copy
  // with the items the user may play; other people's encrypted tracks as the
  // user's own encrypted copies: 409, code "own_copies_needed", while one
  // is missing) -> {playlist_id}.
  router.add("POST", "/api/playlists/:id/save", async (req, res) => {
    const user = await requireUser(services, req);
    const noPlaylist = () => fail(404, "Couldn't find this playlist.", "not_found");
    if (!UUID.test(req.params.id)) throw noPlaylist();
    const playlistId = await services.db.asOwner(async (tx) => {
      const r = await tx.query<{ user_id: string; member: boolean }>(
        `select p.user_id, exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = $2) as member
         from public.playlists p where p.id = $1`,
        [req.params.id, user.id],
      );
      const p = r.rows[0];
      if (!p || (p.user_id !== user.id && !p.member)) throw noPlaylist();
      if (p.user_id === user.id) throw fail(409, "This playlist is already yours.", "own");
      return copyPlaylist(tx, services, { playlistId: req.params.id, userId: user.id, at: now(), plain: "reference" });
    });
    sendJson(res, 201, { playlist_id: playlistId });
  });
}
