// Opening a libpq connection without blocking a worker: names resolved on the reactor, libpq's connect
// polled on the socket.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <libpq-fe.h>
#include <asio.hpp>

#include "result.hpp"
#include "types.hpp"

namespace sondrel {

/// The six connection keywords and their values, in order, exactly as the request holds them.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> connection_parameters(const ConnectRequest& r);

/// Opens a connection in non-blocking mode; the caller owns it. Failures read "Connection failed: …".
asio::awaitable<Result<PGconn*>> open_pg_connection(const ConnectRequest& request);

}  // namespace sondrel
