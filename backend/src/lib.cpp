#include "lib.hpp"

#include <exception>
#include <utility>

#include "commands.hpp"
#include "credentials.hpp"
#include "types.hpp"

namespace sondrel {

namespace {

constexpr std::array<std::string_view, 18> kCommands = {
    "db_connect",      "db_disconnect",        "db_test_connection",     "db_list_schemas",
    "db_list_tables",  "db_get_table_columns", "db_get_table_data",      "db_execute_query",
    "db_cancel_query", "db_update_row",        "db_list_users",          "db_list_functions",
    "db_list_indexes", "db_get_stats",         "db_get_function_source", "store_credential",
    "get_credential",  "delete_credential"};

// Command groups of the host itself and of its two plug-ins; the page is granted none of them.
constexpr std::array<std::string_view, 11> kGuardedGroups = {
    "core:path",      "core:event", "core:window", "core:webview",  "core:app",      "core:image",
    "core:resources", "core:menu",  "core:tray",   "plugin:opener", "plugin:updater"};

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

/// One command task: decode in table order, run, answer.
asio::awaitable<Answer> run_command(StatePtr state, const Invocation& inv) {
    const Args args{inv.command, inv.args, inv.bytes_payload};
    const std::string_view name = inv.command;

    // NOLINTBEGIN(bugprone-macro-parentheses): `var` names the variable the macro declares
#define SONDREL_ARG(var, expr) \
    auto var = (expr);         \
    if (!var.ok()) co_return reject(var.error());
    // NOLINTEND(bugprone-macro-parentheses)

    if (name == "db_connect") {
        SONDREL_ARG(request, arg_connect_request(args, "request"));
        co_return answer(co_await db_connect(state, std::move(request.value())));
    }
    if (name == "db_disconnect") {
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(co_await db_disconnect(state, std::move(server.value())));
    }
    if (name == "db_test_connection") {
        SONDREL_ARG(request, arg_connect_request(args, "request"));
        co_return answer(co_await db_test_connection(std::move(request.value())));
    }
    if (name == "db_list_schemas") {
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(co_await db_list_schemas(state, std::move(server.value())));
    }
    if (name == "db_list_tables") {
        SONDREL_ARG(schema, arg_text(args, "schemaName"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(
            co_await db_list_tables(state, std::move(schema.value()), std::move(server.value())));
    }
    if (name == "db_get_table_columns") {
        SONDREL_ARG(schema, arg_text(args, "schemaName"));
        SONDREL_ARG(table, arg_text(args, "tableName"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(co_await db_get_table_columns(state, std::move(schema.value()),
                                                       std::move(table.value()), std::move(server.value())));
    }
    if (name == "db_get_table_data") {
        SONDREL_ARG(request, arg_table_data_request(args, "request"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(
            co_await db_get_table_data(state, std::move(request.value()), std::move(server.value())));
    }
    if (name == "db_execute_query") {
        SONDREL_ARG(sql, arg_text(args, "sql"));
        SONDREL_ARG(limit, arg_optional_i64(args, "limit"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        SONDREL_ARG(execution_id, arg_optional_text(args, "executionId"));
        co_return answer(co_await db_execute_query(state, std::move(sql.value()), limit.value(),
                                                   std::move(execution_id.value()),
                                                   std::move(server.value())));
    }
    if (name == "db_cancel_query") {
        SONDREL_ARG(execution_id, arg_text(args, "executionId"));
        co_return answer(co_await db_cancel_query(state, std::move(execution_id.value())));
    }
    if (name == "db_update_row") {
        SONDREL_ARG(request, arg_update_row_request(args, "request"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(
            co_await db_update_row(state, std::move(request.value()), std::move(server.value())));
    }
    if (name == "db_list_users") {
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(co_await db_list_users(state, std::move(server.value())));
    }
    if (name == "db_list_functions") {
        SONDREL_ARG(schema, arg_optional_text(args, "schemaName"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(
            co_await db_list_functions(state, std::move(schema.value()), std::move(server.value())));
    }
    if (name == "db_list_indexes") {
        SONDREL_ARG(schema, arg_optional_text(args, "schemaName"));
        SONDREL_ARG(table, arg_optional_text(args, "tableName"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(co_await db_list_indexes(state, std::move(schema.value()), std::move(table.value()),
                                                  std::move(server.value())));
    }
    if (name == "db_get_stats") {
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(co_await db_get_stats(state, std::move(server.value())));
    }
    if (name == "db_get_function_source") {
        SONDREL_ARG(schema, arg_text(args, "schemaName"));
        SONDREL_ARG(function, arg_text(args, "functionName"));
        SONDREL_ARG(arguments, arg_text(args, "arguments"));
        SONDREL_ARG(server, arg_text(args, "serverId"));
        co_return answer(
            co_await db_get_function_source(state, std::move(schema.value()), std::move(function.value()),
                                            std::move(arguments.value()), std::move(server.value())));
    }
    if (name == "store_credential") {
        SONDREL_ARG(service, arg_text(args, "serviceKey"));
        SONDREL_ARG(account, arg_text(args, "account"));
        SONDREL_ARG(secret, arg_secret(args, "secret"));
        co_return answer(co_await store_credential(std::move(service.value()), std::move(account.value()),
                                                   std::move(secret.value())));
    }
    if (name == "get_credential") {
        SONDREL_ARG(service, arg_text(args, "serviceKey"));
        co_return answer(co_await get_credential(std::move(service.value())));
    }
    if (name == "delete_credential") {
        SONDREL_ARG(service, arg_text(args, "serviceKey"));
        co_return answer(co_await delete_credential(std::move(service.value())));
    }
#undef SONDREL_ARG
    co_return reject("Command " + inv.command + " not found");
}

asio::awaitable<void> command_task(StatePtr state, Invocation inv) {
    Answer a;
    try {
        a = co_await run_command(state, inv);
    } catch (const std::exception& e) {
        // Nothing may escape a command: an unexpected fault still answers the call.
        a = reject(e.what());
    }
    inv.respond(std::move(a));
}

}  // namespace

const std::array<std::string_view, 18>& command_names() {
    return kCommands;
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
    bool known = false;
    for (auto c : kCommands) known = known || c == inv.command;
    if (!known) return false;
    asio::co_spawn(runtime(), command_task(state, std::move(inv)), asio::detached);
    return true;
}

void handle_invocation(const std::shared_ptr<DbState>& state, Invocation inv) {
    if (auto refusal = acl_refusal(inv.command)) {
        inv.respond(reject(*refusal));
        return;
    }
    auto respond = inv.respond;
    std::string name = inv.command;
    if (!dispatch_command(state, std::move(inv))) respond(reject("Command " + name + " not found"));
}

// ---- the end ----

void shutdown() {
    for (asio::thread_pool* pool : {&runtime(), &blocking_pool()}) {
        pool->stop();
        pool->join();
    }
    // Nothing runs any more, so the sessions can end here, each with the protocol's goodbye.
    finish_all_sessions();
}

}  // namespace sondrel
