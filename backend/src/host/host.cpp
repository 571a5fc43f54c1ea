#include "host.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include "app_config.hpp"
#include "automation.hpp"
#include "file_table.hpp"
#include "instance.hpp"
#include "page_scripts.hpp"
#include "rules.hpp"

namespace sondrel::host {

namespace {

// 16 × 16 RGBA, the same picture as the 16-pixel image of icons/icon.ico.
constexpr unsigned char kDefaultIcon[] = {
#include "default_icon.inc"
};
static_assert(sizeof kDefaultIcon == 16 * 16 * 4);

constexpr const char* kMessageHandler = "sondrel";
constexpr const char* kWindowHandler = "sondrelWindow";

#ifdef SONDREL_DEV_SERVER
constexpr std::string_view kDevServer = config::kDevUrl;
#else
constexpr std::string_view kDevServer;
#endif

template <class T>
struct GFree {
    void operator()(T* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree<gchar>>;

// ---- serving the file table ----

void serve_file(WebKitURISchemeRequest* request, gpointer data) {
    const auto* files = static_cast<const FileTable*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const TableEntry* entry = files->lookup(decode_request_path(raw_path ? raw_path : ""));
    auto bytes = entry ? files->decompress(*entry) : std::nullopt;
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded file for %s",
                                    raw_path ? raw_path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
    webkit_uri_scheme_response_set_content_type(response, std::string{content_type(entry->path)}.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

// ---- the command bridge ----

// A page call's reply handle. WebKit objects may only be touched on the main thread, while answers
// arrive on runtime workers: the reply is handed back to the main thread by an idle callback.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Any thread; only the first answer counts.
    void send(const Answer& answer) {
        if (WebKitScriptMessageReply* reply = reply_.exchange(nullptr)) {
            g_idle_add(deliver,
                       new Delivery{reply, JSC_CONTEXT(g_object_ref(context_)), bridge_reply(answer)});
        }
    }

    // Gives the references back on the main thread, also for a handle dropped unanswered.
    ~PendingReply() { g_idle_add(release, new Delivery{reply_.exchange(nullptr), context_, {}}); }

private:
    struct Delivery {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::string text;
    };

    static gboolean deliver(gpointer data) {
        auto* d = static_cast<Delivery*>(data);
        JSCValue* value = jsc_value_new_string(d->context, d->text.c_str());
        webkit_script_message_reply_return_value(d->reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(d->reply);
        g_object_unref(d->context);
        delete d;
        return G_SOURCE_REMOVE;
    }

    static gboolean release(gpointer data) {
        auto* d = static_cast<Delivery*>(data);
        if (d->reply) webkit_script_message_reply_unref(d->reply);
        g_object_unref(d->context);
        delete d;
        return G_SOURCE_REMOVE;
    }

    std::atomic<WebKitScriptMessageReply*> reply_;
    JSCContext* context_;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    const auto& parts = *static_cast<const Builder::Parts*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const GText text{jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("")};
    auto call = parse_bridge_message(text.get());
    if (!call) {
        pending->send({false, nlohmann::json(call.error()).dump()});
        return TRUE;
    }
    // The handler only starts work; the answer comes back through `pending` on a worker thread.
    parts.handler(Invocation{std::move(call->command), std::move(call->args),
                             [pending](Answer answer) { pending->send(answer); }, call->bytes_payload});
    return TRUE;
}

// ---- navigation, new windows, downloads ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            switch (uri ? navigation_verdict(uri, kDevServer) : Navigation::refuse) {
                case Navigation::allow:
                    webkit_policy_decision_use(decision);
                    break;
                case Navigation::download:
                    webkit_policy_decision_download(decision);
                    break;
                case Navigation::refuse:
                    webkit_policy_decision_ignore(decision);
                    break;
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const GText fallback{g_build_filename(g_get_home_dir(), "Downloads", nullptr)};
    const std::string dir = special ? special : fallback.get();
    g_mkdir_with_parents(dir.c_str(), 0755);
    const std::string path = download_path(dir, suggested ? suggested : "", [](const std::string& p) {
        return g_file_test(p.c_str(), G_FILE_TEST_EXISTS);
    });
    const GText uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)};
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    const auto& parts = *static_cast<const Builder::Parts*>(data);
    if (event == WEBKIT_LOAD_FINISHED && parts.page_loaded) parts.page_loaded(view);
}

std::string data_directory(const char* base) {
    const GText dir{g_build_filename(base, std::string{config::kIdentifier}.c_str(), nullptr)};
    return dir.get();
}

/// The web context: a persistent data directory of our own (local storage must survive a restart) and
/// the program's scheme, served from the file table.
WebKitWebContext* new_web_context(const FileTable* files) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_directory(g_get_user_data_dir()).c_str(), "base-cache-directory",
        data_directory(g_get_user_cache_dir()).c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string scheme{kAppScheme};
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_file, const_cast<FileTable*>(files),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), nullptr);
    return web;
}

