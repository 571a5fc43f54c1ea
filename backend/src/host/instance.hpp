// One running copy per profile. Two copies on one data directory would each keep their own copy of the
// page's local storage, and the last to close would overwrite what the other saved. So the first start on
// a data directory holds it, and a later start with the same directory asks that copy to bring its
// window to the front and ends. Another data directory is another profile: its copy runs side by side.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "../result.hpp"

namespace sondrel::host {

/// The running copy's hold on its data directory: an advisory lock, which the kernel drops with the
/// process (so a crashed copy never stops the next start), and the socket on which later starts ask
/// for the window. Destroying it stops listening first and releases the lock last.
class ProfileLock {
public:
    ProfileLock(int lock_fd, int listener, std::string socket_path);
    ProfileLock(ProfileLock&& other) noexcept;
    ProfileLock& operator=(ProfileLock&&) = delete;
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;
    ~ProfileLock();

    /// The listening socket, to be watched for readability; -1 once stopped, or when none could be made.
    [[nodiscard]] int listener() const { return listener_; }

    /// Answers one waiting start: reads its activation token (empty when its launcher gave none), calls
    /// `present` with it, then tells the start it may end. A start that sends nothing in time is dropped.
    void serve_one(const std::function<void(std::string_view token)>& present) const;

    /// Closes the socket: a start from now on waits for the lock, which this copy drops as it ends.
    void stop_listening();

private:
    int lock_fd_;
    int listener_;
    std::string socket_path_;
};

/// A later start whose request the running copy answered: its window is in front, this start ends.
struct HandedOver {};

using ProfileClaim = std::variant<ProfileLock, HandedOver>;

/// How a start treats a data directory that another copy holds.
struct ClaimOptions {
    /// Ask the running copy to present its window (with this activation token) and end. When false
    /// (under automation, where the driver needs a window of this very process), only wait for the lock.
    bool hand_over = true;
    std::string token = {};
    /// How long to keep trying: a copy that is ending holds the lock until its process is gone.
    std::chrono::milliseconds patience{10'000};
};

/// Takes the data directory `dir` (made if missing) for this process, or hands over to the copy that
/// holds it. Fails when the directory cannot be used or the holder neither answers nor ends in time.
[[nodiscard]] Result<ProfileClaim> claim_profile(const std::string& dir, const ClaimOptions& options);

/// Whether a process that this one started still runs (one that ended but was not yet reaped does not).
[[nodiscard]] bool children_running();

}  // namespace sondrel::host
