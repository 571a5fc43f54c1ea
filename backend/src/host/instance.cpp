#include "instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace sondrel::host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAnswer = "presented\n";
// A start that connects but sends nothing must not hold the window's thread for long.
constexpr std::chrono::milliseconds kRequestPatience{1000};

std::string system_error(std::string_view what, const std::string& path) {
    return std::string{what} + " " + path + ": " + std::strerror(errno);
}

[[nodiscard]] bool socket_address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

[[nodiscard]] bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to and including the first line feed; nothing when the peer ends or times out first.
[[nodiscard]] std::optional<std::string> read_line(int fd) {
    std::string line;
    char buffer[256];
    while (line.size() < 4096) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(got));
        if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end + 1);
    }
    return std::nullopt;
}

// The holder's socket; -1 when it cannot be made (a data directory whose path is too long for a
// socket address), in which case later starts wait for the lock instead.
int listen_on(const std::string& path) {
    sockaddr_un address;
    if (!socket_address(path, address)) return -1;
    // Only the lock's holder gets here: a socket file still there was left by a copy that crashed.
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the holder presented its window; false when it is not listening (starting before its
// socket exists, ending, or crashed) or did not answer before `deadline`.
[[nodiscard]] bool ask_to_present(const std::string& path, std::string_view token,
                                  Clock::time_point deadline) {
    sockaddr_un address;
    if (!socket_address(path, address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    set_timeouts(fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    const bool presented =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send_all(fd, std::string{token.find('\n') == std::string_view::npos ? token : ""} + "\n") &&
        read_line(fd) == kAnswer;
    close(fd);
    return presented;
}

}  // namespace

ProfileLock::ProfileLock(int lock_fd, int listener, std::string socket_path)
    : lock_fd_(lock_fd), listener_(listener), socket_path_(std::move(socket_path)) {}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      listener_(std::exchange(other.listener_, -1)),
      socket_path_(std::move(other.socket_path_)) {}

ProfileLock::~ProfileLock() {
    stop_listening();
    if (lock_fd_ >= 0) close(lock_fd_);
}

void ProfileLock::serve_one(const std::function<void(std::string_view token)>& present) const {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // the start gave up meanwhile
    set_timeouts(fd, kRequestPatience);
    if (const auto request = read_line(fd)) {
        present(std::string_view{*request}.substr(0, request->size() - 1));
        (void)send_all(fd, kAnswer);
    }
    close(fd);
}

void ProfileLock::stop_listening() {
    if (listener_ < 0) return;
    close(listener_);
    listener_ = -1;
    // Still ours while the lock is held: no later copy can have bound the path yet.
    unlink(socket_path_.c_str());
}

Result<ProfileClaim> claim_profile(const std::string& dir, const ClaimOptions& options) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return Err{"cannot make the data directory " + dir + ": " + error.message()};
    const std::string lock_path = dir + "/instance.lock";
    const std::string socket_path = dir + "/instance.socket";
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return Err{system_error("cannot open", lock_path)};

    const auto deadline = Clock::now() + options.patience;
    for (;;) {
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            return ProfileClaim{ProfileLock{lock_fd, listen_on(socket_path), socket_path}};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            Err failure{system_error("cannot lock", lock_path)};
            close(lock_fd);
            return failure;
        }
        if (options.hand_over && ask_to_present(socket_path, options.token, deadline)) {
            close(lock_fd);
            return ProfileClaim{HandedOver{}};
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            close(lock_fd);
            return Err{"the data directory " + dir + " is in use by another copy of the program" +
                       (options.hand_over ? ", which did not answer" : "")};
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds{50}, deadline - now));
    }
}

bool children_running() {
    const pid_t self = getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;  // not a process, or gone meanwhile
        // The name in parentheses may hold anything; the state and the parent's id follow the last ')'.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == self && state != 'Z' && state != 'X') return true;
    }
    return false;
}

}  // namespace sondrel::host
