#pragma once
// The REST service's reading of public.script_files, with PostgREST's query language and error
// shapes: select (columns, aliases and the computed column content_sha256), column filters
// <column>=[not.]<op>.<value> (eq, neq, gt, gte, lt, lte, like, ilike, in, is), order, limit
// and offset. A query it cannot honour is an error, never a wider answer than asked for.
//
// Text compares by bytes (the C collation); the hosted database may collate otherwise.

#include <map>
#include <string>
#include <vector>

#include "server.h"
#include "store.h"

namespace devserver {

// PostgREST's error shape: {"code", "details", "hint", "message"}.
Reply rest_error(int status, const std::string& code, const std::string& message,
                 const nlohmann::json& details = nullptr, const nlohmann::json& hint = nullptr);

// The reply to GET /rest/v1/script_files with these query parameters, for rows that row-level
// security lets the caller see. `anon` callers pass every check of the query itself and are
// then refused, as the table grants the anon role nothing.
Reply read_script_files(const std::multimap<std::string, std::string>& params,
                        const std::vector<ScriptRow>& rows, bool anon);

}  // namespace devserver
