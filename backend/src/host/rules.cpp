/*
 * Turns plain inputs into the host's decisions without touching a window; the one state kept
 * between calls is the flag in CloseRequests. A page call is parsed into a command with its
 * arguments, and its answer is later wrapped as a two-element JSON array. Closing runs as a small
 * state machine: a request sets the flag, and an answer clears it.
 */
#include "rules.hpp"

#include <algorithm>

namespace sondrel::host {

Result<BridgeCall> parse_bridge_message(std::string_view text) {
    if (auto refusal = nesting_refusal(text)) return Err{std::move(*refusal)};
    // With exceptions off, malformed text yields a discarded value, which the next check turns
    // into an error.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return Err{"invalid bridge message"};
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string())
        return Err{"invalid bridge message: no command name"};
    BridgeCall call{command->get<std::string>(), nlohmann::json::object(), false};
    // Only a JSON true counts, and it wins over args, which then stay an empty object.
    if (const auto bytes = message.find("bytes"); bytes != message.end() && *bytes == true) {
        call.bytes_payload = true;
    } else if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
        call.args = std::move(*args);
    }
    return call;
}

std::string bridge_reply(const Answer& answer) {
    // The answer's json is spliced in unescaped, so it must already be valid JSON text.
    return (answer.ok ? "[1," : "[0,") + answer.json + "]";
}

Navigation navigation_verdict(std::string_view uri, std::string_view dev_url) {
    const std::string app_origin = std::string{kAppScheme} + ":";
    // The development origin itself, not a longer port or host name that merely starts with it.
    const auto dev_origin = dev_url.substr(0, dev_url.empty() ? 0 : dev_url.size() - 1);
    const auto is_dev = [&](std::string_view u) {
        return !dev_url.empty() && (u.starts_with(dev_url) || u == dev_origin);
    };
    if (uri.starts_with(app_origin) || is_dev(uri)) return Navigation::allow;
    // The page's own data (the activity log export) is saved, never shown in place of the page.
    if (uri.starts_with("blob:")) {
        const auto inner = uri.substr(5);
        if (inner.starts_with(app_origin) || is_dev(inner)) return Navigation::download;
    }
    return Navigation::refuse;
}

std::string download_path(const std::string& dir, std::string_view suggested,
                          const std::function<bool(const std::string&)>& exists) {
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name{suggested};
    if (name.empty() || name == "." || name == "..") name = "download";
    const auto dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" becomes ".profile (1)", while "log.tar.gz"
    // becomes "log.tar (1).gz".
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    std::string path = dir + "/" + name;
    for (int n = 1; exists(path); ++n) path = dir + "/" + stem + " (" + std::to_string(n) + ")" + ext;
    return path;
}

CloseStep CloseRequests::requested() {
    if (unanswered_) return CloseStep::close;
    unanswered_ = true;
    return CloseStep::ask_page;
}

CloseStep CloseRequests::answered(bool keeps) {
    // A late or repeated answer, with no ask pending, must not close the window.
    if (!unanswered_) return CloseStep::none;
    unanswered_ = false;
    return keeps ? CloseStep::none : CloseStep::close;
}

CloseStep CloseRequests::timed_out() {
    // The flag stays set, so a further request closes too.
    return unanswered_ ? CloseStep::close : CloseStep::none;
}

WindowSizes window_sizes(Size configured, Size minimum, std::optional<Size> work_area) {
    if (!work_area || work_area->width <= 0 || work_area->height <= 0) return {configured, minimum};
    const auto fit = [](int wanted, int least, int room) {
        // The minimum yields to the screen: wanted 1200, least 800 and room 1000 open at 1000 with
        // minimum 800; room 600 makes both 600.
        const int floor = std::min(least, room);
        return std::pair{std::max(std::min(wanted, room), floor), floor};
    };
    const auto [width, min_width] = fit(configured.width, minimum.width, work_area->width);
    const auto [height, min_height] = fit(configured.height, minimum.height, work_area->height);
    return {{width, height}, {min_width, min_height}};
}

}  // namespace sondrel::host
