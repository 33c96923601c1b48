#!/usr/bin/env bash
# mirelune_auth_cli.exe under wine against the native local account server over loopback: sign
# in (session.json in %APPDATA%\MireluneBOT, CR LF line ends), refresh, download, log out.
# usage: cli_under_wine.sh <wine-run> <mirelune_auth_cli.exe> <native devserver> <publishable key>
# Exits 77 (skipped) when the native devserver has not been built.
set -euo pipefail
wine_run="$1" cli="$2" devserver="$3" key="$4"
[ -x "$devserver" ] || { echo "no native devserver at $devserver (build the ci preset)"; exit 77; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$devserver" serve --port 0 --db "$work/dev.sqlite" --anon-key "$key" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$work/server.out")
[ -n "$url" ] || fail "the devserver did not start: $(cat "$work/server.out")"

# The settings folder is the prefix's own %APPDATA%\MireluneBOT, found through wine itself.
appdata_win=$("$wine_run" cmd.exe /c echo %APPDATA% 2>/dev/null | tr -d '\r')
settings=$("$wine_run" winepath.exe -u "$appdata_win\\MireluneBOT" 2>/dev/null | tr -d '\r')
[ -n "$settings" ] || fail "no APPDATA under wine"
rm -rf "$settings"

cli_run() { "$wine_run" "$cli" --url "$url" --key "$key" "$@" 2>&1 | tr -d '\r'; }

out=$(echo "demo-password" | cli_run login demo@mirelune.test) || fail "login: $out"
echo "$out"
echo "$out" | grep -q "^signed in; account demo@mirelune.test" || fail "login said: $out"
[ -f "$settings/session.json" ] || fail "no session.json in $settings"
lines=$(wc -l <"$settings/session.json")
crlf=$(grep -c $'\r$' "$settings/session.json" || true)
[ "$lines" -gt 2 ] && [ "$crlf" -eq "$lines" ] || fail "session.json: $crlf of $lines lines end in CR LF"
grep -q '"refresh_token"' "$settings/session.json" || fail "session.json holds no refresh token"

out=$(cli_run refresh) || fail "refresh: $out"
echo "$out"
echo "$out" | grep -q "^refreshed; account demo@mirelune.test" || fail "refresh said: $out"

out=$(cli_run sync) || fail "sync: $out"
echo "$out"
count=$(find "$settings/scripts/bots" -name '*.py' | wc -l)
[ "$count" -gt 0 ] || fail "no scripts downloaded"
echo "downloaded $count scripts"

out=$(cli_run logout) || fail "logout: $out"
echo "$out"
[ ! -e "$settings/session.json" ] || fail "session.json outlived the logout"
[ "$(find "$settings/scripts/bots" -name '*.py' | wc -l)" -eq 0 ] || fail "scripts outlived the logout"
# Arguments outside the ANSI code page arrive whole: a settings folder named in Cyrillic.
other_win="$appdata_win\\Mirelune-Жук"
other=$("$wine_run" winepath.exe -u "$other_win" 2>/dev/null | tr -d '\r')
rm -rf "$other"
out=$(echo "demo-password" | cli_run --settings "$other_win" login demo@mirelune.test) || fail "login to $other_win: $out"
[ -f "$other/session.json" ] || fail "no session.json in $other: $out"
rm -rf "$other"
echo "ok"
