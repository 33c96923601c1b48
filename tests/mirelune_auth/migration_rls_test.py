#!/usr/bin/env python3
"""Applies supabase/migrations to a private PostgreSQL 15 cluster with a minimal stand-in for
the auth schema, then checks that an account reads its own script rows and nobody else's, that
new rows follow the path rule while rows from before it survive, and the computed column
content_sha256.

Usage: migration_rls_test.py <migrations folder>. The cluster lives in a temporary folder and
listens on a Unix socket there only (no TCP port); as root it runs as the postgres user.
"""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

BIN = "/usr/lib/postgresql/15/bin"
A = "aaaaaaaa-0000-4000-8000-000000000001"
B = "bbbbbbbb-0000-4000-8000-000000000002"
OLD = "cccccccc-0000-4000-8000-000000000003"  # an account with a row from before the path rule

STANDIN = """
create role anon nologin;
create role authenticated nologin;
create role service_role nologin bypassrls;
create schema auth;
create table auth.users (id uuid primary key, email text);
create function auth.uid() returns uuid language sql stable as $$
  select nullif(
    coalesce(current_setting('request.jwt.claim.sub', true),
             (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')), '')::uuid
$$;
grant usage on schema auth to anon, authenticated, service_role;
grant usage on schema public to anon, authenticated, service_role;
grant execute on function auth.uid() to anon, authenticated;
-- As on the hosted project: what the owner creates in public is granted to the API roles unless
-- a migration takes it back.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
"""