/// The bridge's message handler and the scripts every page gets: the bridge's, then the plug-ins'.
WebKitUserContentManager* new_content_manager(Builder::Parts& parts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::sondrel", G_CALLBACK(on_script_message),
                     &parts);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kWindowHandler);
    const auto add_script = [&](const char* source) {
        WebKitUserScript* script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(scripts::kBridge);
    for (const Plugin& plugin : parts.plugins) {
        if (!plugin.page_script.empty()) add_script(plugin.page_script.c_str());
    }
    return content;
}

/// The view's settings; `automation` when WebKit's WebDriver server drives the window.
WebKitSettings* new_settings(bool automation) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, !kDevServer.empty());
    // Drawn on the CPU always: through software GL (no GPU, remote and virtual displays) every new kind
    // of composited layer first compiles its shaders, which held a new code editor's first frame for
    // seconds; these flat widgets gain nothing from a GPU, and one drawing path is the one tested.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Under automation the page's console goes to standard output, where a failed flow's report shows it.
    if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    return settings;
}

/// The work area (the screen less its panels) of the monitor the window opens on: the one under the
/// pointer, as centring picks it, else the primary one; in logical pixels, as window sizes are.
std::optional<Size> work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return Size{area.width, area.height};
}

/// The top-level window around `view`, as the window configuration describes it, fitted to the screen.
GtkWindow* open_window(const config::WindowConfig& wc, std::span<const unsigned char> default_icon,
                       GtkWidget* view) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string{wc.title}.c_str());
    gtk_window_set_role(GTK_WINDOW(window), std::string{wc.label}.c_str());
    const auto [opening, minimum] =
        window_sizes({wc.width, wc.height}, {wc.min_width, wc.min_height}, work_area());
    gtk_window_set_default_size(GTK_WINDOW(window), opening.width, opening.height);
    GdkGeometry hints{};
    hints.min_width = minimum.width;
    hints.min_height = minimum.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (wc.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16,
                                               16 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    return GTK_WINDOW(window);
}

// ---- closing the window ----

// The page's listeners may cancel the event to keep the window open; the value is whether none did. A
// page that is not loaded has none, and lets the window close.
constexpr const char* kAskPage =
    "window.dispatchEvent(new Event('sondrel:close-request', { cancelable: true }))";
// A live page answers within milliseconds; one that does not answer in this time is taken for hung.
constexpr guint kPageAnswerMs = 3000;

// The user's ways of closing the window come here: the title bar's button (the window manager's close
// request), and the page's consent once it asked the user. The driver's Close Window and Delete Session
// close the view directly (see automation.cpp), as ending a session must never wait for an answer.
struct WindowClose {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    CloseRequests requests;
    guint timer = 0;
    GCancellable* pending = nullptr;  // the asks under way; cancelled as the window goes
};

/// Closes the window at once, without asking: the event loop ends, and the program after it cancels
/// what still runs on the servers and ends the sessions.
void close_now(WindowClose& closing) {
    if (closing.window) gtk_widget_destroy(closing.window);
}

void take_step(WindowClose& closing, CloseStep step);

void on_page_answer(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool gone = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool keeps = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    if (gone) return;  // the window closed meanwhile
    auto& closing = *static_cast<WindowClose*>(data);
    if (closing.timer) g_source_remove(closing.timer);
    closing.timer = 0;
    // A script that failed counts as a page with nothing to ask.
    take_step(closing, closing.requests.answered(keeps));
}

