/*
 * Runs the driver executable as a child process and exchanges JSON lines with it over two pipes,
 * tied to its standard input and output. Requests get increasing ids; call() waits for the reply
 * with its own id, while send_line() and next_answer() take whatever line comes next. Reads have
 * no time limit and end only with a line or the end of the child's output. finish() closes both
 * pipes before waiting, and resets each handle, so a later call, such as the destructor's, returns
 * -1 without touching them.
 */
#include "driver_process.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace sondrel::test {

Driver::Driver(const Environment& environment) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // If the child kept this write end, its standard input would never reach end of file when
        // the parent closes its own.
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
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and finish() then reports 127.
        _exit(127);
    }
    // With the parent's copy of the child's ends closed, reading sees end of file once the child
    // is gone.
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = fdopen(out[0], "r");
}

Driver::~Driver() {
    finish();
}

// Returns the exit code, or 128 plus the signal number if a signal ended the child, so SIGTERM
// (15) gives 143. Passing the limit gives -1, even though the child is then killed.
int Driver::finish(std::optional<std::chrono::milliseconds> limit) {
    if (to_child_ >= 0) close(std::exchange(to_child_, -1));
    if (from_child_) fclose(std::exchange(from_child_, nullptr));
    if (pid_ <= 0) return -1;
    const int pid = std::exchange(pid_, -1);
    int status = 0;
    if (limit) {
        const auto deadline = std::chrono::steady_clock::now() + *limit;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                // The killed child still has to be waited for, or it would remain as a zombie.
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else if (waitpid(pid, &status, 0) <= 0) {
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void Driver::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

// Sends the text as it stands, without an id, so a test can also send a line that is not valid
// JSON.
nlohmann::json Driver::send_line(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
    return next_answer();
}

nlohmann::json Driver::next_answer() {
    char* buf = nullptr;
    size_t cap = 0;
    nlohmann::json reply;
    // Parsing without exceptions marks a bad line as discarded, which is returned as null, the
    // same as end of output.
    if (getline(&buf, &cap, from_child_) > 0) reply = nlohmann::json::parse(buf, nullptr, false);
    free(buf);
    return reply.is_discarded() ? nlohmann::json() : reply;
}

int Driver::send(const std::string& cmd, const nlohmann::json& args) {
    const int id = next_id_++;
    const std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -1;
    return id;
}

nlohmann::json Driver::call(const std::string& cmd, const nlohmann::json& args) {
    const int id = send(cmd, args);
    if (id < 0) return nullptr;
    char* buf = nullptr;
    size_t cap = 0;
    // Lines with another id are dropped while searching, so replies still due from an earlier
    // send() must be read before this is called.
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
