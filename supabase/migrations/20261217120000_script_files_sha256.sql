-- What lets the launcher tell which files changed without reading every file, and a stricter
-- rule for the paths of new rows.
--
--   GET /rest/v1/script_files?select=path,content_sha256   (the user's access token as bearer)
--
-- PostgREST exposes a function taking the table's row type as a computed column; it is named in
-- select only ("*" does not include it). Safe to apply again.

create or replace function public.content_sha256(public.script_files)
returns text
language sql
stable
as $$
  select encode(sha256(convert_to($1."content", 'UTF8')), 'hex')
$$;

comment on function public.content_sha256(public.script_files) is
  'Lowercase hex SHA-256 of the UTF-8 bytes of "content": the launcher compares it with its cached copy';

-- Functions are executable by PUBLIC by default (and the hosted project grants anon too); the
-- table is for signed-in accounts only, and so is this.
revoke execute on function public.content_sha256(public.script_files) from public, anon;
grant execute on function public.content_sha256(public.script_files) to authenticated, service_role;

-- A path is relative, with "/" between non-empty components none of which is "." or "..", and
-- names no drive: the launcher joins it under its script cache and must never leave it.
-- NOT VALID: rows written before this rule stay (the launcher copes with them); every new or
-- changed row must follow it.
alter table public.script_files drop constraint if exists script_files_path_relative;
alter table public.script_files add constraint script_files_path_relative check (
  position(E'\\' in "path") = 0                -- no backslash
  and "path" !~ '^[A-Za-z]:'                   -- no drive letter
  and "path" !~ '^/'                           -- not absolute
  and "path" !~ '/$'                           -- no trailing "/"
  and "path" !~ '(^|/)\.{0,2}(/|$)'            -- no empty, "." or ".." component
) not valid;
