/*
 * Turns libpq's answers into the program's own texts and typed values, and builds the SQL text
 * that surrounds the program's own statements; it opens no connection and waits for nothing. Error
 * fields become one message through server_error_text, and most other failures pass through
 * query_failed, so they share one prefix that own_lock_wait_failure can take off again. For a
 * framed statement, own_scope_kind picks the frame, own_scope_begin opens it, and own_scope_end
 * needs the same kind and work to close it. StatementFold keeps state between results and must see
 * them in arrival order. PgRows checks position, type and NULL before each typed read touches a
 * value.
 */
#include "postgres.hpp"

#include <algorithm>
#include <charconv>

namespace sondrel {

using namespace pg_type;

namespace {

// Keeps the text up to the first newline, then drops blanks and carriage returns at its end;
// leading blanks stay. "refused \r\nnext" gives "refused". The result is a view into the argument
// and lives no longer than its text.
std::string_view trim_line(std::string_view s) {
    auto end = s.find('\n');
    if (end != std::string_view::npos) s = s.substr(0, end);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Failure texts

Err connection_failed(std::string_view text) {
    return Err{"Connection failed: " + std::string(text)};
}

// The prefix must stay the shared constant: own_lock_wait_failure recognises and removes exactly
// this text before it wraps the reason anew.
Err query_failed(std::string_view text) {
    return Err{std::string(kQueryFailed) + std::string(text)};
}

Err connection_not_found(std::string_view id) {
    return Err{"Connection not found: " + std::string(id)};
}

// Fields may be null, so each is tested before it is appended. Without a severity or a primary
// message the result is the bare "db error", and detail, hint and position are dropped too.
std::string server_error_text(const ServerErrorFields& f, std::string_view sql) {
    const char* severity = f.severity_nonlocalized ? f.severity_nonlocalized : f.severity;
    if (!severity || !f.primary) return std::string(client_text::kDbError);
    std::string text = std::string(client_text::kDbError) + ": " + severity + ": " + f.primary;
    // The lines follow psql's order: where, then the detail, then the hint.
    if (f.position) {
        // The position arrives as decimal text. It counts only if all of it parses as a number;
        // otherwise the message simply goes without its LINE part, and detail and hint still
        // follow.
        std::size_t position = 0;
        const std::string_view digits(f.position);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
        if (ec == std::errc{} && end == digits.data() + digits.size()) {
            // With the default empty `sql` this yields nothing, so callers that have no statement
            // text get the message without a location.
            if (auto where = error_position_lines(sql, position); !where.empty()) text += "\n" + where;
        }
    }
    if (f.detail) text += std::string("\nDETAIL: ") + f.detail;
    if (f.hint) text += std::string("\nHINT: ") + f.hint;
    return text;
}

// The pointers are borrowed from `res` and become invalid when it is cleared, so the fields must
// be used or copied before then.
ServerErrorFields server_error_fields(const PGresult* res) {
    return {
        .severity_nonlocalized = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED),
        .severity = PQresultErrorField(res, PG_DIAG_SEVERITY),
        .primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY),
        .detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL),
        .hint = PQresultErrorField(res, PG_DIAG_MESSAGE_HINT),
        .position = PQresultErrorField(res, PG_DIAG_STATEMENT_POSITION),
    };
}

std::string server_error_text(const PGresult* res, std::string_view sql) {
    return server_error_text(server_error_fields(res), sql);
}

