// Ad-hoc statements: the running-executions registry entry, execution with cancellation, cell conversion.
#pragma once

#include <chrono>
#include <memory>

#include "async.hpp"

namespace sondrel {

/// One running ad-hoc statement.
struct QueryExecution {
    std::shared_ptr<CancelSignal> cancel_token;
    std::chrono::steady_clock::time_point started_at;

    /// A fresh, unraised signal and the current instant.
    static QueryExecution make() {
        return {std::make_shared<CancelSignal>(), std::chrono::steady_clock::now()};
    }
};

}  // namespace sondrel
