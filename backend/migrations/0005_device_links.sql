-- The web site's own tables; clients never reach them (only the site does,
-- with its own rights).

-- Handing a signed-in session and/or the account key from a device that
-- has them (the phone) to one that asks by showing a code. The asking
-- device polls with a token whose hash is kept here; signed in, it asks
-- for its own account's key (requested_by). The approving user leaves the
-- key wrapped for the asker's public key and, for a sign-in, a one-time
-- sign-in token hash of its account.
create table public.device_link_requests (
  id uuid primary key,
  public_key text not null,
  device_name text not null check (char_length(device_name) between 1 and 100),
  poll_token_hash text not null,
  requested_by uuid references auth.users (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'approved')),
  created_at timestamptz not null default now(),
  expires_at timestamptz not null,
  approved_by uuid references auth.users (id) on delete cascade,
  approved_at timestamptz,
  key_id uuid,
  wrapped_account_key text,
  sign_in_token_hash text,
  check (status = 'pending' or (approved_by is not null and approved_at is not null)),
  check ((key_id is null) = (wrapped_account_key is null))
);
create index device_link_requests_expires_at_idx on public.device_link_requests (expires_at);

alter table public.device_link_requests enable row level security;
revoke all on public.device_link_requests from anon, authenticated;
