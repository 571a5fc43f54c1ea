// Saved passwords against a real Secret Service: the private session bus with an unlocked keyring that
// the test script starts (SONDREL_KEYRING_BUS), and a bus with no Secret Service (SONDREL_BARE_BUS).
#include <chrono>
#include <cstdlib>
#include <string>

#include <libsecret/secret.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "answers.hpp"
#include "credentials.hpp"
#include "pg_fixture.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using test::Driver;
using test::run_sync;

// Unset gives nullopt, while a variable set to nothing gives an empty string, so callers can tell
// the two apart.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

/// A service key no other test uses.
std::string fresh_key(const std::string& label) {
    // The counter separates calls within one process and the process id separates test runs that
    // share a keyring: label "a" in process 4242 gives "database:postgres:a-4242-1" on the first
    // call.
    static int n = 0;
    return "database:postgres:" + label + "-" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = env("SONDREL_KEYRING_BUS");
        // The skip returns from SetUp and keeps the test body from running, so the tests may
        // dereference `bus` without checking it.
        if (!bus) GTEST_SKIP() << "no test keyring (SONDREL_KEYRING_BUS unset)";
        // The program finds the keyring on its session bus, as on a desktop.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    }
    std::optional<std::string> bus;
};

/// Every item stored under the key, as (account, label) pairs, looked up beside the program.
std::vector<std::pair<std::string, std::string>> items_of(const std::string& service) {
    // The table is made without destroy functions and only borrows its key and value, which is why
    // the casts are harmless: `service` outlives the search and nothing here frees or writes to
    // the strings.
    GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    GError* error = nullptr;
    // SECRET_SEARCH_ALL is what makes duplicates visible; without it the search would return a
    // single match and the one-item check below would prove nothing. The null schema leaves the
    // match to the service attribute alone.
    GList* found = secret_service_search_sync(nullptr, nullptr, query, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(query);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    if (error) g_error_free(error);
    std::vector<std::pair<std::string, std::string>> items;
    for (GList* l = found; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        GHashTable* attrs = secret_item_get_attributes(item);
        // This pointer belongs to `attrs`, so it must be copied into `items` before the table is
        // released.
        const auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account"));
        gchar* label = secret_item_get_label(item);
        items.emplace_back(account ? account : "", label ? label : "");
        g_free(label);
        g_hash_table_unref(attrs);
    }
    // The search hands over the list together with a reference to each item, so both are released
    // here.
    g_list_free_full(found, g_object_unref);
    return items;
}

// Walks one key through its whole life, checking the program's answers and, through items_of, what
// the keyring really holds. The second look matters because a get alone could not show a leftover
// duplicate.
TEST_F(KeyringTest, StoreGetReplaceAndDelete) {
    const std::string key = fresh_key("round-trip");
    auto stored = run_sync(store_credential(key, "alice@db.example:5432/shop", "first s3cret"));
    ASSERT_TRUE(stored.ok()) << stored.error();
    auto got = run_sync(get_credential(key));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->secret, "first s3cret") << "a stored secret must come back unchanged";

    // Stored again, for the same account and then for another: still one item, the latest secret.
    ASSERT_TRUE(run_sync(store_credential(key, "alice@db.example:5432/shop", "second")).ok());
    // The account changes here as well as the secret, so a store that matched on both attributes
    // would leave two items. The quotes and the non-ASCII letter check that the secret is not
    // altered on the way.
    ASSERT_TRUE(run_sync(store_credential(key, "bob@db.example:5433/shop", "third \"ü\"")).ok());
    EXPECT_EQ(run_sync(get_credential(key))->secret, "third \"ü\"");
    const auto items = items_of(key);
    ASSERT_EQ(items.size(), 1u) << "one item per service key, whatever its account was";
    EXPECT_EQ(items[0].first, "bob@db.example:5433/shop") << "the account is the item's own attribute";
    EXPECT_EQ(items[0].second, "Sondrel database password for bob@db.example:5433/shop")
        << "the label names the program and the account, never the secret";

    auto deleted = run_sync(delete_credential(key));
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_TRUE(deleted->deleted);
    EXPECT_TRUE(items_of(key).empty()) << "delete must remove the item";
    auto gone = run_sync(get_credential(key));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(rejection_json(gone.err()),
              R"({"code":"NOT_FOUND","message":"No password stored for )" + key + R"("})");
    // Deleting again succeeds with `deleted` false, whereas getting a missing key is a failure
    // with the code NOT_FOUND.
    EXPECT_FALSE(run_sync(delete_credential(key))->deleted) << "deleting a missing key is no failure";
}

// Both keys use the same account, so only the service key can tell the items apart.
TEST_F(KeyringTest, KeysAreKeptApart) {
    const std::string a = fresh_key("a"), b = fresh_key("b");
    ASSERT_TRUE(run_sync(store_credential(a, "u@h:1/d", "for a")).ok());
    ASSERT_TRUE(run_sync(store_credential(b, "u@h:1/d", "for b")).ok());
    ASSERT_TRUE(run_sync(delete_credential(a)).ok());
    EXPECT_FALSE(run_sync(get_credential(a)).ok());
    EXPECT_EQ(run_sync(get_credential(b))->secret, "for b") << "deleting one key must leave the others";
    (void)run_sync(delete_credential(b));
}