// Works in three steps: turn the character position into a byte offset, find the line that holds
// it, then cut that line into cells so the caret can be placed by character. The result has no
// newline at its end.
std::string error_position_lines(std::string_view sql, std::size_t position) {
    // A one-line statement needs no telling where: its message stays as it always was.
    const auto last = sql.find_last_not_of(" \t\r\n");
    // `last` is itself no line break, so looking only before it is enough. "SELECT x\n" counts as
    // one line, while "\nSELECT x" counts as two because leading breaks are kept.
    if (last == std::string_view::npos || sql.substr(0, last).find_first_of("\r\n") == std::string_view::npos)
        return {};
    if (position == 0) return {};
    // The server counts characters (the session speaks UTF-8), not bytes; one past the end is the end.
    std::size_t at = sql.size(), chars = 0;
    // UTF-8 continuation bytes have the bit pattern 10xxxxxx and are not counted. In "é=x"
    // position 2 is the "=", which is byte offset 2 because "é" takes two bytes.
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if ((static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80 && ++chars == position) {
            at = i;
            break;
        }
    }
    // When the loop finds nothing, `chars` holds the total. For the three characters of "a\nb",
    // position 4 is accepted as the end and position 5 gives an empty result.
    if (at == sql.size() && position != chars + 1) return {};

    std::size_t line = 1, line_start = 0;
    // A carriage return followed by a newline counts once, at the newline; one standing alone is a
    // break of its own. Only breaks before `at` count, so a position on a line break belongs to
    // the line it ends.
    for (std::size_t i = 0; i < at; ++i) {
        const bool lone_cr = sql[i] == '\r' && (i + 1 == sql.size() || sql[i + 1] != '\n');
        if (sql[i] == '\n' || lone_cr) {
            ++line;
            line_start = i + 1;
        }
    }
    auto line_end = sql.find_first_of("\r\n", line_start);
    if (line_end == std::string_view::npos) line_end = sql.size();

    // One cell per character, a tab shown as one blank, so the caret lines up in a fixed-width font.
    std::vector<std::string_view> cells;
    std::size_t cursor = 0;
    for (std::size_t i = line_start; i < line_end;) {
        std::size_t next = i + 1;
        while (next < line_end && (static_cast<unsigned char>(sql[next]) & 0xC0) == 0x80) ++next;
        // Ends as the number of cells that start before `at`, which is the caret's column from 0.
        // For a position at the end of the line it is one past the last cell.
        if (i < at) cursor = cells.size() + 1;
        cells.push_back(sql[i] == '\t' ? std::string_view(" ") : sql.substr(i, next - i));
        i = next;
    }

    // A long line is cut to a window around the position, as psql does, keeping some room after it.
    constexpr std::size_t kWidth = 60, kRoomAfter = 10;
    // The window is the half-open range from `begin` to `end`, counted in cells rather than bytes,
    // so a multi-byte character is never split.
    std::size_t begin = 0, end = cells.size();
    if (cells.size() > kWidth) {
        if (cursor + kRoomAfter <= kWidth) {
            end = kWidth;
        } else {
            // With 200 cells, a cursor at 80 gives end 90 and begin 30; a cursor at 198 gives end
            // 200 and begin 140. This branch needs more than 60 cells and a cursor above 50, so
            // `end` is above 60 and the subtraction cannot wrap.
            end = std::min(cells.size(), cursor + kRoomAfter);
            begin = end - kWidth;
        }
    }
    std::string shown = "LINE " + std::to_string(line) + ": " + (begin > 0 ? "..." : "");
    const std::size_t caret = shown.size() + (cursor - begin);
    for (std::size_t i = begin; i < end; ++i) shown += cells[i];
    if (end < cells.size()) shown += "...";
    return shown + "\n" + std::string(caret, ' ') + "^";
}

