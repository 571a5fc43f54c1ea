// The host's decisions that need no window: bridge messages and replies, where the page may navigate,
// where a download lands and how large the window opens.
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answers.hpp"
#include "host/rules.hpp"

namespace sondrel::host {
namespace {

using nlohmann::json;

// Checks the host's rules as plain calls, without opening a window. The tests are mostly tables: a
// row holds an input and the exact result expected, and a loop names the row when the two differ.
// Two subjects need more than one call and a comparison. handle_invocation answers through a
// callback, which a promise turns into a value to wait for, and CloseRequests keeps state between
// calls, so its rows are sequences of events.
TEST(BridgeMessage, ReadsCommandAndArguments) {
    struct Case {
        const char* text;
        const char* command;
        json args;
        bool bytes;
    };
    // Missing and null args both come out as an empty object, so a command need not tell them
    // apart, while an array is passed on unchanged. The bytes flag is false unless the message
    // sets it.
    const Case cases[] = {
        {R"({"command":"db_list_tables","args":{"schemaName":"public","serverId":"s1"}})",
         "db_list_tables",
         {{"schemaName", "public"}, {"serverId", "s1"}},
         false},
        {R"({"command":"db_list_schemas"})", "db_list_schemas", json::object(), false},
        {R"({"command":"db_list_schemas","args":null})", "db_list_schemas", json::object(), false},
        {R"({"command":"db_connect","args":[1,2]})", "db_connect", json::array({1, 2}), false},
        {R"({"command":"db_connect","bytes":true})", "db_connect", json::object(), true},
    };
    for (const auto& c : cases) {
        const auto call = parse_bridge_message(c.text);
        ASSERT_TRUE(call) << c.text << ": " << call.error();
        EXPECT_EQ(call->command, c.command) << c.text;
        EXPECT_EQ(call->args, c.args) << c.text;
        EXPECT_EQ(call->bytes_payload, c.bytes) << c.text;
    }
    // In order: no text, text that is not JSON, JSON that is not an object, an object without a
    // command, and a command that is not a string.
    for (const char* bad : {"", "not json", "[]", R"({"args":{}})", R"({"command":7})"}) {
        EXPECT_FALSE(parse_bridge_message(bad)) << "must be refused: " << bad;
    }
}

TEST(BridgeMessage, DeepNestingIsRefusedBeforeItIsRead) {
    // Tens of thousands of levels used to overflow the stack of whoever read, copied or wrote the value.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    // Three objects (the message, args and request) surround the 60000 arrays, which makes 60003
    // levels. The brackets balance, so the text is valid JSON and depth is the one reason to
    // refuse it.
    const std::string message = R"({"command":"db_update_row","args":{"request":{"updates":)" + deep + "}}}";
    const auto call = parse_bridge_message(message);
    ASSERT_FALSE(call) << "a message nested 60003 levels deep must be refused";
    // The exact text shows that the depth limit refused the message, not a syntax error.
    EXPECT_EQ(call.error(), "request nests arrays and objects deeper than 512 levels");
}

TEST(BridgeReply, MarksResolveAndRejectAroundTheAnswerText) {
    // The answer text is already JSON and goes in as it stands, without being encoded again. The
    // leading 1 or 0 follows the first field alone: a result that says success false still
    // resolves.
    EXPECT_EQ(bridge_reply({true, R"({"success":false,"message":"m"})"}),
              R"([1,{"success":false,"message":"m"}])");
    EXPECT_EQ(bridge_reply({false, R"("Command x not found")"}), R"([0,"Command x not found"])");
    EXPECT_EQ(json::parse(bridge_reply({false, R"("say \"hi\"")"}))[1], "say \"hi\"")
        << "the rejection must arrive as the plain text";
    // Compared as parsed values below, so the order of the keys in the text does not matter.
    const std::string not_found = rejection_json(Err{"No password stored for k", "NOT_FOUND"});
    EXPECT_EQ(json::parse(bridge_reply({false, not_found}))[1],
              json::parse(R"({"code":"NOT_FOUND","message":"No password stored for k"})"))
        << "a failure with a code must arrive as the object";
}

// The page's calls that never reach a command: refused by the permission check or unknown.

TEST(HostInvocation, RefusesHostAndPluginCommandsAndNamesUnknownOnes) {
    struct Case {
        const char* command;
        const char* text;
    };
    // Names are matched exactly: a capital letter, a missing last letter or a trailing space makes
    // a name unknown. The name is repeated untrimmed, hence the two spaces after "db_connect ". A
    // plugin prefix alone does not bring the ACL text, as plugin:other shows.
    const Case cases[] = {
        {"plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
        {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        {"core:window|close", "Command core:window|close not allowed by ACL"},
        {"core:path|resolve_directory", "Command core:path|resolve_directory not allowed by ACL"},
        {"core:tray|new", "Command core:tray|new not allowed by ACL"},
        {"db_get_function_sourc", "Command db_get_function_sourc not found"},
        {"Store_credential", "Command Store_credential not found"},
        {"DB_CONNECT", "Command DB_CONNECT not found"},
        {"db_connect ", "Command db_connect  not found"},
        {"db_connec", "Command db_connec not found"},
        {"plugin:other|open", "Command plugin:other|open not found"},
    };
    for (const auto& c : cases) {
        // A fresh promise for each row, since a promise takes one value and a second set_value
        // throws.
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        // The state is null because these calls are answered before a command would need it.
        handle_invocation(nullptr,
                          Invocation{c.command, json::object(),
                                     [&answered](Answer a) { answered.set_value(std::move(a)); }, false});
        // The bound turns a call that is never answered into a failed test instead of a hang.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << c.command << " must be answered";
        const Answer a = answer.get();
        EXPECT_FALSE(a.ok) << c.command << " must be rejected";
        // dump() adds the quotes and escapes, so the rejection is expected as a JSON string, such
        // as [0,"Command db_connec not found"].
        EXPECT_EQ(bridge_reply(a), "[0," + json(c.text).dump() + "]") << c.command;
    }
}

TEST(Navigation, StaysOnTheApplicationAddress) {
    using enum Navigation;
    struct Case {
        const char* uri;
        const char* dev;
        Navigation verdict;
    };
    // The address must match as a whole origin, not as leading text: port 14210 starts with 1421,
    // and a longer host name can start with localhost:1421, yet both are refused. A missing final
    // slash still matches. A blob address is judged by the origin after "blob:" and becomes a
    // download where that origin is allowed. With an empty dev address, localhost gets no
    // exception.
    const Case cases[] = {
        {"sondrel://localhost/index.html", "", allow},
        {"sondrel://localhost/servers/1", "", allow},
        {"blob:sondrel://localhost/0b4c9a9e-2f0e-4a57-9d0c-6f1f1c1e2d3a", "", download},
        {"blob:https://example.com/0b4c9a9e", "", refuse},
        {"https://example.com/", "", refuse},
        {"http://localhost:1421/", "", refuse},
        {"file:///etc/passwd", "", refuse},
        {"data:text/html,<p>x</p>", "", refuse},
        {"about:blank", "", refuse},
        {"sondrelx://localhost/", "", refuse},
        {"http://localhost:1421/", "http://localhost:1421/", allow},
        {"http://localhost:1421", "http://localhost:1421/", allow},
        {"http://localhost:14210/", "http://localhost:1421/", refuse},
        {"http://localhost:1421.evil.example/", "http://localhost:1421/", refuse},
        {"blob:http://localhost:1421/0b4c9a9e", "http://localhost:1421/", download},
        {"blob:http://localhost:1421/0b4c9a9e", "", refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(navigation_verdict(c.uri, c.dev), c.verdict) << c.uri << " dev=" << c.dev;
    }
}

TEST(Download, LandsInTheDirectoryUnderAFreeName) {
    const std::set<std::string> taken = {"/dl/activity-log.json", "/dl/activity-log (1).json", "/dl/notes"};
    // Stands in for the file system, so no /dl directory is needed and the taken names are fixed.
    const auto exists = [&](const std::string& p) { return taken.contains(p); };
    struct Case {
        const char* suggested;
        const char* path;
    };
    // The number goes before the extension and counts up to the first free name: activity-log.json
    // and its (1) are taken, which gives (2). Without an extension it goes at the end. Only the
    // last part of a suggested path is kept, with a backslash separating parts too, so the file
    // cannot land outside the directory. If no usable name is left, as with an empty one or "..",
    // the name is download.
    const Case cases[] = {
        {"report.csv", "/dl/report.csv"}, {"activity-log.json", "/dl/activity-log (2).json"},
        {"notes", "/dl/notes (1)"},       {"../../.bashrc", "/dl/.bashrc"},
        {"a\\b.txt", "/dl/b.txt"},        {"", "/dl/download"},
        {"..", "/dl/download"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_path("/dl", c.suggested, exists), c.path) << c.suggested;
}

TEST(WindowSize, OpensNoLargerThanTheWorkAreaAndKeepsTheMinimumWhereItFits) {
    const Size configured{1200, 800};
    const Size minimum{800, 600};
    struct Case {
        const char* screen;
        std::optional<Size> work_area;
        WindowSizes sizes;
    };
    // Width and height are limited separately. On 1366x736 the configured 1200x800 opens as
    // 1200x736 and the minimum stays 800x600; on 960x508 the minimum itself drops to 800x508,
    // since it may not exceed the work area. An unknown or empty area limits nothing, otherwise
    // 0x0 would shrink the window to nothing.
    const Case cases[] = {
        {"a full HD screen", Size{1920, 1080}, {{1200, 800}, {800, 600}}},
        {"exactly the configured size", Size{1200, 800}, {{1200, 800}, {800, 600}}},
        {"a laptop with a panel", Size{1366, 736}, {{1200, 736}, {800, 600}}},
        {"full HD at scale 2, under a panel", Size{960, 508}, {{960, 508}, {800, 508}}},
        {"smaller than the minimum both ways", Size{640, 480}, {{640, 480}, {640, 480}}},
        {"no monitor known", std::nullopt, {{1200, 800}, {800, 600}}},
        {"an empty work area", Size{0, 0}, {{1200, 800}, {800, 600}}},
    };
    for (const auto& c : cases) {
        const WindowSizes got = window_sizes(configured, minimum, c.work_area);
        EXPECT_EQ(got.opening, c.sizes.opening)
            << c.screen << ": opening " << got.opening.width << "x" << got.opening.height;
        EXPECT_EQ(got.minimum, c.sizes.minimum)
            << c.screen << ": minimum " << got.minimum.width << "x" << got.minimum.height;
    }
}

TEST(WindowClose, AsksThePageFirstAndNeverLetsASilentPageKeepTheWindow) {
    // keeps and lets_go are the page's answers to a request, and silent is its time running out.
    enum Event { request, keeps, lets_go, silent };
    struct Case {
        const char* story;
        std::vector<Event> events;
        std::vector<CloseStep> steps;
    };
    using enum CloseStep;
    // A request opens a question to the page. While it is open, a second request or the time-out
    // closes the window; an answer ends it, and whatever arrives with no question open gives none.
    // So request, keeps, silent yields ask_page, none, none: the late time-out finds nothing to
    // act on.
    const Case cases[] = {
        {"nothing at stake: the page lets it close", {request, lets_go}, {ask_page, close}},
        {"the page asks the user, who declines; a later close asks again",
         {request, keeps, request, keeps},
         {ask_page, none, ask_page, none}},
        {"a hung page: its time runs out", {request, silent}, {ask_page, close}},
        {"a hung page: a second request closes at once", {request, request}, {ask_page, close}},
        {"a time-out after the page answered changes nothing",
         {request, keeps, silent},
         {ask_page, none, none}},
        {"an answer nobody waits for changes nothing", {lets_go, request}, {none, ask_page}},
    };
    for (const auto& c : cases) {
        // Made anew for each row, because a question left open by one story would turn the next
        // one's first request into a close.
        CloseRequests requests;
        std::vector<CloseStep> steps;
        for (const Event e : c.events) {
            switch (e) {
                case request:
                    steps.push_back(requests.requested());
                    break;
                case keeps:
                    // The argument says whether the page keeps the window: true leaves it open,
                    // false lets it close.
                    steps.push_back(requests.answered(true));
                    break;
                case lets_go:
                    steps.push_back(requests.answered(false));
                    break;
                case silent:
                    steps.push_back(requests.timed_out());
                    break;
            }
        }
        EXPECT_EQ(steps, c.steps) << c.story;
    }
}

}  // namespace
}  // namespace sondrel::host
