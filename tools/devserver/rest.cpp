/*
 * Answers a PostgREST-style read of the script_files table from in-memory rows, with the status
 * codes, error codes and messages the real service would give. read_script_files works in three
 * phases. First it parses select, the filters, order, limit and offset, and stops at the first
 * syntax error. Next it resolves column names and checks operators and operand types against
 * kColumns. Only then does it apply the anon permission check and filter, sort, page and serialise
 * the rows. Filters become Filter values whose holds() tests a Row wrapper, using compare() and
 * like() for matching. The phase order decides which error a client sees when a query has several
 * problems.
 */
#include "rest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "crypto.h"

using nlohmann::json;

namespace devserver {

// Builds the error body with the keys code, details, hint and message; SQLSTATE-style codes such
// as 42703 and PGRST codes both go in code.
Reply rest_error(int status, const std::string& code, const std::string& message,
                 const json& details, const json& hint) {
    return {status,
            json{{"code", code}, {"details", details}, {"hint", hint}, {"message", message}}};
}

namespace {

// Decides how a column's values are read and compared: integer values compare numerically, and all
// other kinds compare as bytes.
enum class Kind { integer, uuid, text, time };

struct Column {
    const char* name;
    Kind kind;
    const char* type;  // the PostgreSQL type, as its errors name it
    bool computed;     // a function of the row: only when asked for by name, never in "*"
};

// The script_files columns, in the order "*" returns them; content_sha256 is derived from content
// by Row::text.
const Column kColumns[] = {
    {"id", Kind::integer, "bigint", false},
    {"owner", Kind::uuid, "uuid", false},
    {"path", Kind::text, "text", false},
    {"content", Kind::text, "text", false},
    {"created_at", Kind::time, "timestamp with time zone", false},
    {"content_sha256", Kind::text, "text", true},
};

// Linear search by exact, case-sensitive name; returns nullptr for an unknown name, which callers
// turn into 42703.
const Column* find_column(const std::string& name) {
    for (const Column& c : kColumns)
        if (name == c.name) return &c;
    return nullptr;
}

Reply no_column(const std::string& name) {
    return rest_error(400, "42703", "column script_files." + name + " does not exist");
}

// PostgREST's parse failure: the parameter's kind, its value and where reading it stopped.
Reply parse_error(const std::string& what, const std::string& value, size_t at,
                  const std::string& details) {
    // at is a 0-based index into value and is shown 1-based, so an error at the first character
    // reports column 1.
    return rest_error(400, "PGRST100",
                      "\"failed to parse " + what + " (" + value + ")\" (line 1, column " +
                          std::to_string(at + 1) + ")",
                      details);
}

Reply not_implemented(const std::string& what) {
    return rest_error(400, "PGRST127", "Feature not implemented",
                      what + " is not implemented by the local account server");
}

// Names the single byte at `at`, or "end of input" when `at` is past the text, for the expecting
// part of parse errors.
std::string unexpected(const std::string& text, size_t at) {
    return at < text.size() ? "unexpected \"" + text.substr(at, 1) + "\""
                            : std::string("unexpected end of input");
}

// Validates unquoted column and alias names: non-empty and made only of letters, digits, '_' or
// '$'.
bool identifier(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '$';
    });
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Reads an int8 like the column type does. Blanks are trimmed, one leading '+' is skipped
// (from_chars handles '-' itself), no trailing characters are allowed, and out-of-range values are
// rejected through from_chars' error. Example: " 42 " gives 42, while "4x" and "" give nullopt.
std::optional<long long> parse_bigint(const std::string& text) {
    const std::string t =
        trim(text);  // PostgreSQL's int8 input allows surrounding blanks and a sign
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+') ++first;
    long long v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return v;
}

// A uuid in PostgreSQL's input forms that matter here: 32 hex digits, optionally hyphenated
// 8-4-4-4-12 and braced; the canonical lowercase hyphenated text.
std::optional<std::string> parse_uuid(const std::string& text) {
    std::string t = text;
    // Braces are stripped only as a matching pair.
    if (t.size() >= 2 && t.front() == '{' && t.back() == '}') t = t.substr(1, t.size() - 2);
    std::string digits;
    for (size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (std::isxdigit(c)) {
            digits += static_cast<char>(std::tolower(c));
        } else if (c != '-' || !(i == 8 || i == 13 || i == 18 || i == 23) || t.size() != 36) {
            return std::nullopt;
        }
    }
    // Example: "{ABCDEF01-2345-6789-ABCD-EF0123456789}" gives
    // "abcdef01-2345-6789-abcd-ef0123456789", and so do the same 32 digits without hyphens.
    if (digits.size() != 32) return std::nullopt;
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

// A value from the query, as the column's type reads it; 22P02 when it cannot.
std::optional<Reply> normalise(const Column& col, std::string& value) {
    // Integer and uuid operands are rewritten in place to their canonical text, so the same value
    // written differently compares equal; text and time operands pass through unchecked. Example:
    // "+007" becomes "7".
    if (col.kind == Kind::integer) {
        if (const auto v = parse_bigint(value)) {
            value = std::to_string(*v);
            return std::nullopt;
        }
    } else if (col.kind == Kind::uuid) {
        if (const auto v = parse_uuid(value)) {
            value = *v;
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // Reached only when parsing failed, so value still holds the operand as written.
    return rest_error(
        400, "22P02",
        std::string("invalid input syntax for type ") + col.type + ": \"" + value + "\"");
}

// Three-way compare. Integer text is parsed again, with 0 for anything unparsable; every other
// kind, time included, compares as raw bytes.
int compare(Kind kind, const std::string& a, const std::string& b) {
    if (kind == Kind::integer) {
        const long long x = parse_bigint(a).value_or(0), y = parse_bigint(b).value_or(0);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// SQL LIKE with PostgREST's "*" for "%", backslash escaping the next character.
bool like(const std::string& pattern, size_t p, const std::string& text, size_t t, bool fold) {
    while (p < pattern.size()) {
        const char c = pattern[p];
        // A wildcard tries every split point from t to the end and recurses on the rest of the
        // pattern. Example: "a*c" against "abbc" matches when the recursion resumes at index 3.
        if (c == '%' || c == '*') {
            for (size_t k = t; k <= text.size(); ++k)
                if (like(pattern, p + 1, text, k, fold)) return true;
            return false;
        }
        if (t >= text.size()) return false;
        if (c == '_') {
            // One character, not one byte: skip a whole UTF-8 sequence.
            ++t;
            while (t < text.size() && (static_cast<unsigned char>(text[t]) & 0xC0) == 0x80) ++t;
            ++p;
            continue;
        }
        char want = c;
        // A backslash makes the next pattern character literal; a backslash at the very end of the
        // pattern is compared as itself.
        if (c == '\\' && p + 1 < pattern.size()) want = pattern[++p];
        char have = text[t];
        // Folding is per byte with std::tolower, so ilike ignores case only for single-byte
        // characters.
        if (fold) {
            want = static_cast<char>(std::tolower(static_cast<unsigned char>(want)));
            have = static_cast<char>(std::tolower(static_cast<unsigned char>(have)));
        }
        if (want != have) return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

// A row with its computed column worked out at most once.
struct Row {
    const ScriptRow* row;
    // Filled the first time content_sha256 is requested, then reused by later filters, sorting and
    // output for the same row.
    mutable std::optional<std::string> sha;

    // Any column other than the five stored ones is served as sha256_hex of content.
    std::string text(const Column& col) const {
        const std::string name = col.name;
        if (name == "id") return std::to_string(row->id);
        if (name == "owner") return row->owner;
        if (name == "path") return row->path;
        if (name == "content") return row->content;
        if (name == "created_at") return row->created_at;
        if (!sha) sha = sha256_hex(row->content);
        return *sha;
    }
    // Only id becomes a JSON number; every other column, including the uuid and the timestamp, is
    // a JSON string.
    nlohmann::ordered_json value(const Column& col) const {
        if (col.kind == Kind::integer) return row->id;
        return text(col);
    }
};

struct Filter {
    const Column* column = nullptr;
    bool negate = false;
    std::string op;
    std::vector<std::string> operands;  // one, or the items of in.(...)

    // Evaluates the filter on one row; m != negate flips the outcome for "not." filters.
    bool holds(const Row& r) const {
        const std::string v = r.text(*column);
        bool m = false;
        if (op == "in") {
            m = std::any_of(operands.begin(), operands.end(),
                            [&](const std::string& o) { return compare(column->kind, v, o) == 0; });
        } else if (op == "is") {
            // Only null and not_null get this far, because read_script_files rejects the other is
            // values first. With no nullable column, is.null is always false and is.not_null
            // always true.
            m = operands[0] == "not_null";  // every column of the table is NOT NULL
        } else if (op == "like" || op == "ilike") {
            m = like(operands[0], 0, v, 0, op == "ilike");
        } else {
            const int c = compare(column->kind, v, operands[0]);
            m = op == "eq"    ? c == 0
                : op == "neq" ? c != 0
                : op == "gt"  ? c > 0
                : op == "gte" ? c >= 0
                : op == "lt"  ? c < 0
                              : c <= 0;
        }
        return m != negate;
    }
};

// The operators evaluated here; kKnownElsewhere lists PostgREST operators recognised only so they
// can get "not implemented" instead of a parse error.
const char* const kSupported[] = {"eq",  "neq",  "gt",    "gte", "lt",
                                  "lte", "like", "ilike", "in",  "is"};
const char* const kKnownElsewhere[] = {"match", "imatch", "fts", "plfts", "phfts",
                                       "wfts",  "cs",     "cd",  "ov",    "sl",
                                       "sr",    "nxr",    "nxl", "adj",   "isdistinct"};

bool one_of(const std::string& s, const char* const* first, const char* const* last) {
    return std::any_of(first, last, [&](const char* x) { return s == x; });
}

// The items of in.(...): comma-separated, each bare (no , ( ) or ", surrounding blanks
// dropped) or double-quoted with backslash escapes. `base` is where the list starts in the
// whole filter value, for the error's column.
std::optional<Reply> parse_list(const std::string& raw, size_t base,
                                std::vector<std::string>& items) {
    // raw is the whole filter value and base is the index of '(' in it, so error columns count
    // from the start of the value; for "in.(1,2)" base is 3.
    const std::string list = raw.substr(base);
    auto fail = [&](size_t at, const std::string& expecting) {
        return parse_error("filter", raw, base + at,
                           unexpected(list, at) + " expecting " + expecting);
    };
    if (list.empty() || list[0] != '(') return fail(0, "\"(\"");
    size_t i = 1;
    // "()" is an empty list with no items, so an in filter built from it matches no row unless
    // negated.
    if (i < list.size() && list[i] == ')') {
        if (i + 1 != list.size()) return fail(i + 1, "end of input");
        return std::nullopt;
    }
    for (;;) {
        while (i < list.size() && list[i] == ' ') ++i;
        std::string item;
        // A quoted item runs to the next unescaped '"' and may contain commas and parentheses; a
        // quote left open is an error at the end of the input.
        if (i < list.size() && list[i] == '"') {
            ++i;
            while (i < list.size() && list[i] != '"') {
                if (list[i] == '\\' && i + 1 < list.size()) ++i;
                item += list[i++];
            }
            if (i >= list.size()) return fail(i, "\"\\\"\"");
            ++i;
            while (i < list.size() && list[i] == ' ') ++i;
        } else {
            const size_t start = i;
            // A bare item stops at ',' or ')' and may not contain '(' or '"'; its blanks are
            // trimmed. Example: "(a, b)" gives the items "a" and "b".
            while (i < list.size() && list[i] != ',' && list[i] != ')') {
                if (list[i] == '(' || list[i] == '"') return fail(i, "\",\" or \")\"");
                ++i;
            }
            item = trim(list.substr(start, i - start));
        }
        items.push_back(std::move(item));
        if (i >= list.size()) return fail(i, "\",\" or \")\"");
        if (list[i] == ')') break;
        if (list[i] != ',') return fail(i, "\",\" or \")\"");
        ++i;
    }
    // Nothing may follow the closing ')'.
    if (i + 1 != list.size()) return fail(i + 1, "end of input");
    return std::nullopt;
}

// <column>=[not.]<op>.<value>
std::optional<Reply> parse_filter(const std::string& key, const std::string& raw, Filter& f,
                                  std::string& column_name) {
    // The key is used as the column name as it stands; whether that column exists is checked only
    // after all parsing.
    column_name = key;
    size_t pos = 0;
    if (raw.compare(0, 4, "not.") == 0) {
        f.negate = true;
        pos = 4;
    }
    // The operator runs to the next dot, so "not.eq.5" gives op "eq" and value "5", and the value
    // itself may contain dots.
    const size_t dot = raw.find('.', pos);
    f.op = raw.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    const std::string base_op = f.op.substr(0, f.op.find('('));
    const bool supported = one_of(f.op, std::begin(kSupported), std::end(kSupported));
    // Example: "eq(any).{1,2}" has a supported base with a modifier and "fts.word" uses a known
    // operator, so both get PGRST127; "foo.1" gets a parse error at the operator.
    if (!supported) {
        // Known to PostgREST (an operator we do not evaluate, or a modifier such as eq(any)).
        if (dot != std::string::npos &&
            (one_of(base_op, std::begin(kKnownElsewhere), std::end(kKnownElsewhere)) ||
             (base_op != f.op && one_of(base_op, std::begin(kSupported), std::end(kSupported)))))
            return not_implemented("the filter operator " + f.op);
        return parse_error("filter", raw, pos,
                           unexpected(raw, pos) + " expecting \"not\" or operator (eq, gt, ...)");
    }
    // A supported operator with no dot after it, such as "eq", fails at the end of the input.
    if (dot == std::string::npos)
        return parse_error("filter", raw, raw.size(), "unexpected end of input expecting \".\"");
    const std::string value = raw.substr(dot + 1);
    if (f.op == "in") return parse_list(raw, dot + 1, f.operands);
    if (f.op == "is") {
        // The is value is lower-cased and kept even for true, false and unknown; these are
        // rejected later with a type error, since no column is boolean.
        const std::string v = lower(value);
        if (v != "null" && v != "not_null" && v != "true" && v != "false" && v != "unknown")
            return parse_error("filter", raw, dot + 1,
                               unexpected(raw, dot + 1) +
                                   " expecting null or trilean value (unknown, true, false)");
        f.operands = {v};
        return std::nullopt;
    }
    f.operands = {value};
    return std::nullopt;
}

struct Order {
    const Column* column;
    bool desc;
};

struct Selected {
    std::string key;  // the alias, else the column's name
    const Column* column;
};

}  // namespace

Reply read_script_files(const std::multimap<std::string, std::string>& params,
                        const std::vector<ScriptRow>& rows, bool anon) {
    // Everything PostgREST reads before the database sees the query: parse errors first.
    std::vector<std::pair<std::string, std::string>> selects;  // (key, column name); "*" for all
    std::vector<std::pair<std::string, Filter>> filters;       // (column name, filter)
    std::vector<std::pair<std::string, bool>> orders;          // (column name, descending)
    std::optional<size_t> limit;
    size_t offset = 0;

    // Looks up a single value of a parameter; repeated select, order, limit or offset parameters
    // are not combined.
    const auto first = [&](const char* name) -> const std::string* {
        auto it = params.find(name);
        return it == params.end() ? nullptr : &it->second;
    };

    // Each comma-separated item is "*", a name or "alias:name"; embeddings and casts are refused
    // before the item's names are checked.
    if (const std::string* sel = first("select")) {
        size_t start = 0;
        for (;;) {
            const size_t comma = sel->find(',', start);
            const std::string item =
                sel->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (item.find('(') != std::string::npos) {
                const std::string rel = item.substr(0, item.find('('));
                return rest_error(
                    400, "PGRST200",
                    "Could not find a relationship between 'script_files' and '" + rel +
                        "' in the schema cache",
                    "Searched for a foreign key relationship between 'script_files' and '" + rel +
                        "' in the schema 'public', but no matches were found.");
            }
            if (item.find("::") != std::string::npos) return not_implemented("a cast in select");
            const size_t colon = item.find(':');
            const std::string alias = colon == std::string::npos ? "" : item.substr(0, colon);
            const std::string name = colon == std::string::npos ? item : item.substr(colon + 1);
            // "*" is valid only without an alias, so "x:*" falls through to the parse error.
            if (name == "*" && colon == std::string::npos) {
                selects.emplace_back("*", "*");
            } else if (identifier(name) && (colon == std::string::npos || identifier(alias))) {
                selects.emplace_back(alias.empty() ? name : alias, name);
            } else {
                // The error position scans letters, digits and '_' from the item's start and
                // points just past them.
                size_t at = start;
                while (at < sel->size() &&
                       (std::isalnum(static_cast<unsigned char>((*sel)[at])) || (*sel)[at] == '_'))
                    ++at;
                return parse_error(
                    "select parameter", *sel, at,
                    unexpected(*sel, at) + " expecting field name (* or [a..z0..9_$])");
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else {
        // With no select parameter, all stored columns are returned.
        selects.emplace_back("*", "*");
    }

    // Every other parameter is a filter. A key repeated several times adds one filter per value,
    // and all of them must hold.
    for (const auto& [key, value] : params) {
        if (key == "select" || key == "order" || key == "limit" || key == "offset" ||
            key == "on_conflict" || key == "columns")
            continue;
        if (key == "or" || key == "and" || key == "not.or" || key == "not.and")
            return not_implemented("the logical filter " + key);
        // A dotted key names an embedded resource, which this table never has.
        if (key.find('.') != std::string::npos) {
            const std::string rel = key.substr(0, key.find('.'));
            return rest_error(
                400, "PGRST108", "'" + rel + "' is not an embedded resource in this request",
                nullptr, "Verify that '" + rel + "' is included in the 'select' query parameter.");
        }
        Filter f;
        std::string column;
        if (auto error = parse_filter(key, value, f, column)) return *error;
        filters.emplace_back(column, std::move(f));
    }

    // Each item is column[.asc|.desc][.nullsfirst|.nullslast]. The nulls options are accepted but
    // change nothing, since no column is nullable.
    if (const std::string* order = first("order")) {
        size_t start = 0;
        for (;;) {
            const size_t comma = order->find(',', start);
            const std::string item = order->substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            std::vector<std::string> parts;
            for (size_t s = 0;;) {
                const size_t d = item.find('.', s);
                parts.push_back(item.substr(s, d == std::string::npos ? std::string::npos : d - s));
                if (d == std::string::npos) break;
                s = d + 1;
            }
            // at tracks the end of the accepted parts, so the error can point at the first
            // rejected one.
            bool desc = false, ok = identifier(parts[0]) && parts.size() <= 3;
            size_t at = start + parts[0].size();
            // Example: "path.desc.nullslast" is accepted and sets desc, while
            // "path.nullsfirst.desc" fails because nullsfirst is not the last part.
            for (size_t i = 1; ok && i < parts.size(); ++i) {
                const std::string& p = parts[i];
                const bool direction = p == "asc" || p == "desc";
                const bool nulls = p == "nullsfirst" || p == "nullslast";
                // asc/desc first, then nullsfirst/nullslast, each at most once
                ok = (direction && i == 1) || (nulls && (i == parts.size() - 1) &&
                                               (i == 1 || parts[1] == "asc" || parts[1] == "desc"));
                if (ok) {
                    desc = desc || p == "desc";
                    at += 1 + p.size();
                }
            }
            if (!ok)
                return parse_error(
                    "order", *order, at + 1 > order->size() ? order->size() : at + 1,
                    unexpected(*order, at + 1) +
                        " expecting \"asc\", \"desc\", \"nullsfirst\" or \"nullslast\"");
            // Order column names are checked against the table only after all parsing.
            orders.emplace_back(parts[0], desc);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }

    for (const char* name : {"limit", "offset"}) {
        const std::string* text = first(name);
        if (!text) continue;
        // Only plain digits are accepted, so "-1" and " 5" are syntax errors; a number too large
        // for size_t becomes SIZE_MAX instead of failing.
        const bool digits =
            !text->empty() && std::all_of(text->begin(), text->end(),
                                          [](unsigned char c) { return std::isdigit(c); });
        size_t n = 0;
        if (digits) {
            auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
            if (ec != std::errc()) n = SIZE_MAX;
        }
        if (!digits) {
            size_t at = 0;
            while (at < text->size() && std::isdigit(static_cast<unsigned char>((*text)[at]))) ++at;
            return parse_error(std::string(name) + " parameter", *text, at,
                               unexpected(*text, at) + " expecting digit");
        }
        if (std::string(name) == "limit")
            limit = n;
        else
            offset = n;
    }

    // What the database finds while planning: unknown columns, values its types cannot read.
    std::vector<Selected> columns;
    // "*" expands to the stored columns in table order under their own names; a computed column
    // appears only when named, possibly under an alias.
    for (const auto& [key, name] : selects) {
        if (name == "*") {
            for (const Column& c : kColumns)
                if (!c.computed) columns.push_back({c.name, &c});
            continue;
        }
        const Column* c = find_column(name);
        if (!c) return no_column(name);
        columns.push_back({key, c});
    }
    for (auto& [name, f] : filters) {
        f.column = find_column(name);
        if (!f.column) return no_column(name);
        // like and ilike apply only to text columns; on any other column the reply mimics
        // PostgreSQL's missing-operator error.
        if ((f.op == "like" || f.op == "ilike") && f.column->kind != Kind::text)
            return rest_error(404, "42883",
                              std::string("operator does not exist: ") + f.column->type +
                                  (f.op == "like" ? " ~~ " : " ~~* ") + "unknown",
                              nullptr,
                              "No operator matches the given name and argument types. You might "
                              "need to add explicit type casts.");
        // is.true, is.false and is.unknown pass parsing but fail here, since no column is boolean.
        if (f.op == "is" && f.operands[0] != "null" && f.operands[0] != "not_null") {
            std::string what = f.operands[0];
            std::transform(what.begin(), what.end(), what.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            return rest_error(
                400, "42804",
                "argument of IS " + what + " must be type boolean, not type " + f.column->type);
        }
        // Operands of comparison and in filters are checked and made canonical for the column
        // type, so a bad integer or uuid gives 22P02.
        if (f.op != "is" && f.op != "like" && f.op != "ilike")
            for (std::string& operand : f.operands)
                if (auto error = normalise(*f.column, operand)) return *error;
    }
    std::vector<Order> order_by;
    for (const auto& [name, desc] : orders) {
        const Column* c = find_column(name);
        if (!c) return no_column(name);
        order_by.push_back({c, desc});
    }

    // The table grants the anon role nothing (see supabase/migrations).
    if (anon) return rest_error(401, "42501", "permission denied for table script_files");

    std::vector<Row> kept;
    for (const ScriptRow& r : rows) {
        // Each row is wrapped once, so a SHA-256 cached while filtering is reused by sorting and
        // output.
        Row row{&r, std::nullopt};
        if (std::all_of(filters.begin(), filters.end(),
                        [&](const auto& f) { return f.second.holds(row); }))
            kept.push_back(std::move(row));
    }
    // stable_sort keeps input order among ties. Keys are compared in the order given, and each is
    // reversed when it is descending.
    if (!order_by.empty())
        std::stable_sort(kept.begin(), kept.end(), [&](const Row& a, const Row& b) {
            for (const Order& o : order_by) {
                const int c = compare(o.column->kind, a.text(*o.column), b.text(*o.column));
                if (c != 0) return o.desc ? c > 0 : c < 0;
            }
            return false;
        });
    // Example: with 10 kept rows, offset=8 and limit=5, from is 8 and to is min(10, 13) = 10, so
    // rows 8 and 9 are returned. Capping limit at the row count keeps from + limit from
    // overflowing when limit is SIZE_MAX.
    const size_t from = std::min(offset, kept.size());
    const size_t to =
        limit ? std::min(kept.size(), from + std::min(*limit, kept.size())) : kept.size();

    // ordered_json keeps each object's keys in select order instead of sorting them.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (size_t i = from; i < to; ++i) {
        nlohmann::ordered_json row = nlohmann::ordered_json::object();
        for (const Selected& s : columns) row[s.key] = kept[i].value(*s.column);
        out.push_back(std::move(row));
    }
    Reply reply;
    reply.status = 200;
    // The replace error handler substitutes invalid UTF-8 in stored values instead of throwing
    // during the dump.
    reply.raw = out.dump(-1, ' ', false, json::error_handler_t::replace);
    reply.headers.emplace_back(
        "Content-Range",
        to > from ? std::to_string(from) + "-" + std::to_string(to - 1) + "/*" : "*/*");
    return reply;
}

}  // namespace devserver