namespace {

/// libpq's own cause of a failed connect: each attempt's reason without its "connection to server …
/// failed: " lead, the hint lines below it ("\tIs the server running …") left out, repeats dropped.
std::string connect_cause(std::string_view msg) {
    // Views into `msg`, compared after trimming, so two addresses that both fail with "Connection
    // refused" are reported once. Different reasons are joined with "; " in the order they came.
    std::vector<std::string_view> causes;
    while (!msg.empty()) {
        const auto nl = msg.find('\n');
        std::string_view line = msg.substr(0, nl);
        msg = nl == std::string_view::npos ? std::string_view{} : msg.substr(nl + 1);
        if (line.empty() || line.front() == '\t') continue;
        if (line.starts_with("connection to server ")) {
            constexpr std::string_view kFailed = " failed: ";
            // Only lines with the known lead are shortened; a line without " failed: " is kept
            // whole, so no reason is lost.
            if (auto at = line.find(kFailed); at != std::string_view::npos)
                line.remove_prefix(at + kFailed.size());
        }
        line = trim_line(line);
        if (!line.empty() && std::ranges::find(causes, line) == causes.end()) causes.push_back(line);
    }
    std::string out;
    for (auto cause : causes) {
        if (!out.empty()) out += "; ";
        out += cause;
    }
    return out;
}

// The tests are case-sensitive substring matches and the first hit wins, so their order is part of
// the result. A message that names both SSL and a closed connection is reported as a TLS failure,
// and a missing password is a configuration matter before it is an authentication one.
std::string_view connect_kind(std::string_view msg) {
    if (contains(msg, "SSL") || contains(msg, "certificate")) return client_text::kTls;
    if (contains(msg, "no password supplied")) return client_text::kInvalidConfiguration;
    if (contains(msg, "SCRAM") || contains(msg, "authentication")) return client_text::kAuthentication;
    if (contains(msg, "invalid port number") || contains(msg, "Connection refused") ||
        contains(msg, "could not connect") || contains(msg, "could not translate") ||
        contains(msg, "unreachable") || contains(msg, "No route") || contains(msg, "timed out") ||
        contains(msg, "Cannot assign requested address")) {
        return client_text::kConnect;
    }
    if (contains(msg, "server closed the connection")) return client_text::kClosed;
    if (contains(msg, "invalid") && contains(msg, "option")) return client_text::kInvalidConfiguration;
    // A message that matches nothing above still gets a general text; classify_connect_error then
    // appends the cause, so the detail is not lost.
    return client_text::kCommunication;
}

}  // namespace

