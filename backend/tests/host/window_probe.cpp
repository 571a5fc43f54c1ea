// Test helper: starts the window exactly as `run` does, then drives the loaded page for one scenario and
// prints what it found as one JSON line on standard output before closing the window.
//   bridge        calls through the page's bridge and clicks links that would leave the page
//   store-write   writes local storage
//   store-read    reads it back (run after store-write, with the same data directory)
//   window        reports the window's geometry, title and icon, then tries to shrink it
//   services      writes the clipboard and downloads a file the way the activity log export does
//   handover <program> [args]  covers the window with another one, then starts the program with the
//                 arguments on the same profile
//   running [TERM|INT|HUP]  connects to the test server (SONDREL_PG_*), leaves a statement running,
//                 closes the window once the server runs it (or sends the process the signal), and
//                 reports after the back end's end
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glib-unix.h>
#include <libpq-fe.h>
#include <webkit2/webkit2.h>

#include "commands.hpp"
#include "host/host.hpp"
#include "lib.hpp"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();
const double kStartEpochMs =
    std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();

std::string g_mode;
std::vector<std::string> g_second_start;  // the program and its arguments
bool g_started = false;

constexpr const char* kBridgeScenario = R"js(
const settle = (promise) =>
  promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error, type: typeof error }));
const bridge = window.__SONDREL__;
const resolved = await settle(bridge.invoke('db_cancel_query', { executionId: 'no-such-execution' }));
const notFound = await settle(bridge.invoke('db_no_such_command', { serverId: 's1' }));
const refused = await settle(bridge.invoke('plugin:opener|open_url', { url: 'https://example.com/' }));
const badArgs = await settle(bridge.invoke('db_list_schemas', {}));
// Watch what the page sends through the bridge while links are clicked.
const channel = window.webkit.messageHandlers.sondrel;
const post = channel.postMessage.bind(channel);
const sent = [];
channel.postMessage = (message) => {
  sent.push(JSON.parse(message));
  return post(message);
};
const before = location.href;
const link = (href, target) => {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.textContent = href;
  document.body.append(a);
  return a;
};
link('https://example.com/blank', '_blank').click();
link('https://example.com/ctrl').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
link('https://example.com/plain').click();
link('ftp://example.com/blank', '_blank').click();
await new Promise((resolve) => setTimeout(resolve, 700));
// On a busy machine the first paint can come later still: wait for it, within bounds.
const paint = await new Promise((done) => {
  const seen = () => performance.getEntriesByName('first-contentful-paint')[0];
  if (seen()) return done(seen());
  new PerformanceObserver(() => seen() && done(seen())).observe({ type: 'paint', buffered: true });
  setTimeout(() => done(seen()), 3000);
});
return JSON.stringify({
  resolved, notFound, refused, badArgs,
  stayed: location.href === before,
  openerRequests: sent,
  href: location.href,
  rootRendered: document.getElementById('root')?.childElementCount ?? -1,
  paintEpochMs: paint ? performance.timeOrigin + paint.startTime : null,
});
)js";

constexpr const char* kStoreWrite = R"js(
localStorage.setItem('sondrel-probe', value);
return JSON.stringify({ written: localStorage.getItem('sondrel-probe') });
)js";

constexpr const char* kStoreRead = R"js(
return JSON.stringify({ read: localStorage.getItem('sondrel-probe') });
)js";

constexpr const char* kServices = R"js(
let clipboard;
try {
  await navigator.clipboard.writeText('copied by the page');
  clipboard = 'written';
} catch (error) {
  clipboard = String(error);
}
const url = URL.createObjectURL(new Blob(['log line 1\n'], { type: 'text/plain' }));
const link = document.createElement('a');
link.href = url;
link.download = 'sondrel-activity-log.txt';
document.body.append(link);
link.click();
link.remove();
return JSON.stringify({ clipboard, href: location.href });
)js";

