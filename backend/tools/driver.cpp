// sondrel-driver: a headless test tool that speaks JSON lines and dispatches every call through the
// same dispatcher, state and permission rules as the window.
//   in:  {"id": <any>, "cmd": "<name>", "args": {...}}
//   out: {"id": <same>, "ok": <answer record>} or {"id": <same>, "err": "<rejection text>"}, or, for a
//        credential that is not stored, {"id": <same>, "err": {"code": "NOT_FOUND", "message": "…"}}
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "args.hpp"
#include "commands.hpp"
#include "lib.hpp"

namespace {

std::mutex out_mu;
std::condition_variable all_answered;
std::size_t outstanding = 0;

/// Writes one answer line; the answer text (possibly many megabytes) goes out without being copied.
void write_reply(const nlohmann::json& id, const sondrel::Answer& a) {
    std::string head = "{\"id\":" + id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                       (a.ok ? ",\"ok\":" : ",\"err\":");
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::fwrite(a.json.data(), 1, a.json.size(), stdout);
    std::fputs("}\n", stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    auto state = std::make_shared<sondrel::DbState>();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (auto refusal = sondrel::nesting_refusal(line)) {
            std::lock_guard lk(out_mu);
            write_reply(nullptr, {false, nlohmann::json(*refusal).dump()});
            continue;
        }
        auto msg = nlohmann::json::parse(line, nullptr, false);
        if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
            std::lock_guard lk(out_mu);
            write_reply(nullptr, {false, "\"invalid request line\""});
            continue;
        }
        nlohmann::json id = msg.value("id", nlohmann::json());
        {
            std::lock_guard lk(out_mu);
            ++outstanding;
        }
        sondrel::Invocation inv;
        inv.command = msg["cmd"].get<std::string>();
        inv.args = msg.contains("args") ? std::move(msg["args"]) : nlohmann::json::object();
        inv.respond = [id](const sondrel::Answer& a) {
            std::lock_guard lk(out_mu);
            write_reply(id, a);
            if (--outstanding == 0) all_answered.notify_all();
        };
        sondrel::handle_invocation(state, std::move(inv));
    }
    {
        std::unique_lock lk(out_mu);
        all_answered.wait(lk, [] { return outstanding == 0; });
    }
    std::fflush(stdout);
    sondrel::shutdown();
    return 0;
}
