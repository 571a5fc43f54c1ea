// Dispatch: name matching, permission refusals and rejections, without a database.
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "lib.hpp"

namespace sondrel {
namespace {

// Turns the callback style into a plain call: the callback fulfils the promise and get() blocks
// until it has, on whichever thread that happens. Each call has a fresh DbState, so no server is
// connected and no case sees another's effects. A command that never answers would hang the test
// here.
Answer call(const std::string& name, nlohmann::json args) {
    auto state = std::make_shared<DbState>();
    std::promise<Answer> done;
    handle_invocation(state,
                      Invocation{name, std::move(args), [&](Answer a) { done.set_value(std::move(a)); }});
    return done.get_future().get();
}

// Names match exactly, so a capital, a trailing space or a missing letter is "not found". The
// plugin and core names listed are refused by permission instead, while the unknown group "other"
// is simply not found.
TEST(Dispatch, NamesAclAndArgumentErrors) {
    struct Case {
        std::string name;
        // A bare {} makes this a JSON null, while a list of key and value pairs becomes an object.
        // Cases that need an empty object therefore spell out json::object().
        nlohmann::json args;
        // Rejections are compared as JSON text, hence the quotes inside the literals: the server
        // id s"1 must come back as s\"1. An empty string means that the command succeeds.
        std::string rejection;
    };
    const Case cases[] = {
        {"DB_CONNECT", {}, "\"Command DB_CONNECT not found\""},
        {"db_connect ", {}, "\"Command db_connect  not found\""},
        {"db_connec", {}, "\"Command db_connec not found\""},
        {"db_get_function_source",
         {{"serverId", "s"}, {"schemaName", "public"}, {"functionName", "f"}, {"arguments", ""}},
         "\"No connection found for server 's'\""},
        {"db_get_function_source",
         {{"serverId", "s"}, {"schemaName", "public"}, {"functionName", "f"}},
         "\"invalid args `arguments` for command `db_get_function_source`: command db_get_function_source "
         "missing required key arguments\""},
        {"store_credential",
         {{"serviceKey", "k"}, {"account", "a"}},
         "\"invalid args `secret` for command `store_credential`: command store_credential missing required "
         "key secret\""},
        // A secret of the wrong kind is refused without being quoted.
        {"store_credential",
         {{"serviceKey", "k"}, {"account", "a"}, {"secret", 123456}},
         "\"invalid args `secret` for command `store_credential`: invalid type: integer, expected a "
         "string\""},
        {"store_credential",
         {{"serviceKey", "k"}, {"account", "a"}, {"secret", true}},
         "\"invalid args `secret` for command `store_credential`: invalid type: boolean, expected a "
         "string\""},
        {"get_credential", nlohmann::json::object(),
         "\"invalid args `serviceKey` for command `get_credential`: command get_credential missing required "
         "key serviceKey\""},
        {"Get_credential", {}, "\"Command Get_credential not found\""},
        {"plugin:opener|open_url", {}, "\"Command plugin:opener|open_url not allowed by ACL\""},
        {"plugin:updater|check", {}, "\"Command plugin:updater|check not allowed by ACL\""},
        {"core:window|close", {}, "\"Command core:window|close not allowed by ACL\""},
        {"core:tray|new", {}, "\"Command core:tray|new not allowed by ACL\""},
        {"other:group|x", {}, "\"Command other:group|x not found\""},
        {"db_get_table_data", nlohmann::json::object(),
         "\"invalid args `request` for command `db_get_table_data`: command db_get_table_data missing "
         "required key "
         "request\""},
        {"db_connect",
         {{"request",
           {{"host", "h"},
            {"port", 1},
            {"username", "u"},
            {"password", "p"},
            {"database", "d"},
            {"sslMode", "disable"}}}},
         "\"server_id is required for connection\""},
        {"db_disconnect", {{"serverId", "never-connected"}}, ""},
        {"db_list_schemas", {{"serverId", "s\"1"}}, "\"No connection found for server 's\\\"1'\""},
    };
    for (const auto& c : cases) {
        auto a = call(c.name, c.args);
        // Disconnecting a server that was never connected is an answer with success false, not a
        // rejection.
        if (c.rejection.empty()) {
            EXPECT_TRUE(a.ok) << c.name;
            EXPECT_EQ(a.json, R"({"success":false})") << c.name;
        } else {
            EXPECT_FALSE(a.ok) << c.name;
            EXPECT_EQ(a.json, c.rejection) << c.name;
        }
    }
}

// Checks the command table against the dispatcher: whatever command_names() lists must be
// startable, and a name outside it must not be.
TEST(Dispatch, EveryTableCommandIsStartedAndNoOtherName) {
    const auto names = command_names();
    ASSERT_FALSE(names.empty()) << "the command table must list the commands";
    EXPECT_EQ(names.front(), "db_connect") << "registration starts with the connect command";
    // A set drops repeats, so its size equals the list's only when no name occurs twice.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size())
        << "each command must be listed once";
    for (std::string_view name : names) {
        // Without arguments every command answers with its own rejection, never with "not found".
        auto a = call(std::string(name), nlohmann::json::object());
        // A search for part of the text works for any command name. A handler's own "No connection
        // found" does not contain "not found", so it cannot trip this check.
        EXPECT_EQ(a.json.find("not found"), std::string::npos)
            << name << " must reach its handler: " << a.json;
    }
    auto state = std::make_shared<DbState>();
    // The return value alone tells whether a command was started, so the callback can ignore its
    // answer.
    EXPECT_FALSE(dispatch_command(state, Invocation{"nope", {}, [](Answer) {}}))
        << "unknown names are not started";
}

}  // namespace
}  // namespace sondrel