std::string classify_connect_error(std::string_view msg) {
    // A server's refusal keeps its severity and primary message ("FATAL:  password ...").
    for (std::string_view severity : {"FATAL", "PANIC", "ERROR"}) {
        // libpq puts two blanks after the severity, and the marker relies on that; the output has
        // one. "FATAL:  no such role" becomes "db error: FATAL: no such role". Severities are
        // tried in list order, so a FATAL anywhere in the message wins over an earlier ERROR.
        std::string marker = std::string(severity) + ":  ";
        if (auto at = msg.find(marker); at != std::string_view::npos) {
            auto primary = trim_line(msg.substr(at + marker.size()));
            return std::string(client_text::kDbError) + ": " + std::string(severity) + ": " +
                   std::string(primary);
        }
    }
    std::string text(connect_kind(msg));
    // If the message holds no usable line, the kind stands alone without a trailing colon.
    if (auto cause = connect_cause(msg); !cause.empty()) text += ": " + cause;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Identifiers

std::string quote_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// ---------------------------------------------------------------------------------------------
// The frame of the program's own statements

namespace {
// A user's savepoint of the same name is shadowed, not touched: ROLLBACK TO and RELEASE find the latest.
constexpr std::string_view kOwnSavepoint = "sondrel_own";
}  // namespace

// A failed block accepts nothing but its own ending or a rollback, so opening a savepoint there
// would only produce another error. Busy and unknown sessions get no frame either.
OwnScopeKind own_scope_kind(PGTransactionStatusType status) {
    switch (status) {
        case PQTRANS_IDLE:
            // A write of its own needs no transaction, but the bound on its lock waits does.
            return OwnScopeKind::own_transaction;
        case PQTRANS_INTRANS:
            return OwnScopeKind::savepoint;
        default:
            return OwnScopeKind::plain;
    }
}

namespace {
// The old value is listed before the call that changes it, so the row's first column holds what
// was in force. The final `true` limits the new value to the current transaction.
std::string lock_timeout_statement(std::string_view value, bool read_before) {
    return std::string("SELECT ") + (read_before ? "pg_catalog.current_setting('lock_timeout'), " : "") +
           "pg_catalog.set_config('lock_timeout', " + escape_literal(value) + ", true)";
}
}  // namespace

// The order of the parts matters: BEGIN or SAVEPOINT comes first, because transaction-local
// settings have no lasting effect outside a block, and the lock_timeout query comes last, so its
// row is the last result.
std::string own_scope_begin(OwnScopeKind kind, OwnWork work, const std::string& settings) {
    std::string opening;
    switch (kind) {
        case OwnScopeKind::own_transaction:
            opening = "BEGIN";
            break;
        case OwnScopeKind::savepoint:
            opening = "SAVEPOINT " + std::string(kOwnSavepoint);
            break;
        case OwnScopeKind::plain:
            return {};
    }
    // Only a read gets the recorded settings; a write keeps those the user has in force.
    if (work == OwnWork::read && !settings.empty()) opening += "; " + settings;
    return opening + "; " + lock_timeout_statement(std::to_string(kOwnLockWaitSeconds) + "s", true);
}

// `kind` and `work` must be the values given to own_scope_begin, or the closing statements would
// not match what was opened. For a plain scope the result is empty and there is nothing to send.
std::string own_scope_end(OwnScopeKind kind, OwnWork work, bool succeeded, const std::string& lock_timeout) {
    const std::string savepoint(kOwnSavepoint);
    switch (kind) {
        case OwnScopeKind::own_transaction:
            return succeeded ? "COMMIT" : "ROLLBACK";
        case OwnScopeKind::savepoint:
            // Settings made inside a savepoint outlive its release: a read's are undone by rolling back,
            // a write's bound on lock waits is put back by hand, as the user's transaction had it.
            if (work == OwnWork::write && succeeded) {
                // An empty `lock_timeout` falls back to "0", which PostgreSQL takes as no limit.
                // The restoring query does not read the old value again, as that would be the
                // program's own 5 seconds.
                return lock_timeout_statement(lock_timeout.empty() ? "0" : lock_timeout, false) +
                       "; RELEASE SAVEPOINT " + savepoint;
            }
            // ROLLBACK TO leaves the savepoint itself in place, so it is released afterwards;
            // otherwise it would remain in the user's transaction. Rolling back also brings the
            // block out of the failed state after an error.
            return "ROLLBACK TO SAVEPOINT " + savepoint + "; RELEASE SAVEPOINT " + savepoint;
        case OwnScopeKind::plain:
            break;
    }
    return {};
}

// Looks at the SQLSTATE rather than the message, whose wording depends on the server's language.
// The SQLSTATE stays in the returned failure, so callers can still test it.
Err own_lock_wait_failure(Err failure, OwnWork work) {
    if (failure.sqlstate != kLockNotAvailable) return failure;
    std::string_view reason = failure.text;
    // Without this the prefix would appear twice, since query_failed adds it again below. `reason`
    // points into failure.text, which is replaced only after the new text has been built
    // completely.
    if (reason.starts_with(kQueryFailed)) reason.remove_prefix(kQueryFailed.size());
    failure.text = query_failed("a lock held by another session kept this from " +
                                std::string(work == OwnWork::read ? "reading" : "writing") + " (waited " +
                                std::to_string(kOwnLockWaitSeconds) + " s): " + std::string(reason))
                       .text;
    return failure;
}

std::optional<std::string> transaction_status_name(PGTransactionStatusType status) {
    switch (status) {
        case PQTRANS_IDLE:
            return "idle";
        case PQTRANS_INTRANS:
            return "inTransaction";
        case PQTRANS_INERROR:
            return "failed";
        // Busy with a statement, or gone: the block it stands in cannot be read now.
        case PQTRANS_ACTIVE:
        case PQTRANS_UNKNOWN:
            break;
    }
    return std::nullopt;
}

// Gives one row: column 0 is the version and column i + 1 is the setting kOwnSettings[i]. Changing
// that array's order changes the columns as well.
std::string opening_statement() {
    std::string sql = "SELECT pg_catalog.version()";
    for (auto name : kOwnSettings) sql += ", pg_catalog.current_setting(" + escape_literal(name) + ")";
    return sql;
}

std::string own_settings_statement(const std::vector<std::string>& values) {
    std::string sql = "SELECT ";
    // Values are matched to names by index alone, so they must come in the order opening_statement
    // reads them. Surplus values are ignored, and with fewer values only the leading settings are
    // set.
    for (std::size_t i = 0; i < values.size() && i < std::size(kOwnSettings); ++i) {
        if (i) sql += ", ";
        sql += "pg_catalog.set_config(" + escape_literal(kOwnSettings[i]) + ", " + escape_literal(values[i]) +
               ", true)";
    }
    return sql;
}

// In the E form a backslash is always an escape character, so both it and the quote are doubled.
// The text a'b\c becomes E'a''b\\c'.
std::string escape_literal(std::string_view text) {
    std::string out = "E'";
    for (char c : text) {
        if (c == '\\' || c == '\'') out += c;
        out += c;
    }
    out += '\'';
    return out;
}

// ---------------------------------------------------------------------------------------------
// Array literals

std::optional<std::vector<std::optional<std::string>>> parse_text_array(std::string_view s) {
    // Optional dimension decoration ("[0:1]={...}") precedes the braces.
    if (auto eq = s.find('='); !s.empty() && s.front() == '[' && eq != std::string_view::npos)
        s.remove_prefix(eq + 1);
    // Text without the outer braces is refused here, which also guarantees that the indexes below
    // are valid.
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return std::nullopt;
    std::vector<std::optional<std::string>> out;
    // `end` is the index of the closing brace, and the scans below stop there. "{}" has to be
    // caught first, or it would yield one empty element instead of an empty list.
    size_t i = 1, end = s.size() - 1;
    if (i == end) return out;
    while (i <= end) {
        std::string item;
        bool quoted = false;
        if (s[i] == '"') {
            quoted = true;
            ++i;
            while (i < end && s[i] != '"') {
                // A backslash is dropped and the character after it taken literally, so an escaped
                // quote does not end the element.
                if (s[i] == '\\' && i + 1 < end) ++i;
                item.push_back(s[i++]);
            }
            // Reaching the closing brace inside quotes means the quote was never closed, as in
            // {"a}.
            if (i >= end) return std::nullopt;
            ++i;  // closing quote
        } else {
            while (i < end && s[i] != ',') {
                if (s[i] == '{') return std::nullopt;  // nested arrays are not lists of text
                if (s[i] == '\\' && i + 1 < end) ++i;
                item.push_back(s[i++]);
            }
        }
        // Only the bare word is SQL NULL; the quoted "NULL" is a four-letter text. The `quoted`
        // flag is what keeps the two apart.
        if (!quoted && item == "NULL") {
            out.emplace_back(std::nullopt);
        } else {
            out.emplace_back(std::move(item));
        }
        if (i == end) break;
        // After a quoted element only a comma or the closing brace may follow, so {"a"b} is
        // refused.
        if (s[i] != ',') return std::nullopt;
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Parameters

Result<EncodedParams> EncodedParams::encode(const std::string& sql, const std::vector<Param>& params,
                                            std::vector<Oid> types) {
    // libpq sends texts up to their first byte 0: a cut statement or value would do something else.
    if (sql.find('\0') != std::string::npos) return query_failed("error encoding message to server");
    EncodedParams out;
    // Each slot starts as null and stays so for a parameter that holds neither an integer nor a
    // text, which libpq sends as SQL NULL.
    out.values_.assign(params.size(), nullptr);
    out.integer_.assign(params.size(), false);
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
            // Each text has its own allocation because a short std::string may keep its characters
            // inside the object: if `decimals_` held the strings directly, its growth would move
            // them and leave earlier pointers in `values_` dangling.
            out.decimals_.push_back(std::make_unique<std::string>(std::to_string(*n)));
            out.values_[i] = out.decimals_.back()->c_str();
            out.integer_[i] = true;
        } else if (const auto* s = std::get_if<std::string>(&params[i])) {
            if (s->find('\0') != std::string::npos) {
                // The number in the message counts from 0, so the first parameter is "parameter
                // 0".
                return query_failed("error serializing parameter " + std::to_string(i));
            }
            // Borrowed, not copied: the caller's `params` must stay alive and unchanged until the
            // statement has been sent.
            out.values_[i] = s->c_str();
        }
    }
    // Makes the list exactly as long as the values, since libpq reads one type per parameter;
    // surplus types are cut off.
    types.resize(params.size(), 0);
    out.types_ = std::move(types);
    return out;
}

bool EncodedParams::has_integer() const {
    return std::ranges::find(integer_, true) != integer_.end();
}

// The count is compared first, which also keeps `inferred[i]` in range below. An integer bound to
// an int4 placeholder is refused just like one bound to a text placeholder; texts and NULLs are
// left for the server to judge.
std::optional<Err> EncodedParams::check_described(const std::vector<Oid>& inferred) const {
    if (inferred.size() != values_.size()) {
        return query_failed("expected " + std::to_string(inferred.size()) + " parameters but got " +
                            std::to_string(count()));
    }
    for (std::size_t i = 0; i < integer_.size(); ++i) {
        if (integer_[i] && inferred[i] != kInt8) {
            return query_failed("error serializing parameter " + std::to_string(i));
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// A statement's results

StatementFold::Step StatementFold::add(ExecStatusType status, std::string_view command_tuples,
                                       std::string_view server_error, std::string_view sqlstate) {
    Step step;
    switch (status) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            // After a failure the step stays all false: the caller reads on through the remaining
            // results but hands out nothing more.
            if (failure_) break;
            step.deliver = true;
            // True just once per fold, for the first delivered result, whether or not it has rows.
            step.describe = !described_;
            described_ = true;
            // A single-row result is only part of a row set; its completion comes later as a
            // result of its own and carries the count.
            if (status != PGRES_SINGLE_TUPLE) {
                // Empty command tuples, as after CREATE TABLE, leave 0. Each completion overwrites
                // the count, so an INSERT of 3 rows followed by CREATE TABLE ends with 0.
                std::uint64_t v = 0;
                std::from_chars(command_tuples.data(), command_tuples.data() + command_tuples.size(), v);
                affected_ = v;
                step.keep = status == PGRES_TUPLES_OK;
            }
            break;
        case PGRES_FATAL_ERROR:
            // Later errors are ignored, as the first one is the cause. Text and SQLSTATE are
            // copied, because the views need only live for this call.
            if (!failure_) {
                failure_ = std::string(server_error);
                sqlstate_ = sqlstate;
            }
            break;
        case PGRES_COPY_IN:
        case PGRES_COPY_OUT:
        case PGRES_COPY_BOTH:
            if (!failure_) failure_ = std::string(client_text::kCopyWithClient);
            // Set even when a failure is already recorded: the connection stays in COPY mode until
            // the caller ends it, and no further results could be read.
            step.leave_copy = true;
            break;
        default:
            if (!failure_) failure_ = std::string(client_text::kUnexpectedMessage);
            break;
    }
    return step;
}

// A failure takes precedence over any count gathered before it. The SQLSTATE is empty for the COPY
// and unexpected-result failures, which do not come from a server error.
Result<std::uint64_t> StatementFold::outcome() const {
    if (!failure_) return affected_;
    auto failure = query_failed(*failure_);
    failure.sqlstate = sqlstate_;
    return failure;
}

std::optional<std::uint64_t> rows_changed(ExecStatusType status, std::string_view command_status,
                                          std::string_view command_tuples) {
    // The tag's first word: "INSERT 0 3" gives INSERT, and a tag without a blank is taken whole.
    const std::string_view verb = command_status.substr(0, command_status.find(' '));
    // A SELECT tag with PGRES_COMMAND_OK means that the rows went into a table rather than to the
    // client; with PGRES_TUPLES_OK it is an ordinary query and is not counted.
    const bool writes = verb == "INSERT" || verb == "UPDATE" || verb == "DELETE" || verb == "MERGE" ||
                        verb == "COPY" || (verb == "SELECT" && status == PGRES_COMMAND_OK);
    if (!writes || command_tuples.empty()) return std::nullopt;
    std::uint64_t count = 0;
    const auto [end, ec] =
        std::from_chars(command_tuples.data(), command_tuples.data() + command_tuples.size(), count);
    // Text that is not entirely a number, or one too large for 64 bits, gives no count rather than
    // a partial one.
    if (ec != std::errc{} || end != command_tuples.data() + command_tuples.size()) return std::nullopt;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Typed reads

namespace {
Err undecodable_column(int col) {
    return query_failed("error deserializing column " + std::to_string(col));
}
}  // namespace

// Position comes first, because type and NULL can only be asked for a cell that exists; an empty
// PgRows fails here as well. A wrong type and a forbidden NULL give the same failure. The type is
// compared even for a NULL cell, so a mismatch shows up whatever the data.
std::optional<Err> PgRows::check(int row, int col, std::initializer_list<Oid> types, bool nullable) const {
    if (!res_ || col < 0 || col >= columns() || row < 0 || row >= size()) {
        return query_failed("invalid column `" + std::to_string(col) + "`");
    }
    Oid type = PQftype(res_.get(), col);
    bool type_ok = std::find(types.begin(), types.end(), type) != types.end();
    if (!type_ok || (!nullable && is_null(row, col))) {
        return undecodable_column(col);
    }
    return std::nullopt;
}

Result<std::string> PgRows::text(int row, int col) const {
    if (auto e = check(row, col, {kText, kVarchar, kName, kBpchar, kUnknown}, false)) return *e;
    return std::string(PQgetvalue(res_.get(), row, col), PQgetlength(res_.get(), row, col));
}

Result<std::optional<std::string>> PgRows::optional_text(int row, int col) const {
    if (auto e = check(row, col, {kText, kVarchar, kName, kBpchar, kUnknown}, true)) return *e;
    // libpq returns an empty string for a NULL cell, so without this test NULL and an empty text
    // would look the same.
    if (is_null(row, col)) return std::optional<std::string>{};
    return std::optional<std::string>{
        std::string(PQgetvalue(res_.get(), row, col), PQgetlength(res_.get(), row, col))};
}

namespace {
// Expects the value in text format and requires all of it to be a number that fits `Int`; overflow
// or leftover characters become the column's failure.
template <class Int>
Result<Int> parse_int(const PGresult* res, int row, int col) {
    std::string_view s(PQgetvalue(res, row, col), PQgetlength(res, row, col));
    Int v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) {
        return undecodable_column(col);
    }
    return v;
}
}  // namespace

// The column must be exactly int8: nothing is widened, so an int4 column is refused here and has
// to be read with i32 or cast in the query. The two reads below are just as strict.
Result<std::int64_t> PgRows::i64(int row, int col) const {
    if (auto e = check(row, col, {kInt8}, false)) return *e;
    return parse_int<std::int64_t>(res_.get(), row, col);
}

Result<std::int32_t> PgRows::i32(int row, int col) const {
    if (auto e = check(row, col, {kInt4}, false)) return *e;
    return parse_int<std::int32_t>(res_.get(), row, col);
}

Result<std::int16_t> PgRows::i16(int row, int col) const {
    if (auto e = check(row, col, {kInt2}, false)) return *e;
    return parse_int<std::int16_t>(res_.get(), row, col);
}

Result<bool> PgRows::boolean(int row, int col) const {
    if (auto e = check(row, col, {kBool}, false)) return *e;
    // The text format writes a boolean as "t" or "f"; NULL was already refused by the check.
    return PQgetvalue(res_.get(), row, col)[0] == 't';
}

Result<std::vector<std::string>> PgRows::text_array(int row, int col) const {
    if (auto e = check(row, col, {kTextArray, kNameArray, kVarcharArray, kBpcharArray}, false)) return *e;
    auto parsed =
        parse_text_array({PQgetvalue(res_.get(), row, col), size_t(PQgetlength(res_.get(), row, col))});
    if (!parsed) return undecodable_column(col);
    std::vector<std::string> out;
    out.reserve(parsed->size());
    for (auto& e : *parsed) {
        // One NULL element fails the whole read, so the caller never gets a list with elements
        // silently missing; names_without_nulls is the variant that skips them.
        if (!e) return undecodable_column(col);
        out.push_back(std::move(*e));
    }
    return out;
}

// Because elements are left out, an index in the result need not match the index in the server's
// array. A NULL array is still refused, as is text that parse_text_array does not accept.
Result<std::vector<std::string>> PgRows::names_without_nulls(int row, int col) const {
    if (auto e = check(row, col, {kNameArray, kTextArray}, false)) return *std::move(e);
    auto parsed =
        parse_text_array({PQgetvalue(res_.get(), row, col), std::size_t(PQgetlength(res_.get(), row, col))});
    if (!parsed) return undecodable_column(col);
    std::vector<std::string> out;
    for (auto& element : *parsed) {
        if (element) out.push_back(std::move(*element));
    }
    return out;
}

}  // namespace sondrel