constexpr const char* kRunning = R"js(
const bridge = window.__SONDREL__;
const connected = await bridge.invoke('db_connect', { request: JSON.parse(request) });
// Left running: the window closes under it.
bridge.invoke('db_execute_query', { sql, serverId: 'window' });
return JSON.stringify({ connected: connected.success === true });
)js";

// The running scenario's report, completed once the back end has ended.
nlohmann::json g_running;
Clock::time_point g_closed_at;

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

/// The test server's connection request, as the page sends it.
nlohmann::json test_server_request() {
    return {{"serverId", "window"},
            {"name", "window"},
            {"host", env_or_empty("SONDREL_PG_HOST")},
            {"port", std::atoi(env_or_empty("SONDREL_PG_PORT").c_str())},
            {"username", env_or_empty("SONDREL_PG_USER")},
            {"password", env_or_empty("SONDREL_PG_PASSWORD")},
            {"database", env_or_empty("SONDREL_PG_DATABASE")},
            {"sslMode", "prefer"}};
}

std::string running_marker() {
    return "window close " + std::to_string(::getpid());
}

/// Whether a statement holding the marker runs on the test server, asked over a session of our own.
bool statement_seen() {
    const std::string port = env_or_empty("SONDREL_PG_PORT");
    const std::string host = env_or_empty("SONDREL_PG_HOST");
    const std::string user = env_or_empty("SONDREL_PG_USER");
    const std::string password = env_or_empty("SONDREL_PG_PASSWORD");
    const std::string database = env_or_empty("SONDREL_PG_DATABASE");
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {host.c_str(),     port.c_str(),     user.c_str(),
                            password.c_str(), database.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    const std::string sql =
        "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query "
        "LIKE '%" +
        running_marker() + "%'";
    PGresult* res = PQexec(conn, sql.c_str());
    const bool seen = PQresultStatus(res) == PGRES_TUPLES_OK && std::string(PQgetvalue(res, 0, 0)) != "0";
    PQclear(res);
    PQfinish(conn);
    return seen;
}

/// The signal the running scenario ends the process with instead of closing the window; 0 for none.
int ending_signal() {
    const std::string name = g_second_start.empty() ? "" : g_second_start.front();
    for (const auto& [known, signo] : {std::pair{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}}) {
        if (name == known) return signo;
    }
    return 0;
}

/// Closes the window once the statement runs on the server (or after ten seconds without it).
gboolean close_when_running(gpointer data) {
    static int rounds = 0;
    const bool seen = statement_seen();
    if (!seen && ++rounds < 200) return G_SOURCE_CONTINUE;
    g_running["seenRunning"] = seen;
    g_closed_at = Clock::now();
    // For a benchmark that times the whole way to the process's exit.
    g_running["closedAtEpochMs"] =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (const int signo = ending_signal()) {
        ::kill(::getpid(), signo);
    } else {
        gtk_widget_destroy(GTK_WIDGET(data));
    }
    return G_SOURCE_REMOVE;
}

void finish(GtkWidget* window, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    gtk_widget_destroy(window);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (!value) {
        finish(window, nlohmann::json{{"scriptError", error->message}}.dump());
        g_error_free(error);
        return;
    }
    char* text = jsc_value_to_string(value);
    auto report = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    g_object_unref(value);
    report["loadedMs"] = std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
    if (g_mode == "running") {
        g_running = std::move(report);
        g_running["marker"] = running_marker();
        g_timeout_add(50, close_when_running, window);
        return;
    }
    if (report.contains("paintEpochMs") && report["paintEpochMs"].is_number()) {
        report["firstPaintSinceStartMs"] = report["paintEpochMs"].get<double>() - kStartEpochMs;
    }
    if (g_mode != "services") {
        finish(window, report.dump());
        return;
    }
    // The download is written by the network process: wait for the file before the window closes.
    static nlohmann::json pending;
    pending = std::move(report);
    gchar* text_on_clipboard = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    pending["clipboardText"] = text_on_clipboard ? text_on_clipboard : "";
    g_free(text_on_clipboard);
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            static int rounds = 0;
            gchar* path =
                g_build_filename(g_get_home_dir(), "Downloads", "sondrel-activity-log.txt", nullptr);
            gchar* contents = nullptr;
            if (g_file_get_contents(path, &contents, nullptr, nullptr) || ++rounds > 50) {
                pending["downloaded"] = contents ? contents : "";
                g_free(contents);
                finish(GTK_WIDGET(data), pending.dump());
                g_free(path);
                return G_SOURCE_REMOVE;
            }
            g_free(path);
            return G_SOURCE_CONTINUE;
        },
        window);
}