def main():
    migrations = sorted(glob.glob(os.path.join(sys.argv[1], "*.sql")))
    if not migrations:
        sys.exit("no migrations found")
    as_postgres = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
    tmp = tempfile.mkdtemp(prefix="mirelune-pg-")
    if os.geteuid() == 0:
        shutil.chown(tmp, "postgres", "postgres")
    data = os.path.join(tmp, "data")
    started = False

    def run(cmd, **kw):
        return subprocess.run(as_postgres + cmd, check=True, capture_output=True, text=True, **kw)

    def psql(sql, expect_error=False):
        r = subprocess.run(as_postgres + [os.path.join(BIN, "psql"), "-X", "-q", "-tA", "-h", tmp, "-p", "5432",
                           "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-c", sql],
                           capture_output=True, text=True, encoding="utf-8",
                           env=dict(os.environ, PGCLIENTENCODING="UTF8"))
        if expect_error:
            if r.returncode == 0:
                raise AssertionError("expected an error from: " + sql)
            return r.stderr
        if r.returncode != 0:
            raise AssertionError(r.stderr)
        return r.stdout.strip()

    def as_user(uid, query):
        claims = '{"sub":"%s","role":"authenticated"}' % uid if uid else ""
        role = "authenticated" if uid else "anon"
        return ("begin; set local role %s; set local \"request.jwt.claims\" to '%s'; %s" %
                (role, claims, query))

    try:
        run([os.path.join(BIN, "initdb"), "-D", data, "-A", "trust", "-U", "postgres", "--no-sync", "-E", "UTF8"])
        run([os.path.join(BIN, "pg_ctl"), "-D", data, "-w", "-l", os.path.join(tmp, "log"), "-o",
             "-k %s -c listen_addresses='' -p 5432 -c fsync=off" % tmp, "start"])
        started = True
        psql(STANDIN)
        psql("insert into auth.users values ('%s', 'a@x.test'), ('%s', 'b@x.test'), ('%s', 'old@x.test');" % (A, B, OLD))
        for i, m in enumerate(migrations):
            with open(m, encoding="utf-8") as f:
                psql(f.read())
            if i == 0:
                # A deployment's row from before the path rule: later migrations must not fail on it.
                psql("insert into public.script_files(owner, path, content) values ('%s', 'bots\\old.py', 'legacy')" % OLD)
        # Applying twice must not fail (CI and local resets replay migrations).
        for m in migrations:
            with open(m, encoding="utf-8") as f:
                psql(f.read())
        assert psql("select path from public.script_files where owner = '%s'" % OLD) == "bots\\old.py", \
            "a row from before the path rule is kept"
        psql("insert into public.script_files(owner, path, content) values "
             "('%s', 'bots/a.py', 'print(1)'), ('%s', 'bots/b.py', 'print(2)'), ('%s', 'bots/shared.py', 'B');"
             % (A, B, B))

        q = "select coalesce(string_agg(path, ',' order by path), '') from public.script_files"
        assert psql(as_user(A, q)) == "bots/a.py", "A must see exactly its own row"
        assert psql(as_user(B, q)) == "bots/b.py,bots/shared.py", "B must see exactly its own rows"
        assert "permission denied" in psql(as_user(None, q), True), "the anon role reads nothing"
        assert psql(as_user(A, "select count(*) from public.script_files where owner = '%s'" % B)) == "0"
        # No write policy: an account cannot add, change or remove rows, its own included.
        psql(as_user(A, "insert into public.script_files(path, content) values ('bots/x.py', 'x')"), True)
        psql(as_user(A, "update public.script_files set content = 'x'"), True)
        assert psql("select count(*) from public.script_files where content = 'x'") == "0"
        # The owner defaults to the caller; (owner, path) is unique.
        psql("begin; set local \"request.jwt.claims\" to '{\"sub\":\"%s\"}'; "
             "insert into public.script_files(path, content) values ('bots/default.py', ''); commit;" % A)
        assert psql("select owner from public.script_files where path = 'bots/default.py'") == A
        psql("insert into public.script_files(owner, path, content) values ('%s', 'bots/a.py', 'dup')" % A, True)
        assert psql("select relrowsecurity from pg_class where oid = 'public.script_files'::regclass") == "t"

        # The path rule refuses every new row that could leave the script cache or name a file
        # ambiguously, for any writer (the service role and the owner included).
        bad = ["bots\\a.py", "/bots/a.py", "./bots/a.py", "bots/../a.py", "bots//a.py", "bots/", "C:/a.py", ".",
               "..", "bots/.", "c:bots.py", ""]
        for path in bad:
            err = psql("insert into public.script_files(owner, path, content) values ('%s', '%s', 'x')" % (B, path), True)
            assert "check constraint" in err, "path %r: %s" % (path, err)
        good = ["bots/ok.py", "bots/.hidden.py", "a..b/c.py", "bots/sub/x y.py"]
        for path in good:
            psql("insert into public.script_files(owner, path, content) values ('%s', '%s', 'x')" % (B, path))
        # Changing an old row brings it under the rule too.
        psql("update public.script_files set content = 'y' where owner = '%s'" % OLD, True)
        assert psql("select convalidated from pg_constraint where conname = 'script_files_path_relative'") == "f"

        # content_sha256: the hex SHA-256 of the content's UTF-8 bytes, read the way PostgREST
        # reads a computed column, as the row's own account.
        text = "h\u00e9llo \u2713 \U0001F600 \u00fcn\u00efcode"
        psql("insert into public.script_files(owner, path, content) values ('%s', 'bots/u.py', '%s')" % (A, text))
        digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
        got = psql(as_user(A, "select public.content_sha256(script_files) from public.script_files where path = 'bots/u.py'"))
        assert got == digest, "content_sha256 %r, expected %r" % (got, digest)
        got = psql(as_user(A, "select script_files.content_sha256 from public.script_files where path = 'bots/a.py'"))
        assert got == hashlib.sha256(b"print(1)").hexdigest(), got
        # B sees no digest of A's rows: row-level security still decides which rows there are.
        assert psql(as_user(B, "select count(public.content_sha256(s)) from public.script_files s where owner = '%s'" % A)) == "0"
        # The anon role may neither read the table nor call the function.
        err = psql(as_user(None, "select public.content_sha256(null::public.script_files)"), True)
        assert "permission denied for function content_sha256" in err, err
        err = psql(as_user(None, "select script_files.content_sha256 from public.script_files"), True)
        assert "permission denied" in err, err
        assert psql("select has_function_privilege('anon', 'public.content_sha256(public.script_files)', 'execute')") == "f"
        assert psql("select has_function_privilege('authenticated', 'public.content_sha256(public.script_files)', 'execute')") == "t"
        print("migrations applied twice; row-level security keeps each account to its own rows; "
              "new paths follow the rule; content_sha256 matches hashlib")
    finally:
        if started:
            subprocess.run(as_postgres + [os.path.join(BIN, "pg_ctl"), "-D", data, "-m", "immediate", "stop"],
                           capture_output=True)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
