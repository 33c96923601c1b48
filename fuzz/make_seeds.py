#!/usr/bin/env python3
"""Writes the seed corpora below fuzz/corpus/<target>/. Run once; the files are checked in.
Crashes found later are added next to them by hand (named crash-<what>)."""
import json, os, sys

here = os.path.dirname(os.path.abspath(__file__))
DEEP = 60000  # deep enough to overflow any recursive walk

def deep(n=DEEP):
    return "[" * n + "]" * n

def put(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))

rec = {"access_token": "eyJhbGciOi.a.b", "refresh_token": "r-123", "email": "demo@mirelune.test", "user_id": "8c1e-4f"}
put("session_file", "record", json.dumps(rec, indent=2))
put("session_file", "compact_extra_keys", json.dumps({**rec, "expires_at": 1700000000, "x": [1, {"y": None}]}))
put("session_file", "crlf", json.dumps(rec, indent=2).replace("\n", "\r\n"))
put("session_file", "bom", b"\xef\xbb\xbf" + json.dumps(rec).encode())
put("session_file", "nul_escape", json.dumps({**rec, "access_token": "tok\u0000en"}))
put("session_file", "nul_raw", json.dumps(rec).encode()[:20] + b"\x00" + json.dumps(rec).encode()[20:])
put("session_file", "header_injection", json.dumps({**rec, "access_token": "tok\r\nX-Injected: yes"}))
put("session_file", "long_token", json.dumps({**rec, "access_token": "A" * 4096}))
put("session_file", "non_text_values", json.dumps({"access_token": 12, "refresh_token": [1], "email": {"a": 1}, "user_id": True}))
put("session_file", "deep_token", '{"access_token": ' + deep() + '}')
put("session_file", "not_object", "[]")

for status, body in [(0, '{"access_token":"a","refresh_token":"r","user":{"id":"u","email":"e@x.test"}}'),
                     (4, '{"msg":"Invalid login credentials"}'),
                     (4, '{"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"}'),
                     (4, '{"error_description":"line one\\nline two\\r\\n"}'),
                     (5, '{"message":{"nested":[1,2,{"a":null}]}}'),
                     (10, '<html>\r\n<body>502 Bad Gateway</body>\r\n</html>\r\n'),
                     (10, b'\xff\xfe not utf-8 \xc3\x28'),
                     (4, '{"msg":""}'), (4, '{"msg":0,"error":false,"message":"fallback"}'),
                     (2, ''), (4, 'text with a \x00 NUL'),
                     (4, '{"msg": ' + deep() + '}')]:
    put("auth_reply", "status%d_%d" % (status, len(body)), bytes([status]) + (body if isinstance(body, bytes) else body.encode()))

tok = {"access_token": "a.b.c", "token_type": "bearer", "expires_in": 3600, "refresh_token": "r",
       "user": {"id": "uuid-1", "email": "demo@mirelune.test", "app_metadata": {"provider": "email"}}}
put("token_reply", "reply", json.dumps(tok))
put("token_reply", "no_user", json.dumps({"access_token": "a", "refresh_token": "r"}))
put("token_reply", "non_text", json.dumps({"access_token": ["x"], "refresh_token": 5, "user": {"id": 7, "email": None}}))
put("token_reply", "nul_crlf", json.dumps({"access_token": "a\u0000b", "refresh_token": "r\r\n", "user": {"id": "\ud83d\ude00"}}))
put("token_reply", "long", json.dumps({"access_token": "x" * 8192, "user": {"email": "e" * 300}}))
put("token_reply", "deep_token", '{"access_token": ' + deep() + '}')

rows = ["bots/agility.py", "bots/sub/dir/mining.py", "../escape.py", "bots/../../escape.py", "/etc/passwd",
        "bots/escape/evil.py", "link/evil.py", "up/evil.py", "bots/victim.py", "bots\\win\\path.py", "C:/x.py",
        "bots/x:stream", "bots/CON.py", "bots/trail. ", "bots/./a.py", "", "bots/" + "n" * 255 + ".py", "bots/" + "m" * 250]