gboolean on_page_silent(gpointer data) {
    auto& closing = *static_cast<WindowClose*>(data);
    closing.timer = 0;
    take_step(closing, closing.requests.timed_out());
    return G_SOURCE_REMOVE;
}

void take_step(WindowClose& closing, CloseStep step) {
    switch (step) {
        case CloseStep::none:
            break;
        case CloseStep::close:
            close_now(closing);
            break;
        case CloseStep::ask_page:
            webkit_web_view_evaluate_javascript(closing.view, kAskPage, -1, nullptr, nullptr, closing.pending,
                                                on_page_answer, &closing);
            closing.timer = g_timeout_add(kPageAnswerMs, on_page_silent, &closing);
            break;
    }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto& closing = *static_cast<WindowClose*>(data);
    take_step(closing, closing.requests.requested());
    return TRUE;  // the window goes only through close_now
}

void on_page_consents(WebKitUserContentManager*, gpointer /*message*/, gpointer data) {
    close_now(*static_cast<WindowClose*>(data));
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& closing = *static_cast<WindowClose*>(data);
    closing.window = nullptr;
    if (closing.timer) g_source_remove(closing.timer);
    closing.timer = 0;
    g_cancellable_cancel(closing.pending);
}

// ---- one copy per profile ----

// What a later start on this profile needs from the running copy: the window to bring forward.
struct Handover {
    ProfileLock* lock;
    GtkWindow* window;
    guint source;
};

gboolean on_handover_request(gint, GIOCondition, gpointer data) {
    auto& handover = *static_cast<Handover*>(data);
    handover.lock->serve_one([&](std::string_view token) {
        // The later start's token carries the user's launch, so the desktop lets the window come forward.
        if (!token.empty()) gtk_window_set_startup_id(handover.window, std::string{token}.c_str());
        gtk_window_present(handover.window);
    });
    return G_SOURCE_CONTINUE;
}

// From the moment the window closes a later start waits for the lock, which the process drops as it
// ends: it then starts as the running copy itself.
void on_handover_window_gone(GtkWidget*, gpointer data) {
    auto& handover = *static_cast<Handover*>(data);
    if (handover.source) g_source_remove(handover.source);
    handover.source = 0;
    handover.lock->stop_listening();
}

// ---- ending signals ----

// The window that an ending signal closes, and the signal that did; the sources stay installed to the
// end of the process, so a second signal during the end changes nothing.
struct EndingSignals {
    GtkWidget* window = nullptr;
    int received = 0;
};

EndingSignals& ending_signals() {
    static EndingSignals ending;
    return ending;
}

gboolean on_ending_signal(gpointer data) {
    auto& ending = ending_signals();
    if (ending.window && ending.received == 0) {
        ending.received = GPOINTER_TO_INT(data);
        // Destroyed directly, not asked to close: nothing may ask the user anything on the way out.
        gtk_widget_destroy(std::exchange(ending.window, nullptr));
    }
    return G_SOURCE_CONTINUE;
}

void on_window_gone_for_signals(GtkWidget*, gpointer) {
    ending_signals().window = nullptr;
}

/// A desktop logout (SIGTERM), Ctrl+C (SIGINT) or a closed terminal (SIGHUP) ends the program as closing
/// the window does: the event loop ends, and the caller ends what still runs on the servers.
void end_on_signals(GtkWindow* window) {
    ending_signals().window = GTK_WIDGET(window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_gone_for_signals), nullptr);
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signo, on_ending_signal, GINT_TO_POINTER(signo));
}

/// The launcher's activation token for this start, if any (Wayland's, else X11's startup id).
std::string activation_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (const char* token = g_getenv(name); token && *token) return token;
    }
    return {};
}

}  // namespace

// ---- plug-ins and context ----

Plugin opener_plugin() {
    return {"opener", scripts::kOpener};
}

Plugin updater_plugin() {
    return {"updater", {}};
}

