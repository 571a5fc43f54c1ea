// The command dispatcher: the one place where the page's (and the driver's) calls reach the back end.
// It knows no window: the program's `main` hands it the host's invocations.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sondrel {

struct DbState;

/// How one call ended: `ok` → `json` is the answer record's compact JSON text;
/// otherwise `json` is the rejection: a JSON string, or an object {"code","message"} for the one
/// failure the page tells apart (a credential that is not stored).
struct Answer {
    bool ok = false;
    std::string json;
};

/// Receives a call's answer exactly once, on a runtime worker thread.
using Responder = std::function<void(Answer)>;

/// One call from the page (or the driver), moved whole into its command task.
struct Invocation {
    std::string command;
    nlohmann::json args;
    Responder respond;
    bool bytes_payload = false;  // the call carried raw bytes instead of a JSON object
};

/// The names of the command table, in registration order.
[[nodiscard]] std::vector<std::string_view> command_names();

/// Host and plug-in command names ("<group>|<command>" of a host or plug-in group) are refused:
/// returns "Command <name> not allowed by ACL" for those, nothing for every other name.
[[nodiscard]] std::optional<std::string> acl_refusal(std::string_view command);

/// Starts one of the table's commands as a task on the runtime and returns true at once;
/// false (and the invocation is dropped unanswered) when the name matches none.
bool dispatch_command(const std::shared_ptr<DbState>& state, Invocation inv);

/// Waits until every call dispatched so far has been answered, or `limit` has passed; whether all were.
bool wait_for_calls(std::chrono::milliseconds limit);

/// The orderly end of the back end, once no more calls arrive and before the process exits; done within
/// `kShutdownBound` whatever the servers do. Every statement of `state` that the page ran and that runs
/// or waits is cancelled, on the server too, and the calls get a moment to answer; then the runtime stops
/// (a task still waiting is abandoned) so that no thread outlives what exit destroys, and every session
/// ends (a statement still running on it is cancelled first) with a goodbye. The caller drops its state
/// afterwards.
void shutdown(const std::shared_ptr<DbState>& state = nullptr);

/// How long `shutdown` takes at most.
inline constexpr std::chrono::milliseconds kShutdownBound{1000};

/// The host's whole path for one call: permission check, dispatch, "not found" rejection.
/// The answer always arrives through `inv.respond`, possibly before this returns.
void handle_invocation(const std::shared_ptr<DbState>& state, Invocation inv);

}  // namespace sondrel
