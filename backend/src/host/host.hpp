// Our own small desktop host on WebKitGTK: the application builder that `main` assembles (plug-ins and
// one invocation handler), the application context built at start-up, and the window. The host knows
// nothing of databases: every call from the page goes to the handler it is given.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../lib.hpp"
#include "../types.hpp"

struct _WebKitWebView;  // keeps GTK and WebKit headers out of everyone who starts the host

namespace sondrel::host {

class FileTable;
namespace config {
struct WindowConfig;
}

/// A plug-in: its name and the script it adds to the page before the page's own scripts run.
struct Plugin {
    std::string name;
    std::string page_script;
};

/// The link opener: its page script takes over clicks on links that would leave the page and asks
/// "plugin:opener|open_url" to open them outside the program.
[[nodiscard]] Plugin opener_plugin();

/// The self-updater: no page script and no command the page may call; its settings are part of the
/// application context, and nothing starts a check.
[[nodiscard]] Plugin updater_plugin();

/// What the self-updater would use for a check; nothing in the program starts one.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string current_version;
};

/// Everything fixed at build time that the host needs, built once before the window exists and
/// read-only afterwards.
struct AppContext {
    const config::WindowConfig* window = nullptr;
    std::span<const unsigned char> default_icon;  // 16 × 16 RGBA, rows top to bottom
    const FileTable* files = nullptr;
    UpdaterSettings updater;
};

/// Builds the context from the build-time configuration and the embedded file table.
[[nodiscard]] Result<AppContext> build_context();

/// Builds the context on a thread of its own with an 8 MiB stack and waits for it. The error text is
/// the whole message for standard error.
[[nodiscard]] Result<AppContext> build_context_on_thread();

/// The host's handler for every call from the page; called on the main thread, it must not block.
using InvokeHandler = std::function<void(Invocation)>;

/// Assembles the application and runs it.
class Builder {
public:
    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(InvokeHandler handler);
    /// Reads the host's own arguments (as GTK reads its own): `--automation` lets WebKit's WebDriver
    /// server drive the window, a test affordance. Other arguments are ignored.
    Builder& arguments(int argc, const char* const* argv);
    /// Called on the main thread each time a page has finished loading.
    Builder& on_page_load(std::function<void(_WebKitWebView*)> callback);

    /// Opens the window and runs the event loop on this thread until the window closes, or until
    /// SIGTERM, SIGINT or SIGHUP closes it without asking anything. Returns the host's error when it
    /// cannot start (no display, for example).
    [[nodiscard]] std::optional<std::string> run(const AppContext& context);
    /// The signal that ended `run`; 0 when the window was closed.
    [[nodiscard]] int ending_signal() const;

    /// What the window's callbacks are wired to.
    struct Parts {
        std::vector<Plugin> plugins;
        InvokeHandler handler;
        std::function<void(_WebKitWebView*)> page_loaded;
        bool automation = false;
    };

private:
    Parts parts_;
};

}  // namespace sondrel::host
