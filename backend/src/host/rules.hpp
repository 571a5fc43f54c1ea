// The host's decisions that need no window: reading a bridge message, writing its reply, which addresses
// the web view may show, where a download is saved, and how large the window opens.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../args.hpp"
#include "../lib.hpp"
#include "../types.hpp"

namespace sondrel::host {

/// The scheme of the application-private address the page is served from.
inline constexpr std::string_view kAppScheme = "sondrel";

/// One call as the page's bridge script sends it: {"command": …, "args": {…}} or {"command": …, "bytes":
/// true}.
struct BridgeCall {
    std::string command;
    nlohmann::json args;
    bool bytes_payload = false;
};

/// Reads the bridge script's message text; missing or null args stand for an empty object.
[[nodiscard]] Result<BridgeCall> parse_bridge_message(std::string_view text);

/// The reply text the bridge script unpacks: "[1,<answer>]" resolves with the answer, "[0,<rejection>]"
/// rejects with the rejection's value (a plain text, or a {code, message} object).
[[nodiscard]] std::string bridge_reply(const Answer& answer);

/// What the web view does with a navigation.
enum class Navigation { allow, download, refuse };

/// Only the application-private address (and the development server when one is configured: `dev_url`
/// ends with "/", empty for none) is shown; blob data of the page's own origin is downloaded; everything
/// else is refused.
[[nodiscard]] Navigation navigation_verdict(std::string_view uri, std::string_view dev_url);

/// The file a download is saved as: the suggested name's last component inside `dir`, numbered
/// "name (1).ext", "name (2).ext", … while `exists` says the name is taken.
[[nodiscard]] std::string download_path(const std::string& dir, std::string_view suggested,
                                        const std::function<bool(const std::string&)>& exists);

/// What the host does next about closing the window.
enum class CloseStep { none, ask_page, close };

/// The window's close requests. The page is asked first: it may keep the window open to ask the user,
/// and closes it itself on the user's consent. A page that leaves the ask unanswered (hung, or not
/// loaded) never keeps the window open: a further request, or the ask's time running out, closes it.
class CloseRequests {
public:
    /// The user (the title bar's button) or the driver asks to close the window.
    [[nodiscard]] CloseStep requested();
    /// The page answered the ask: `keeps` when it keeps the window open to ask the user itself.
    [[nodiscard]] CloseStep answered(bool keeps);
    /// The ask's time ran out.
    [[nodiscard]] CloseStep timed_out();

private:
    bool unanswered_ = false;
};

/// A width and a height in the desktop's logical pixels (device pixels divided by the scale).
struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

/// The size the window opens at and the least size it may be given.
struct WindowSizes {
    Size opening;
    Size minimum;
    friend bool operator==(const WindowSizes&, const WindowSizes&) = default;
};

/// The configured sizes cut, side by side, to the monitor's work area, so the window never opens larger
/// than the screen; the configured minimum stays wherever it fits. Without a work area (or an empty one)
/// the configured sizes stand.
[[nodiscard]] WindowSizes window_sizes(Size configured, Size minimum, std::optional<Size> work_area);

}  // namespace sondrel::host
