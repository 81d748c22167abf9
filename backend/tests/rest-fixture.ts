// Fixture tables of the REST tests, created in each test (the template
// knows nothing of them): songs owned by users, artists everyone reads,
// mixes of songs, keys held per (song, holder), per-user settings, and
// functions of each kind. Names differ from the project's own tables so that
// the tests stay independent of its migrations.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { sql } from "./harness.js";
import type { RunningBackend } from "../src/backend.js";

export const ALICE = "a11ce000-0000-4000-8000-000000000001";
export const BOB = "b0b00000-0000-4000-8000-000000000002";

export const ADA = "ad000000-0000-4000-8000-0000000000a1";
export const BIX = "b1000000-0000-4000-8000-0000000000a2";

export const S1 = "50000000-0000-4000-8000-000000000001"; // Alice
export const S2 = "50000000-0000-4000-8000-000000000002"; // Alice
export const S3 = "50000000-0000-4000-8000-000000000003"; // Alice
export const S4 = "50000000-0000-4000-8000-000000000004"; // Alice
export const S5 = "50000000-0000-4000-8000-000000000005"; // Bob

export const M1 = "30000000-0000-4000-8000-000000000001"; // Alice, three items (one of Bob's songs)
export const M2 = "30000000-0000-4000-8000-000000000002"; // Alice, empty
export const M3 = "30000000-0000-4000-8000-000000000003"; // Bob

export const FILE_S1 = "Blue, Night (live).mp3";
export const FILE_S2 = "sky high.flac";
export const FILE_S3 = 'say "hi" (1).mp3';
export const FILE_S4 = 'it"s.mp3';

const SCHEMA = `
create table public.artists (
  id uuid primary key default gen_random_uuid(),
  name text not null unique
);
create table public.songs (
  id uuid primary key default gen_random_uuid(),
  owner uuid not null default auth.uid(),
  title text not null,
  artist_id uuid references public.artists (id),
  featured_id uuid references public.artists (id),
  year int check (year > 1900),
  plays bigint not null default 0,
  rating numeric,
  file_name text,
  meta jsonb,
  shared boolean,
  created_at timestamptz not null default now()
);
create table public.mixes (
  id uuid primary key default gen_random_uuid(),
  owner uuid not null default auth.uid(),
  name text not null,
  created_at timestamptz not null default now()
);
create table public.mix_songs (
  id uuid primary key default gen_random_uuid(),
  mix_id uuid not null references public.mixes (id) on delete cascade,
  song_id uuid not null references public.songs (id) on delete cascade,
  position int not null
);
create table public.song_keys (
  song_id uuid not null references public.songs (id) on delete cascade,
  holder uuid not null,
  wrapped text not null,
  unique (song_id, holder)
);
create table public.settings (
  user_id uuid primary key,
  theme text,
  volume int not null default 70
);

-- Written by its users, read by nobody through the API.
create table public.listens (
  user_id uuid not null default auth.uid(),
  song_id uuid not null,
  at timestamptz not null default now()
);

alter table public.listens enable row level security;
alter table public.artists enable row level security;
alter table public.songs enable row level security;
alter table public.mixes enable row level security;
alter table public.mix_songs enable row level security;
alter table public.song_keys enable row level security;
alter table public.settings enable row level security;

create policy "everyone reads artists" on public.artists for select using (true);
create policy "own songs" on public.songs using (owner = auth.uid()) with check (owner = auth.uid());
create policy "own mixes" on public.mixes using (owner = auth.uid()) with check (owner = auth.uid());
create policy "items of own mixes" on public.mix_songs
  using (exists (select 1 from public.mixes m where m.id = mix_id and m.owner = auth.uid()))
  with check (exists (select 1 from public.mixes m where m.id = mix_id and m.owner = auth.uid()));
create policy "own keys" on public.song_keys using (holder = auth.uid()) with check (holder = auth.uid());
create policy "users log their listens" on public.listens for insert with check (user_id = auth.uid());
create policy "own settings" on public.settings using (user_id = auth.uid()) with check (user_id = auth.uid());

-- Songs by id whoever owns them (as a function that decides access itself).
create function public.songs_by_ids(p_ids uuid[]) returns setof public.songs
  language sql stable security definer set search_path = public as
  $$ select * from public.songs where id = any (p_ids) $$;
-- The caller's own songs, counted under its row-level security.
create function public.song_total() returns bigint language sql stable as
  $$ select count(*) from public.songs $$;
create function public.bump(p_id uuid) returns void language sql as
  $$ update public.songs set plays = plays + 1 where id = p_id $$;
create function public.mix_listing(p_mix uuid) returns table (item_id uuid, title text, pos int)
  language sql stable security definer set search_path = public as
  $$ select ms.id, s.title, ms.position from public.mix_songs ms join public.songs s on s.id = ms.song_id
     where ms.mix_id = p_mix order by ms.position $$;
`;

