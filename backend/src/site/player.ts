// Waveforms: a track's peak levels, computed once by whichever device plays
// it first and then served to every device that may play the track. The
// owner's device may store them again; other players only fill a gap.
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { fail, readObject, requireUser, UUID } from "./http.js";

export const MAX_POINTS = 1000;

export function isWaveform(value: unknown): value is number[] {
  return (
    Array.isArray(value) &&
    value.length >= 1 &&
    value.length <= MAX_POINTS &&
    value.every((v) => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 255)
  );
}

// Whether `userId` may play the track, by the rule the storage and the
// page's functions use: its owner, or someone the owner let in by a
// decision that still stands (an accepted share by the owner, membership of
// a playlist into which the owner put it, an approved request for the link
// of the owner's playlist holding it).
export async function canPlayTrack(tx: Tx, userId: string, trackId: string): Promise<boolean> {
  const r = await tx.query<{ ok: boolean }>(`select private.may_play_track($1::uuid, $2::uuid) as ok`, [userId, trackId]);
  return r.rows[0]?.ok === true;
}

const noTrack = () => fail(404, "Couldn't find this track.", "not_found");

export function registerPlayerRoutes(router: Router, services: Services): void {
  router.add("GET", "/api/tracks/:id/waveform", async (req, res) => {
    const user = await requireUser(services, req);
    const trackId = req.params.id;
    if (!UUID.test(trackId)) throw noTrack();
    const points = await services.db.asOwner(async (tx) => {
      if (!(await canPlayTrack(tx, user.id, trackId))) throw noTrack();
      const r = await tx.query<{ points: unknown }>(`select points from public.track_waveforms where track_id = $1`, [trackId]);
      return r.rows[0]?.points;
    });
    if (points === undefined) throw fail(404, "No waveform stored for this track yet.", "no_waveform");
    sendJson(res, 200, { points });
  });

  router.add("POST", "/api/tracks/:id/waveform", async (req, res) => {
    const user = await requireUser(services, req);
    const trackId = req.params.id;
    if (!UUID.test(trackId)) throw noTrack();
    const body = await readObject(req);
    if (!isWaveform(body.points)) {
      throw fail(400, `A waveform is 1 to ${MAX_POINTS} whole numbers from 0 to 255.`, "invalid_points");
    }
    const points = JSON.stringify(body.points);
    const now = new Date(services.clock.now());
    const stored = await services.db.asOwner(async (tx) => {
      if (!(await canPlayTrack(tx, user.id, trackId))) throw noTrack();
      const r = await tx.query(
        `insert into public.track_waveforms (track_id, points, stored_by, updated_at)
         values ($1, $2::jsonb, $3, $4)
         on conflict (track_id) do update set points = excluded.points, stored_by = excluded.stored_by, updated_at = excluded.updated_at
           where exists (select 1 from public.tracks t where t.id = excluded.track_id and t.user_id = excluded.stored_by)
         returning track_id`,
        [trackId, points, user.id, now],
      );
      return r.rows.length > 0;
    });
    sendJson(res, 200, { stored });
  });
}
