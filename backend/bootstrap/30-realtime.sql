-- Change capture for realtime channels. The project names its tables in the
-- publication supabase_realtime, as on the hosted service; the local
-- backend then queues each row change of those tables here and delivers it
-- after the transaction commits (see src/realtime).

create publication supabase_realtime;

create schema realtime;

create table realtime.changes (
  id bigserial primary key,
  schema_name text not null,
  table_name text not null,
  type text not null,          -- INSERT, UPDATE or DELETE
  record jsonb,                -- the new row (INSERT, UPDATE)
  old_record jsonb,            -- the old row (UPDATE, DELETE)
  committed_at timestamptz not null default now()
);

create function realtime.capture() returns trigger language plpgsql security definer as $$
begin
  insert into realtime.changes (schema_name, table_name, type, record, old_record)
  values (
    tg_table_schema, tg_table_name, tg_op,
    case when tg_op in ('INSERT', 'UPDATE') then to_jsonb(new) end,
    case when tg_op in ('UPDATE', 'DELETE') then to_jsonb(old) end
  );
  return null;
end
$$;