void run_script(WebKitWebView* view, const char* body, GVariant* args) {
    webkit_web_view_call_async_javascript_function(view, body, -1, args, nullptr, nullptr, nullptr,
                                                   on_script_done, nullptr);
}

gboolean report_window(gpointer data) {
    auto* window = GTK_WINDOW(data);
    static nlohmann::json report;
    int w = 0;
    int h = 0;
    int x = 0;
    int y = 0;
    gtk_window_get_size(window, &w, &h);
    if (report.empty()) {
        gtk_window_get_position(window, &x, &y);
        GdkRectangle screen{};
        gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
        GdkPixbuf* icon = gtk_window_get_icon(window);
        report = {{"width", w},
                  {"height", h},
                  {"x", x},
                  {"y", y},
                  {"screenWidth", screen.width},
                  {"screenHeight", screen.height},
                  {"title", gtk_window_get_title(window)},
                  {"role", gtk_window_get_role(window)},
                  {"iconSize", icon ? gdk_pixbuf_get_width(icon) : 0},
                  {"iconHasAlpha", icon ? gdk_pixbuf_get_has_alpha(icon) != 0 : false}};
        gtk_window_resize(window, 300, 200);
        g_timeout_add(500, report_window, window);
        return G_SOURCE_REMOVE;
    }
    report["shrunkWidth"] = w;
    report["shrunkHeight"] = h;
    finish(GTK_WIDGET(window), report.dump());
    return G_SOURCE_REMOVE;
}

// ---- handover: a second start on this profile must bring this window forward and end ----

struct HandoverRun {
    GtkWindow* main;
    GtkWindow* cover;
    nlohmann::json report;
    Clock::time_point started;
    GPid pid = 0;
    int err_fd = -1;
};

// Polls `done` every 50 ms for at most `limit` rounds, then calls `next` with whether it held.
void poll_then(HandoverRun* run, bool (*done)(HandoverRun*), void (*next)(HandoverRun*, bool), int limit) {
    struct Poll {
        HandoverRun* run;
        bool (*done)(HandoverRun*);
        void (*next)(HandoverRun*, bool);
        int left;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Poll*>(data);
            const bool held = p->done(p->run);
            if (!held && --p->left > 0) return G_SOURCE_CONTINUE;
            p->next(p->run, held);
            return G_SOURCE_REMOVE;
        },
        new Poll{run, done, next, limit}, [](gpointer data) { delete static_cast<Poll*>(data); });
}

void report_focus(HandoverRun* run, bool) {
    run->report["mainActiveAfter"] = gtk_window_is_active(run->main) != 0;
    run->report["coverActiveAfter"] = gtk_window_is_active(run->cover) != 0;
    run->report["mainVisibleAfter"] = gtk_widget_get_visible(GTK_WIDGET(run->main)) != 0;
    gtk_widget_destroy(GTK_WIDGET(run->cover));
    finish(GTK_WIDGET(run->main), run->report.dump());
}

