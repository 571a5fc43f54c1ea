// The driver program as tests reach it: a child process speaking JSON lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sondrel::test {

/// A running build/sondrel-driver speaking JSON lines.
class Driver {
public:
    /// Environment changes for the driver: a variable set to a value, or removed when it has none.
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

    explicit Driver(const Environment& environment = {});
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    /// Sends one call and waits for the line that answers it.
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args);
    /// Sends one call without waiting for its answer; its id.
    int send(const std::string& cmd, const nlohmann::json& args);
    /// Sends the driver a signal.
    void signal(int number) const;
    /// Ends the driver's input and waits for it: its exit status, 128 + the signal's number when a
    /// signal ended it. A driver still running after `limit` is killed, and the answer is -1.
    int finish(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    /// Sends one raw line and reads the next answer line, whatever its id (null when the driver died).
    nlohmann::json send_line(const std::string& line);
    /// Reads the next answer line, whatever its id (null when the driver died).
    nlohmann::json next_answer();

private:
    int to_child_ = -1;
    FILE* from_child_ = nullptr;
    int pid_ = -1;
    int next_id_ = 1;
};

}  // namespace sondrel::test
