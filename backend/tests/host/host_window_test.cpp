// The real window under Xvfb: the probe starts it as `run` does and reports what the page saw.
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include "host/file_table.hpp"

namespace {

using nlohmann::json;

// A status of -1 means the command could not be started, and err then holds the reason. A child
// that ran gives 0 to 255, or 128 plus the signal number.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets a fresh home directory, which all spawn and probe calls within that test share.
// Nothing stored by one test can therefore reach another, while two probes in one test act as two
// starts by the same user.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Asks the table linked into this test, not the disk, as the pages are served from
        // embedded files.
        if (!sondrel::host::FileTable::embedded().find("/index.html")) {
            GTEST_SKIP() << "no front-end files embedded (app/dist was not built)";
        }
        gchar* xvfb = g_find_program_in_path("xvfb-run");
        ASSERT_NE(xvfb, nullptr) << "the window tests need xvfb-run (package xvfb)";
        g_free(xvfb);
        gchar* dir = g_dir_make_tmp("sondrel-window-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        home_ = dir;
        g_free(dir);
    }

    void TearDown() override {
        // SetUp can end before home_ is set, through the skip or a failed assertion, and TearDown
        // runs even then.
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    // Runs argv with a private home and data directories and `extra` set; `display` false removes every
    // display.
    Outcome spawn(std::vector<std::string> argv, bool display = true,
                  const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        // This is a copy, so the test's own environment stays as it is. g_environ_setenv may
        // reallocate the array, which is why its result is assigned back each time.
        gchar** env = g_get_environ();
        // HOME is home_ itself, and the other three are directories below it. Without them a test
        // would read and write the profile of whoever runs it.
        for (const auto& [name, sub] : {std::pair{"HOME", ""},
                                        {"XDG_DATA_HOME", "/data"},
                                        {"XDG_CACHE_HOME", "/cache"},
                                        {"XDG_CONFIG_HOME", "/config"}}) {
            env = g_environ_setenv(env, name, (home_ + sub).c_str(), TRUE);
        }
        // Keeps GTK from connecting to the accessibility bus.
        env = g_environ_setenv(env, "NO_AT_BRIDGE", "1", TRUE);
        // Applied after the private directories, so `extra` can override them, but before the
        // display is removed, so it cannot bring a display back when `display` is false.
        for (const auto& [name, value] : extra)
            env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
        if (!display) {
            env = g_environ_unsetenv(env, "DISPLAY");
            env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
        }
        // The pointers refer to the strings of argv, which is taken by value and so lives until
        // the call returns. The closing null marks the end of the list for GLib.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        gchar* out = nullptr;
        gchar* err = nullptr;
        int wait_status = 0;
        GError* error = nullptr;
        Outcome outcome;
        // A true result means only that the child was started and waited for; its own failure
        // shows in the status. A child ended by SIGTERM, signal 15, is reported as 143, as a shell
        // would do. The search flag allows bare names such as xvfb-run.
        if (g_spawn_sync(nullptr, args.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                         &wait_status, &error)) {
            outcome = {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status), out,
                       err};
        } else {
            outcome.err = error->message;
            g_error_free(error);
        }
        // The output was copied into the strings of outcome above. After a failed start both
        // pointers are still null, which g_free accepts.
        g_free(out);
        g_free(err);
        g_strfreev(env);
        return outcome;
    }