// Runs the same commands through the driver process and compares whole replies. The ids 1 to 5 are
// written into the expected texts and come from the Driver's own counter, so adding or moving a
// call shifts every id after it.
TEST_F(KeyringTest, DriverAnswersNotFoundAsAnObject) {
    Driver driver({{"DBUS_SESSION_BUS_ADDRESS", *bus}});
    const std::string key = fresh_key("driver");
    EXPECT_EQ(
        driver.call("get_credential", {{"serviceKey", key}}),
        nlohmann::json::parse(R"({"id":1,"err":{"code":"NOT_FOUND","message":"No password stored for )" +
                              key + R"("}})"));
    EXPECT_EQ(
        driver.call("store_credential", {{"serviceKey", key}, {"account", "u@h:1/d"}, {"secret", "pw"}}),
        nlohmann::json::parse(R"({"id":2,"ok":{}})"));
    EXPECT_EQ(driver.call("get_credential", {{"serviceKey", key}}),
              nlohmann::json::parse(R"({"id":3,"ok":{"secret":"pw"}})"));
    EXPECT_EQ(driver.call("delete_credential", {{"serviceKey", key}}),
              nlohmann::json::parse(R"({"id":4,"ok":{"deleted":true}})"));
    // Every other failure stays a plain text.
    EXPECT_EQ(
        driver.call("get_credential", {{"serviceKey", 5}}),
        nlohmann::json::parse(R"({"id":5,"err":"invalid args `serviceKey` for command `get_credential`: )"
                              R"(invalid type: integer `5`, expected a string"})"));
    EXPECT_EQ(driver.finish(), 0);
}

// Needs no test keyring: the first two cases always run, and the third joins only when
// SONDREL_BARE_BUS is set. Each command must fail with a readable text, in bounded time and
// without echoing the secret.
TEST(KeyringUnavailable, ClearTextWithinTheBound) {
    // A runtime directory of its own, so that no bus is found in a shared one.
    char runtime_dir[] = "/tmp/sondrel-no-bus.XXXXXX";
    // mkdtemp writes the final name over the X's, so `runtime_dir` has to be a writable array and
    // holds the real path only from here on.
    ASSERT_NE(mkdtemp(runtime_dir), nullptr);
    struct Case {
        const char* label;
        std::optional<std::string> bus;
    };
    std::vector<Case> cases = {
        {"no session bus at all", std::nullopt},
        {"a bus address where nothing listens", std::string("unix:path=") + runtime_dir + "/nothing"},
    };
    if (auto bare = env("SONDREL_BARE_BUS")) cases.push_back({"a bus without a Secret Service", *bare});
    for (const Case& c : cases) {
        // The environment is fixed when the child starts, so each case needs its own driver. A
        // nullopt value removes the variable; with DISPLAY gone, D-Bus cannot launch a session bus
        // of its own through X11.
        Driver driver({{"DBUS_SESSION_BUS_ADDRESS", c.bus},
                       {"DISPLAY", std::nullopt},
                       {"XDG_RUNTIME_DIR", std::string(runtime_dir)}});
        const nlohmann::json calls[] = {
            {{"cmd", "store_credential"},
             {"args",
              {{"serviceKey", "database:postgres:x"}, {"account", "u@h:1/d"}, {"secret", "hunter2"}}}},
            {{"cmd", "get_credential"}, {"args", {{"serviceKey", "database:postgres:x"}}}},
            {{"cmd", "delete_credential"}, {"args", {{"serviceKey", "database:postgres:x"}}}},
        };
        for (const auto& call : calls) {
            const auto started = std::chrono::steady_clock::now();
            auto reply = driver.call(call["cmd"], call["args"]);
            const auto elapsed = std::chrono::steady_clock::now() - started;
            ASSERT_TRUE(reply.contains("err")) << c.label << ": " << reply.dump();
            ASSERT_TRUE(reply["err"].is_string()) << c.label << ": only a missing item answers an object";
            const std::string text = reply["err"];
            // The prefix is 28 characters long, so a size above 30 demands at least three
            // characters of actual reason after it.
            EXPECT_TRUE(text.starts_with("Password store unavailable: ") && text.size() > 30)
                << c.label << ": " << text;
            EXPECT_EQ(text.find("hunter2"), std::string::npos) << c.label << ": the secret must not be shown";
            // The clock covers the round trip through the child as well as the keyring call, hence
            // two seconds on top of the bound. It restarts for each command, so a slow one cannot
            // use up the time of the next.
            EXPECT_LT(elapsed, kKeyringBound + 2s) << c.label << ": " << call["cmd"];
        }
        EXPECT_EQ(driver.finish(), 0) << c.label;
    }
    rmdir(runtime_dir);
}

}  // namespace
}  // namespace sondrel