const ROWS = `
insert into public.artists (id, name) values ('${ADA}', 'Ada'), ('${BIX}', 'Bix');
insert into public.songs (id, owner, title, artist_id, featured_id, year, plays, rating, file_name, meta, shared, created_at) values
  ('${S1}', '${ALICE}', 'Blue Night', '${ADA}', '${BIX}', 1985, 9007199254740993, 4.50, $q$${FILE_S1}$q$, '{"genre": "jazz"}', true, '2024-05-01T10:00:00Z'),
  ('${S2}', '${ALICE}', 'Sky High', '${ADA}', null, 2003, 10, null, $q$${FILE_S2}$q$, '{"genre": "pop"}', false, '2024-05-02T10:00:00.250Z'),
  ('${S3}', '${ALICE}', 'night moves', '${BIX}', null, 2010, 3, 3, $q$${FILE_S3}$q$, null, null, '2024-05-03T10:00:00Z'),
  ('${S4}', '${ALICE}', 'Untitled', null, null, null, 0, null, $q$${FILE_S4}$q$, null, false, '2024-05-04T10:00:00Z'),
  ('${S5}', '${BOB}', 'Bob Song', '${ADA}', null, 1999, 1, null, 'bob.mp3', null, true, '2024-05-02T12:00:00Z');
insert into public.mixes (id, owner, name, created_at) values
  ('${M1}', '${ALICE}', 'Morning', '2024-06-01T08:00:00Z'),
  ('${M2}', '${ALICE}', 'Empty', '2024-06-02T08:00:00Z'),
  ('${M3}', '${BOB}', 'Bob mix', '2024-06-03T08:00:00Z');
insert into public.mix_songs (mix_id, song_id, position) values
  ('${M1}', '${S2}', 1), ('${M1}', '${S1}', 2), ('${M1}', '${S5}', 3), ('${M3}', '${S5}', 1);
`;

export async function fixture(b: RunningBackend, withRows = true): Promise<void> {
  await sql(b, SCHEMA + (withRows ? ROWS : ""));
}

export function tokenFor(b: RunningBackend, sub: string, expiresIn = 3600): string {
  return b.services.signToken({ sub, role: "authenticated", aud: "authenticated", exp: b.services.clock.nowSeconds() + expiresIn });
}

// A supabase-js client as the page makes it, signed in as `sub` (or
// anonymous without one).
export function clientAs(b: RunningBackend, sub?: string): SupabaseClient {
  const headers: Record<string, string> = sub ? { Authorization: `Bearer ${tokenFor(b, sub)}` } : {};
  return createClient(b.url, b.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { headers },
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
}

// Plain HTTP under /rest/v1/ with the API key, as `sub` when given.
export function rest(
  b: RunningBackend,
  path: string,
  init: RequestInit & { as?: string; token?: string } = {},
): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set("apikey", b.anonKey);
  const token = init.token ?? (init.as ? tokenFor(b, init.as) : undefined);
  if (token) headers.set("Authorization", `Bearer ${token}`);
  return fetch(`${b.url}/rest/v1/${path}`, { ...init, headers });
}
