// Lets WebKit's WebDriver server drive the real window. A test affordance only: it is switched on by the
// `--automation` argument, and without it the host opens no port and builds the window as before.
#pragma once

#include <string_view>

struct _WebKitWebContext;
struct _WebKitWebView;

namespace sondrel::host {

/// The version text "major.minor.micro" as the three numbers an automation session reports; parts that are
/// missing or not numbers read as 0.
struct VersionNumbers {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
};
[[nodiscard]] VersionNumbers version_numbers(std::string_view version);

/// Allows automation on `context` and answers the session's one request for a web view with `view`, which
/// must have been built with "is-controlled-by-automation" set (a construct-only property). Any further
/// request is refused. The session is told the application's name and version, and the window closes when
/// the view asks to close, so that ending the session ends the program.
void enable_automation(_WebKitWebContext* context, _WebKitWebView* view);

}  // namespace sondrel::host
