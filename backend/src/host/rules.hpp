// The host's decisions that need no window: reading a bridge message, writing its reply, which addresses
// the web view may show, and where a download is saved.
#pragma once

#include <functional>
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

}  // namespace sondrel::host