Result<AppContext> build_context() {
    const FileTable& files = FileTable::embedded();
    if (!files.find("/index.html")) {
        return Err{
            "the embedded front-end files hold no /index.html (was app/dist built before the program?)"};
    }
    if (config::kUpdateHost.empty() || config::kUpdatePubkey.empty()) {
        return Err{"the update host and public key settings must not be empty"};
    }
    AppContext context;
    context.window = &config::kMainWindow;
    context.default_icon = kDefaultIcon;
    context.files = &files;
    context.updater = {{"https://" + std::string{config::kUpdateHost} + std::string{config::kUpdatePath}},
                       std::string{config::kUpdatePubkey},
                       std::string{config::kVersion}};
    return context;
}

Result<AppContext> build_context_on_thread() {
    struct Job {
        Result<AppContext> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto& job = *static_cast<Job*>(data);
            try {
                job.result = build_context();
            } catch (const std::exception& e) {
                job.result = Err{e.what()};
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return Err{"unable to create thread with 8MiB stack: " + std::string{std::strerror(rc)}};
    pthread_join(thread, nullptr);
    if (!job.result) {
        return Err{"the generated application context failed while it was being created: " +
                   job.result.error()};
    }
    return std::move(job.result);
}

// ---- the builder and the window ----

Builder& Builder::plugin(Plugin plugin) {
    parts_.plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    parts_.handler = std::move(handler);
    return *this;
}

Builder& Builder::arguments(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view{argv[i]} == "--automation") parts_.automation = true;
    }
    return *this;
}

int Builder::ending_signal() const {
    return ending_signals().received;
}

Builder& Builder::on_page_load(std::function<void(_WebKitWebView*)> callback) {
    parts_.page_loaded = std::move(callback);
    return *this;
}

std::optional<std::string> Builder::run(const AppContext& context) {
    if (!parts_.handler) return "no invocation handler registered";
    // Before anything reads or writes the data directory. Under automation the driver waits for a window
    // of this very process, so such a start never hands over.
    auto claim = claim_profile(data_directory(g_get_user_data_dir()),
                               {.hand_over = !parts_.automation, .token = activation_token()});
    if (!claim) return claim.error();
    if (std::holds_alternative<HandedOver>(*claim)) return std::nullopt;
    ProfileLock& lock = std::get<ProfileLock>(*claim);

    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::string{"cannot open a display (DISPLAY="} + (display ? display : "") + ")";
    }

    WebKitWebContext* web = new_web_context(context.files);
    WebKitUserContentManager* content = new_content_manager(parts_);
    WindowClose closing;
    closing.pending = g_cancellable_new();
    g_signal_connect(content, "script-message-received::sondrelWindow", G_CALLBACK(on_page_consents),
                     &closing);
    WebKitSettings* settings = new_settings(parts_.automation);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, "settings",
                     settings, "is-controlled-by-automation", parts_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    if (parts_.automation) enable_automation(web, WEBKIT_WEB_VIEW(view));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &parts_);

    const config::WindowConfig& wc = *context.window;
    GtkWindow* window = open_window(wc, context.default_icon, view);
    closing.window = GTK_WIDGET(window);
    closing.view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &closing);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &closing);
    // Ending signals bypass the page's question: nothing may ask the user anything on the way out.
    end_on_signals(window);
    Handover handover{&lock, window, 0};
    if (lock.listener() >= 0) {
        handover.source = g_unix_fd_add(lock.listener(), G_IO_IN, on_handover_request, &handover);
        g_signal_connect(window, "destroy", G_CALLBACK(on_handover_window_gone), &handover);
    }

    const std::string scheme{kAppScheme};
    const std::string start =
        kDevServer.empty() ? scheme + "://localhost/" + std::string{wc.start_page} : std::string{kDevServer};
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    gtk_main();
    g_object_unref(closing.pending);
    g_object_unref(web);
    // WebKit's helper processes end once the context is gone, and the network process writes the page's
    // local storage as it ends: the profile stays locked until then, so the next start reads it all.
    const auto helpers_deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    while (children_running() && std::chrono::steady_clock::now() < helpers_deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(20'000);
    }
    return std::nullopt;
}

}  // namespace sondrel::host
