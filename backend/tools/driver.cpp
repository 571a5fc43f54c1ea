// sondrel-driver: a headless test tool that speaks JSON lines and dispatches every call through the
// same dispatcher, state and permission rules as the window.
//   in:  {"id": <any>, "cmd": "<name>", "args": {...}}
//   out: {"id": <same>, "ok": <answer record>} or {"id": <same>, "err": "<rejection text>"}, or, for a
//        credential that is not stored, {"id": <same>, "err": {"code": "NOT_FOUND", "message": "…"}}
// It ends at the end of its input, or on SIGTERM or SIGINT, as the window ends when it closes: the
// statements still running are cancelled on the server and the sessions end before the process does.
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "args.hpp"
#include "commands.hpp"
#include "lib.hpp"

namespace {

/// How long the calls still under way at the end of the input get to answer before what still runs is
/// cancelled: enough for a batch piped in to be answered.
constexpr std::chrono::milliseconds kInputEndGrace{500};

std::mutex out_mu;

/// Writes one answer line; the answer text (possibly many megabytes) goes out without being copied.
void write_reply(const nlohmann::json& id, const sondrel::Answer& a) {
    std::string head = "{\"id\":" + id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       (a.ok ? ",\"ok\":" : ",\"err\":");
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fwrite(a.json.data(), 1, a.json.size(), stdout);
    std::fputs("}\n", stdout);
    std::fflush(stdout);
}

void handle_line(const std::shared_ptr<sondrel::DbState>& state, std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    if (auto refusal = sondrel::nesting_refusal(line)) {
        std::lock_guard lk(out_mu);
        write_reply(nullptr, {false, nlohmann::json(*refusal).dump()});
        return;
    }
    auto msg = nlohmann::json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
        std::lock_guard lk(out_mu);
        write_reply(nullptr, {false, "\"invalid request line\""});
        return;
    }
    nlohmann::json id = msg.value("id", nlohmann::json());
    sondrel::Invocation inv;
    inv.command = msg["cmd"].get<std::string>();
    inv.args = msg.contains("args") ? std::move(msg["args"]) : nlohmann::json::object();
    inv.respond = [id](const sondrel::Answer& a) {
        std::lock_guard lk(out_mu);
        write_reply(id, a);
    };
    sondrel::handle_invocation(state, std::move(inv));
}

/// Reads request lines until the input ends (0) or an ending signal arrives (its number).
int serve(const std::shared_ptr<sondrel::DbState>& state, int signals) {
    std::string pending;
    char chunk[1 << 16];
    for (;;) {
        pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info) return static_cast<int>(info.ssi_signo);
        }
        if (ready[0].revents == 0) continue;
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            handle_line(state, std::string_view(pending).substr(start, end - start));
        }
        pending.erase(0, start);
    }
    // A last line without its line break still counts.
    handle_line(state, pending);
    return 0;
}

}  // namespace

int main() {
    // The ending signals arrive through a descriptor beside the input: blocked before any thread starts,
    // so that every thread inherits the mask and none is interrupted by them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
    // Whoever reads the answers may be gone before the end: the end must still come to pass.
    std::signal(SIGPIPE, SIG_IGN);

    auto state = std::make_shared<sondrel::DbState>();
    const int received = serve(state, signals);
    // At the end of the input the calls under way get a moment to answer; a signal asks to end now.
    if (received == 0) (void)sondrel::wait_for_calls(kInputEndGrace);
    sondrel::shutdown(state);
    std::fflush(stdout);
    if (received != 0) {
        // Ended by the signal, as far as whoever sent it can tell.
        std::signal(received, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
        std::raise(received);
    }
    return 0;
}
