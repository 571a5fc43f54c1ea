#include "driver_process.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace sondrel::test {

Driver::Driver(const Environment& environment) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        for (const auto& [name, value] : environment) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        execl(SONDREL_DRIVER_PATH, "sondrel-driver", nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = fdopen(out[0], "r");
}

Driver::~Driver() {
    finish();
}

int Driver::finish() {
    if (to_child_ >= 0) close(std::exchange(to_child_, -1));
    if (from_child_) fclose(std::exchange(from_child_, nullptr));
    int status = 0;
    if (pid_ > 0 && waitpid(std::exchange(pid_, -1), &status, 0) > 0 && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

nlohmann::json Driver::send_line(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    nlohmann::json reply;
    if (getline(&buf, &cap, from_child_) > 0) reply = nlohmann::json::parse(buf, nullptr, false);
    free(buf);
    return reply.is_discarded() ? nlohmann::json() : reply;
}

nlohmann::json Driver::call(const std::string& cmd, const nlohmann::json& args) {
    int id = next_id_++;
    std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    while (getline(&buf, &cap, from_child_) > 0) {
        auto reply = nlohmann::json::parse(buf, nullptr, false);
        if (!reply.is_discarded() && reply.value("id", -1) == id) {
            free(buf);
            return reply;
        }
    }
    free(buf);
    return nullptr;
}

}  // namespace sondrel::test