put("script_rows", "lines", "\n".join(rows))
put("script_rows", "lines_crlf", "\r\n".join(rows[:6]))
put("script_rows", "json_rows", json.dumps([{"path": p, "content": "print(1)\n"} for p in rows]))
put("script_rows", "json_nul", json.dumps([{"path": "bots/agility.py", "content": "a"},
                                           {"path": "bots/agility.py\u0000.txt", "content": "b"},
                                           {"path": "bots/z.py", "content": "c"}]))
put("script_rows", "json_odd", json.dumps([1, None, {"path": 5, "content": "x"}, {"path": ["bots", "a.py"], "content": "x"},
                                          {"path": "bots/a.py"}, {"path": "bots/b.py", "content": 3}]))
put("script_rows", "json_deep_path", '[{"path": ' + deep() + ', "content": "x"}]')
put("script_rows", "lines_nul", b"bots/a.py\nbots/b\x00c.py\nbots/c.py")

reqs = ["GET /callback?code=4f1c-aa&state=x HTTP/1.1\r\nHost: 127.0.0.1:17865\r\nUser-Agent: x\r\n\r\n",
        "GET /callback?error=access_denied&error_description=The+user+said+no HTTP/1.1\r\n\r\n",
        "GET /callback?error=server_error HTTP/1.1\r\n\r\n",
        "GET /callback?code=%E2%82%AC%FF%zz&code=second HTTP/1.0\n\n",
        "GET /callback?code=&x=1#frag HTTP/1.1\r\n\r\n",
        "POST /callback?code=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
        "GET  /callback?code=x  HTTP/1.1\r\n\r\n", "garbage\r\n\r\n", "GET /callback?code=x HTTP/1.1\r\n",
        "", "GET /callback?code=a%00b HTTP/1.1\r\n\r\n",
        "GET /callback?" + "a=b&" * 5000 + " HTTP/1.1\r\n\r\n"]
for i, r in enumerate(reqs):
    put("oauth_callback", "req%02d" % i, r)
put("oauth_callback", "nul_in_line", b"GET /cb?code=x\x00y HTTP/1.1\r\n\r\n")

put("line_splitter", "mixed_endings", b"\x05one\ntwo\r\nthree\rfour\r\r\nfive")
put("line_splitter", "progress", b"\x11 10%\r 20%\r 30%\r\n done\n")
put("line_splitter", "utf8", "\x03caf\u00e9 \u20ac \U0001F600 \u4e2d\u6587\n".encode())
put("line_splitter", "invalid", b"\x07\xc0\xaf \xe0\x80\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xf0\x9f\x98 \xe2\x82\n\xff\xfe\x80\xbf")
put("line_splitter", "truncated_end", b"\x01tail \xf0\x9f\x98")
put("line_splitter", "nul", b"\x02a\x00b\r\x00\n\x00")
put("line_splitter", "long_line", b"\x09" + ("\u00e9" * 3000).encode() + b"\r\n")

for name, data in [("logged_in", "tok-123\n\n--\n{\"loggedIn\":true,\"gameState\":\"LOGGED_IN\"}"),
                   ("state_text", "  tok \r\n\n--\n{\"loggedIn\":false,\"gameState\":\"LOGIN_SCREEN\"}"),
                   ("state_empty", "tok\n--\n{\"loggedIn\":0,\"gameState\":\"\"}"),
                   ("state_number", "tok\n--\n{\"gameState\":[1,{\"a\":2}]}"),
                   ("no_state", "tok\n--\n{\"loggedIn\":null}"),
                   ("empty_reply", "tok\n--\n{}"), ("not_object", "tok\n--\n[true]"),
                   ("blank_token", " \t\r\n\n--\n{\"loggedIn\":true}"),
                   ("bom_token", "\ufefftok\n--\n{\"loggedIn\":true}"),
                   ("crlf_state", "tok\n--\n{\"gameState\":\"a\\r\\nb\\u0000c\"}"),
                   ("deep_state", "tok\n--\n{\"gameState\":" + deep() + "}")]:
    put("game_status", name, data)
put("game_status", "invalid_token", b"t\xffk\n--\n{\"loggedIn\":true}")
put("game_status", "nul_token", b"t\x00k\n--\n{\"loggedIn\":true}")