void on_second_start_ended(GPid pid, gint wait_status, gpointer data) {
    auto* run = static_cast<HandoverRun*>(data);
    g_spawn_close_pid(pid);
    run->pid = 0;
    // What it said on standard error; without waiting for helpers that may still hold the pipe.
    g_unix_set_fd_nonblocking(run->err_fd, TRUE, nullptr);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = read(run->err_fd, buffer, sizeof buffer)) > 0;) said.append(buffer, got);
    close(run->err_fd);
    run->report["secondStderr"] = said;
    run->report["secondStatus"] =
        WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    run->report["secondMs"] = std::chrono::duration<double, std::milli>(Clock::now() - run->started).count();
    poll_then(
        run, [](HandoverRun* r) { return gtk_window_is_active(r->main) != 0; }, report_focus, 60);
}

void start_second_copy(HandoverRun* run, bool cover_active) {
    run->report["mainActiveBefore"] = gtk_window_is_active(run->main) != 0;
    run->report["coverActiveBefore"] = cover_active;
    // The same environment, so the same profile: what a user's second launch does.
    std::vector<char*> argv;
    for (std::string& arg : g_second_start) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    run->started = Clock::now();
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                  &run->pid, nullptr, nullptr, &run->err_fd, &error)) {
        run->report["spawnError"] = error->message;
        g_error_free(error);
        report_focus(run, false);
        return;
    }
    g_child_watch_add(run->pid, on_second_start_ended, run);
    // A second copy that opens a window of its own instead never ends: stop it and say so.
    g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
            auto* r = static_cast<HandoverRun*>(data);
            if (r->pid) kill(r->pid, SIGTERM);
            return G_SOURCE_REMOVE;
        },
        run);
}

void start_handover(GtkWindow* main) {
    GtkWidget* cover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(cover), 400, 300);
    gtk_widget_show_all(cover);
    gtk_window_present(GTK_WINDOW(cover));
    auto* run = new HandoverRun{main, GTK_WINDOW(cover), nlohmann::json::object(), {}};
    poll_then(
        run, [](HandoverRun* r) { return gtk_window_is_active(r->cover) != 0; }, start_second_copy, 100);
}

void on_page_loaded(WebKitWebView* view) {
    if (g_started) return;
    g_started = true;
    if (g_mode == "bridge") {
        run_script(view, kBridgeScenario, nullptr);
    } else if (g_mode == "store-write") {
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "value", "s", "kept across restarts");
        run_script(view, kStoreWrite, g_variant_dict_end(&dict));
    } else if (g_mode == "store-read") {
        run_script(view, kStoreRead, nullptr);
    } else if (g_mode == "services") {
        run_script(view, kServices, nullptr);
    } else if (g_mode == "window") {
        g_timeout_add(300, report_window, gtk_widget_get_toplevel(GTK_WIDGET(view)));
    } else if (g_mode == "handover") {
        start_handover(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
    } else if (g_mode == "running") {
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "request", "s", test_server_request().dump().c_str());
        const std::string sql = "SELECT pg_sleep(60) -- " + running_marker();
        g_variant_dict_insert(&dict, "sql", "s", sql.c_str());
        run_script(view, kRunning, g_variant_dict_end(&dict));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s bridge|store-write|store-read|window|services|running|handover <program>\n",
                     argv[0]);
        return 2;
    }
    g_mode = argv[1];
    g_second_start.assign(argv + 2, argv + argc);
    using namespace sondrel;
    host::Builder builder;
    builder.plugin(host::opener_plugin());
    builder.plugin(host::updater_plugin());
    auto state = std::make_shared<DbState>();
    builder.invoke_handler([state](Invocation inv) { handle_invocation(state, std::move(inv)); });
    builder.on_page_load(on_page_loaded);
    auto context = host::build_context_on_thread();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 101;
    }
    if (auto failure = builder.run(*context)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 101;
    }
    // As the program ends once its window is gone.
    shutdown(state);
    if (g_mode == "running" && !g_running.is_null()) {
        g_running["endedBySignal"] = builder.ending_signal();
        g_running["closeToEndMs"] =
            std::chrono::duration<double, std::milli>(Clock::now() - g_closed_at).count();
        std::printf("%s\n", g_running.dump().c_str());
    }
    return 0;
}
