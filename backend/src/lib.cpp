#include "lib.hpp"

#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <utility>

#include <malloc.h>

#include "answers.hpp"
#include "args.hpp"
#include "commands.hpp"
#include "credentials.hpp"
#include "json_writer.hpp"

namespace sondrel {

namespace {

// Command groups of the host itself and of its two plug-ins; the page is granted none of them.
constexpr std::array<std::string_view, 11> kGuardedGroups = {
    "core:path",      "core:event", "core:window", "core:webview",  "core:app",      "core:image",
    "core:resources", "core:menu",  "core:tray",   "plugin:opener", "plugin:updater"};

/// Answers from this size on give their memory back once written.
constexpr std::size_t kLargeAnswer = 16 << 20;

std::string json_string(std::string_view text) {
    std::string out;
    write_json_string(out, text);
    return out;
}

Answer reject(std::string_view text) {
    return {false, json_string(text)};
}

template <class R>
Answer answer(Result<R> result) {
    if (!result.ok()) return {false, rejection_json(result.err())};
    return {true, to_json(result.value())};
}

// NOLINTBEGIN(bugprone-macro-parentheses): `var` names the variable the macro declares
// Decodes one argument into `var`, or answers the call with the decoder's rejection.
#define SONDREL_ARG(var, expr) \
    auto var = (expr);         \
    if (!var.ok()) co_return reject(var.error());
// NOLINTEND(bugprone-macro-parentheses)

// Each command's frame: decode its arguments in the order listed (the first failure answers), run, answer.

asio::awaitable<Answer> run_connect(StatePtr state, const Args& args) {
    SONDREL_ARG(request, arg_connect_request(args, "request"));
    co_return answer(co_await db_connect(state, std::move(request.value())));
}

asio::awaitable<Answer> run_disconnect(StatePtr state, const Args& args) {
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_disconnect(state, std::move(server.value())));
}

asio::awaitable<Answer> run_test_connection(StatePtr, const Args& args) {
    SONDREL_ARG(request, arg_connect_request(args, "request"));
    co_return answer(co_await db_test_connection(std::move(request.value())));
}

asio::awaitable<Answer> run_list_schemas(StatePtr state, const Args& args) {
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_list_schemas(state, std::move(server.value())));
}