    // One probe scenario under its own X server, with `extra` in its environment; the report is the last
    // line it prints.
    json probe(const std::string& scenario, const std::vector<std::string>& arguments = {},
               const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        // timeout wraps the X server as well, so a hanging scenario ends after 90 seconds with
        // status 124. -a picks a free display number, which lets runs go on side by side. The
        // window tests count on this screen size.
        std::vector<std::string> argv{
            "timeout", "90", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", SONDREL_PROBE_PATH, scenario};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Outcome o = spawn(argv, true, extra);
        EXPECT_EQ(o.status, 0) << scenario << " probe failed:\n" << o.err;
        // For "log\n{}\n" end is 5, the closing brace, and start is 3, so the line taken is
        // "{}\n"; the line feed left over is white space to the parser. Output of a single line
        // has no earlier line feed and is taken from 0, and empty output gives an empty line.
        const auto end = o.out.find_last_not_of('\n');
        const auto start = end == std::string::npos ? 0 : o.out.rfind('\n', end);
        const std::string line =
            end == std::string::npos ? "" : o.out.substr(start == std::string::npos ? 0 : start + 1);
        // With false as the third argument a parse error throws nothing but gives a discarded
        // value, which is no object. The ASSERT macros need a function returning void, hence
        // EXPECT in this one.
        auto report = json::parse(line, nullptr, false);
        EXPECT_TRUE(report.is_object()) << scenario << " printed no report:\n" << o.out << o.err;
        return report.is_object() ? report : json::object();
    }

    std::string home_;
};

TEST_F(WindowTest, PageCallsCommandsThroughTheBridge) {
    const json r = probe("bridge");
    ASSERT_FALSE(r.contains("scriptError")) << r.dump();

    // The id to cancel belongs to no execution. The call itself still resolves, and the failure
    // travels inside the value.
    ASSERT_TRUE(r["resolved"]["ok"]) << "db_cancel_query must resolve: " << r.dump();
    EXPECT_EQ(r["resolved"]["value"]["success"], false) << "no execution runs under that id";
    EXPECT_TRUE(r["resolved"]["value"]["message"].is_string()) << r["resolved"].dump();

    // An unknown command and a known one withheld from the page are both rejected, but with
    // different texts, and the whole object is compared.
    EXPECT_EQ(r["notFound"],
              json({{"ok", false}, {"error", "Command db_no_such_command not found"}, {"type", "string"}}));
    EXPECT_EQ(r["refused"], json({{"ok", false},
                                  {"error", "Command plugin:opener|open_url not allowed by ACL"},
                                  {"type", "string"}}));
    EXPECT_EQ(r["badArgs"]["ok"], false) << "a missing argument rejects the call";
    EXPECT_EQ(r["badArgs"]["type"], "string") << "rejections are plain text, never error objects";

    EXPECT_TRUE(r["stayed"]) << "links that would leave the page must open nothing, yet it went to "
                             << r["href"];
    const json opener_asked = json::array({
        {{"command", "plugin:opener|open_url"}, {"args", {{"url", "https://example.com/blank"}}}},
        {{"command", "plugin:opener|open_url"}, {"args", {{"url", "https://example.com/ctrl"}}}},
    });
    // Comparing the whole array also fixes the number and order of the requests: the blank target
    // first, then the Ctrl click.
    EXPECT_EQ(r["openerRequests"], opener_asked)
        << "the opener takes over target=_blank and Ctrl clicks on web links, and nothing else";
    EXPECT_GT(r["rootRendered"], 0) << "the application must have rendered into #root";
}

TEST_F(WindowTest, LocalStorageSurvivesARestart) {
    const json written = probe("store-write");
    ASSERT_EQ(written["written"], "kept across restarts") << written.dump();
    // This is a second process under the same home_, so it can see the value only if the first one
    // left it on disk.
    const json read = probe("store-read");
    EXPECT_EQ(read["read"], "kept across restarts")
        << "local storage must be on disk after the program ended";
    // /data is the directory that spawn sets as XDG_DATA_HOME.
    EXPECT_TRUE(std::filesystem::is_directory(home_ + "/data/" SONDREL_IDENTIFIER))
        << "website data must live under the user's data directory";
}

TEST_F(WindowTest, ASecondStartOnTheSameProfileBringsTheWindowForwardAndEnds) {
    const json r = probe("handover", {SONDREL_PROGRAM_PATH});
    ASSERT_FALSE(r.contains("spawnError")) << r.dump();
    // If the main window already had the focus, finding it active afterwards would prove nothing
    // about the second start.
    ASSERT_EQ(r["coverActiveBefore"], true) << "another window must have the focus first: " << r.dump();
    EXPECT_EQ(r["secondStatus"], 0) << "the second start must hand over and end, not open a window: "
                                    << r.dump();
    EXPECT_EQ(r["mainActiveAfter"], true) << "the running window must come to the front: " << r.dump();
    EXPECT_EQ(r["coverActiveAfter"], false) << r.dump();
    EXPECT_EQ(r["mainVisibleAfter"], true) << "the running window stays";
    std::printf("second start ended after %.0f ms\n", r.value("secondMs", -1.0));
}

TEST_F(WindowTest, UnderAutomationASecondStartOnTheSameProfileEndsWithItsReasonInsteadOfHandingOver) {
    // The driver waits for a window of the very process it started: a handover would leave it none.
    const json r = probe("handover", {SONDREL_PROGRAM_PATH, "--automation"});
    ASSERT_FALSE(r.contains("spawnError")) << r.dump();
    // An ordinary second start ends with 0; here 101 tells the driver that its start failed, and
    // standard error gives the reason.
    EXPECT_EQ(r["secondStatus"], 101) << r.dump();
    EXPECT_NE(r.value("secondStderr", "").find("is in use by another copy of the program"), std::string::npos)
        << r.dump();
    // The reverse of the handover case: the refused start must leave the focus where it was.
    EXPECT_EQ(r["mainActiveAfter"], false) << "the running window was not asked for: " << r.dump();
    EXPECT_EQ(r["mainVisibleAfter"], true) << "the running window stays";
}

TEST_F(WindowTest, PageWritesTheClipboardAndDownloadsIntoDownloads) {
    const json r = probe("services");
    EXPECT_EQ(r["clipboard"], "written") << r.dump();
    EXPECT_EQ(r["clipboardText"], "copied by the page");
    EXPECT_EQ(r["downloaded"], "log line 1\n") << "the export must land in ~/Downloads under its own name";
    EXPECT_EQ(r["href"], "sondrel://localhost/index.html") << "a download must not replace the page";
}

TEST_F(WindowTest, WindowIsCentredTitledAndKeepsItsMinimumSize) {
    const json r = probe("window");
    EXPECT_EQ(r["title"], "Sondrel");
    EXPECT_EQ(r["role"], "main");
    EXPECT_EQ(r["width"], 1200);
    EXPECT_EQ(r["height"], 800);
    // On the 1920 × 1080 screen set up by probe this gives x = (1920 - 1200) / 2 = 360 and y =
    // (1080 - 800) / 2 = 140.
    EXPECT_EQ(r["x"], (r["screenWidth"].get<int>() - 1200) / 2) << r.dump();
    EXPECT_EQ(r["y"], (r["screenHeight"].get<int>() - 800) / 2) << r.dump();
    EXPECT_EQ(r["shrunkWidth"], 800) << "the window must not get narrower than 800";
    EXPECT_EQ(r["shrunkHeight"], 600) << "the window must not get lower than 600";
    EXPECT_EQ(r["iconSize"], 16);
    EXPECT_EQ(r["iconHasAlpha"], true);
}

TEST_F(WindowTest, WindowOpensNoLargerThanAScreenScaledTwice) {
    // 1920 × 1080 at scale 2 is 960 × 540 logical pixels: too low for the 600 of the minimum.
    const json r = probe("window", {}, {{"GDK_SCALE", "2"}});
    EXPECT_EQ(r["screenWidth"], 960) << r.dump();
    // Each side is limited on its own: 1200 comes down to 960, and 800 to 540.
    EXPECT_EQ(r["width"], 960) << "the window must open no wider than the screen: " << r.dump();
    EXPECT_EQ(r["height"], 540) << "the window must open no higher than the screen: " << r.dump();
    EXPECT_EQ(r["shrunkWidth"], 800) << "the minimum width still fits, so it stays";
    EXPECT_EQ(r["shrunkHeight"], 540) << "the minimum height gives way to the screen";
}

/// Statements whose text holds `marker` on the test server (SONDREL_PG_*), over a session of our own;
/// -1 when the server cannot be asked.
int statements_holding(const std::string& marker) {
    // Keys and values are matched by position, and both lists end with null. A variable that is
    // not set gives a null value, for which libpq uses its default.
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {std::getenv("SONDREL_PG_HOST"),     std::getenv("SONDREL_PG_PORT"),
                            std::getenv("SONDREL_PG_USER"),     std::getenv("SONDREL_PG_PASSWORD"),
                            std::getenv("SONDREL_PG_DATABASE"), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    // This query contains the marker itself, so its own session must be left out or the count
    // would never reach 0. The view also shows the last statement of an idle session, so a session
    // that stays open after the cancel can still be counted.
    const std::string sql =
        "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query "
        "LIKE '%" +
        marker + "%'";
    PGresult* res = PQexec(conn, sql.c_str());
    // Without a connection PQexec gives no usable result and the status check leads to -1. PQclear
    // and PQfinish are needed on that path too.
    const int count = PQresultStatus(res) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(res, 0, 0)) : -1;
    PQclear(res);
    PQfinish(conn);
    return count;
}

/// The running scenario's report `r`, ended by `how`: the statement ran at the end, and nothing of it is
/// left on the server afterwards.
void expect_statement_ended(const json& r, const std::string& how) {
    ASSERT_FALSE(r.contains("scriptError")) << how << ": " << r.dump();
    ASSERT_EQ(r["connected"], true) << how << ": " << r.dump();
    // Had the statement never been seen running, finding none afterwards would say nothing about
    // the cancel.
    ASSERT_EQ(r["seenRunning"], true) << how << ": the statement must have been running at the end";
    const std::string marker = r["marker"];
    int left = statements_holding(marker);
    // The server may need a moment to drop the session, so it is asked again up to 50 times with
    // 100 ms between, about 5 seconds. A -1 keeps the loop going as well and fails the check below
    // if it lasts.
    for (int i = 0; i < 50 && left != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = statements_holding(marker);
    }
    EXPECT_EQ(left, 0) << how << ": the statement must not run on once the program has ended";
}

TEST_F(WindowTest, ClosingTheWindowCancelsTheRunningStatementOnTheServer) {
    if (!std::getenv("SONDREL_PG_HOST")) GTEST_SKIP() << "needs the test server (SONDREL_PG_*)";
    const json r = probe("running");
    // A failed ASSERT inside the helper leaves only the helper; this wrapper ends the test as
    // well, before further fields of the report are read.
    ASSERT_NO_FATAL_FAILURE(expect_statement_ended(r, "window close"));
    EXPECT_EQ(r["endedBySignal"], 0) << "a closed window is no signal";
    std::printf("window closed to back end ended: %.0f ms\n", r["closeToEndMs"].get<double>());
}

TEST_F(WindowTest, AnEndingSignalEndsTheProgramAsAWindowCloseDoes) {
    if (!std::getenv("SONDREL_PG_HOST")) GTEST_SKIP() << "needs the test server (SONDREL_PG_*)";
    // A desktop logout, Ctrl+C in a terminal, the terminal closed.
    for (const auto& [name, signo] : {std::pair{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}}) {
        const json r = probe("running", {name});
        ASSERT_NO_FATAL_FAILURE(expect_statement_ended(r, name));
        EXPECT_EQ(r["endedBySignal"], signo) << name << " must close the window: " << r.dump();
        EXPECT_LT(r["closeToEndMs"].get<double>(), 10'000)
            << name << ": the program must end within the bound of a window close";
        std::printf("SIG%s to back end ended: %.0f ms\n", name, r["closeToEndMs"].get<double>());
    }
}

TEST_F(WindowTest, ProgramRunsUntilStoppedAndEndsWith101WithoutDisplay) {
    // Here timeout runs inside xvfb-run and stops only the program, after 5 seconds. Its status
    // 124 says that the time ran out, so a program that ended early by itself would show another
    // value.
    const Outcome shown = spawn({"xvfb-run", "-a", "timeout", "5", SONDREL_PROGRAM_PATH});
    EXPECT_EQ(shown.status, 124) << "the program must still be running when stopped:\n" << shown.err;

    // Started directly, without xvfb-run and with both display variables removed, so that no
    // window can be opened.
    const Outcome headless = spawn({SONDREL_PROGRAM_PATH}, false);
    EXPECT_EQ(headless.status, 101) << headless.err;
    EXPECT_NE(headless.err.find("error while running sondrel application"), std::string::npos)
        << headless.err;
}

}  // namespace