asio::awaitable<Answer> run_list_tables(StatePtr state, const Args& args) {
    SONDREL_ARG(schema, arg_text(args, "schemaName"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_list_tables(state, std::move(schema.value()), std::move(server.value())));
}

asio::awaitable<Answer> run_get_table_columns(StatePtr state, const Args& args) {
    SONDREL_ARG(schema, arg_text(args, "schemaName"));
    SONDREL_ARG(table, arg_text(args, "tableName"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_get_table_columns(state, std::move(schema.value()), std::move(table.value()),
                                                   std::move(server.value())));
}

asio::awaitable<Answer> run_list_schema_columns(StatePtr state, const Args& args) {
    SONDREL_ARG(schema, arg_text(args, "schemaName"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(
        co_await db_list_schema_columns(state, std::move(schema.value()), std::move(server.value())));
}

asio::awaitable<Answer> run_get_table_data(StatePtr state, const Args& args) {
    SONDREL_ARG(request, arg_table_data_request(args, "request"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(
        co_await db_get_table_data(state, std::move(request.value()), std::move(server.value())));
}

asio::awaitable<Answer> run_execute_query(StatePtr state, const Args& args) {
    SONDREL_ARG(sql, arg_text(args, "sql"));
    SONDREL_ARG(limit, arg_optional_i64(args, "limit"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    SONDREL_ARG(execution_id, arg_optional_text(args, "executionId"));
    co_return answer(co_await db_execute_query(state, std::move(sql.value()), limit.value(),
                                               std::move(execution_id.value()), std::move(server.value())));
}

asio::awaitable<Answer> run_cancel_query(StatePtr state, const Args& args) {
    SONDREL_ARG(execution_id, arg_text(args, "executionId"));
    co_return answer(co_await db_cancel_query(state, std::move(execution_id.value())));
}

asio::awaitable<Answer> run_update_row(StatePtr state, const Args& args) {
    SONDREL_ARG(request, arg_update_row_request(args, "request"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_update_row(state, std::move(request.value()), std::move(server.value())));
}

asio::awaitable<Answer> run_list_users(StatePtr state, const Args& args) {
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_list_users(state, std::move(server.value())));
}

asio::awaitable<Answer> run_list_functions(StatePtr state, const Args& args) {
    SONDREL_ARG(schema, arg_optional_text(args, "schemaName"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_list_functions(state, std::move(schema.value()), std::move(server.value())));
}

asio::awaitable<Answer> run_list_indexes(StatePtr state, const Args& args) {
    SONDREL_ARG(schema, arg_optional_text(args, "schemaName"));
    SONDREL_ARG(table, arg_optional_text(args, "tableName"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_list_indexes(state, std::move(schema.value()), std::move(table.value()),
                                              std::move(server.value())));
}

asio::awaitable<Answer> run_get_stats(StatePtr state, const Args& args) {
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_get_stats(state, std::move(server.value())));
}

asio::awaitable<Answer> run_get_function_source(StatePtr state, const Args& args) {
    SONDREL_ARG(schema, arg_text(args, "schemaName"));
    SONDREL_ARG(function, arg_text(args, "functionName"));
    SONDREL_ARG(arguments, arg_text(args, "arguments"));
    SONDREL_ARG(oid, arg_optional_i64(args, "oid"));
    SONDREL_ARG(server, arg_text(args, "serverId"));
    co_return answer(co_await db_get_function_source(
        state, std::move(schema.value()), std::move(function.value()), std::move(arguments.value()),
        oid.value(), std::move(server.value())));
}

// The credential commands take no state: the keyring is the desktop's.

asio::awaitable<Answer> run_store_credential(StatePtr, const Args& args) {
    SONDREL_ARG(service, arg_text(args, "serviceKey"));
    SONDREL_ARG(account, arg_text(args, "account"));
    SONDREL_ARG(secret, arg_secret(args, "secret"));
    co_return answer(co_await store_credential(std::move(service.value()), std::move(account.value()),
                                               std::move(secret.value())));
}

asio::awaitable<Answer> run_get_credential(StatePtr, const Args& args) {
    SONDREL_ARG(service, arg_text(args, "serviceKey"));
    co_return answer(co_await get_credential(std::move(service.value())));
}

asio::awaitable<Answer> run_delete_credential(StatePtr, const Args& args) {
    SONDREL_ARG(service, arg_text(args, "serviceKey"));
    co_return answer(co_await delete_credential(std::move(service.value())));
}

#undef SONDREL_ARG

/// One entry of the command table.
struct Command {
    std::string_view name;
    asio::awaitable<Answer> (*run)(StatePtr, const Args&);
};

/// Every command the page (and the driver) can call, in registration order: the one list of names.
constexpr Command kCommands[] = {
    {"db_connect", &run_connect},
    {"db_disconnect", &run_disconnect},
    {"db_test_connection", &run_test_connection},
    {"db_list_schemas", &run_list_schemas},
    {"db_list_tables", &run_list_tables},
    {"db_get_table_columns", &run_get_table_columns},
    {"db_get_table_data", &run_get_table_data},
    {"db_execute_query", &run_execute_query},
    {"db_cancel_query", &run_cancel_query},
    {"db_update_row", &run_update_row},
    {"db_list_users", &run_list_users},
    {"db_list_functions", &run_list_functions},
    {"db_list_indexes", &run_list_indexes},
    {"db_get_stats", &run_get_stats},
    {"db_get_function_source", &run_get_function_source},
    {"store_credential", &run_store_credential},
    {"get_credential", &run_get_credential},
    {"delete_credential", &run_delete_credential},
    // Only the page's schema cache calls this one: the columns of a whole schema in one round trip.
    {"db_list_schema_columns", &run_list_schema_columns},
};

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

std::string not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

/// Calls dispatched and not yet answered, for the end of the process to wait on.
class CallCount {
public:
    void add() {
        std::lock_guard lk(mu_);
        ++count_;
    }
    void answered() {
        std::lock_guard lk(mu_);
        if (--count_ == 0) idle_.notify_all();
    }
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        return idle_.wait_for(lk, limit, [this] { return count_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t count_ = 0;
};

CallCount& calls() {
    static auto* count = new CallCount;  // never destroyed: abandoned tasks are torn down at exit
    return *count;
}

asio::awaitable<void> command_task(StatePtr state, Invocation inv, const Command* command) {
    Answer a;
    try {
        const Args args{inv.command, inv.args, inv.bytes_payload};
        a = co_await command->run(state, args);
    } catch (const std::exception& e) {
        // Nothing may escape a command: an unexpected fault still answers the call.
        a = reject(e.what());
    }
    const bool large = a.json.size() >= kLargeAnswer;
    inv.respond(std::move(a));
    calls().answered();
    // A large answer leaves the allocator's free lists full of the pieces it was built from; they go back
    // to the system once it is written, rather than staying with the process.
    if (large) malloc_trim(0);
}

}  // namespace

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Command& c : kCommands) names.push_back(c.name);
    return names;
}

std::optional<std::string> acl_refusal(std::string_view command) {
    auto bar = command.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    auto group = command.substr(0, bar);
    for (auto g : kGuardedGroups) {
        if (g == group) return "Command " + std::string(command) + " not allowed by ACL";
    }
    return std::nullopt;
}

bool dispatch_command(const std::shared_ptr<DbState>& state, Invocation inv) {
    const Command* command = find_command(inv.command);
    if (command == nullptr) return false;
    calls().add();
    asio::co_spawn(runtime(), command_task(state, std::move(inv), command), asio::detached);
    return true;
}

void handle_invocation(const std::shared_ptr<DbState>& state, Invocation inv) {
    if (auto refusal = acl_refusal(inv.command)) {
        inv.respond(reject(*refusal));
        return;
    }
    auto respond = inv.respond;
    std::string name = inv.command;
    if (!dispatch_command(state, std::move(inv))) respond(reject(not_found(name)));
}

// ---- the end ----

bool wait_for_calls(std::chrono::milliseconds limit) {
    return calls().wait_idle(limit);
}

void shutdown(const std::shared_ptr<DbState>& state) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // Half the bound for the calls to answer, the other half for the sessions to end.
    const auto calls_end = started + kShutdownBound / 2;
    if (state) {
        // A statement left running would hold its locks on the server long after the program is gone.
        // Waited on through a promise of our own: asio's futures complete on the system executor, whose
        // threads would be started for this one wait.
        auto done = std::make_shared<std::promise<void>>();
        auto cancelled = done->get_future();
        asio::co_spawn(runtime(), cancel_all_queries(state),
                       [done](const std::exception_ptr&) { done->set_value(); });
        cancelled.wait_until(calls_end);
        (void)wait_for_calls(std::chrono::ceil<std::chrono::milliseconds>(calls_end - Clock::now()));
    }
    runtime().stop();
    runtime().join();
    // Nothing runs any more, so the sessions can end here, each with the protocol's goodbye.
    finish_all_sessions(started + kShutdownBound);
}

}  // namespace sondrel
