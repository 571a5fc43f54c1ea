#include "connect.hpp"

#include <netdb.h>

#include <asio/experimental/as_tuple.hpp>

#include "postgres.hpp"
#include "wire.hpp"

namespace sondrel {

namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

/// A path that stops forwarding (a suspended laptop, a dropped VPN, a firewall that drops packets) sends
/// no reset: the kernel must notice it. Keepalive probes start after 30 s without traffic and repeat
/// every 10 s; once nothing has come back for 60 s (probes unanswered, or data sent and never
/// acknowledged) the connection ends, so a dead path is found within about a minute. A busy server's
/// kernel answers the probes, so long statements run on.
constexpr std::pair<const char*, const char*> kDeadPathSettings[] = {{"keepalives", "1"},
                                                                     {"keepalives_idle", "30"},
                                                                     {"keepalives_interval", "10"},
                                                                     {"keepalives_count", "3"},
                                                                     {"tcp_user_timeout", "60000"}};

bool is_numeric_address(const std::string& host) {
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

/// A host name that gave no address, with the resolver's reason in the words psql reports it in (asio
/// folds getaddrinfo's codes into its own, whose texts differ).
Err unresolved(const std::string& host, const asio::error_code& ec) {
    std::string reason;
    if (!ec || ec == asio::error::host_not_found) {
        reason = gai_strerror(EAI_NONAME);
    } else if (ec == asio::error::host_not_found_try_again) {
        reason = gai_strerror(EAI_AGAIN);
    } else if (ec == asio::error::no_recovery) {
        reason = gai_strerror(EAI_FAIL);
    } else {
        reason = ec.message();
    }
    return connection_failed(std::string(client_text::kConnect) + ": could not translate host name \"" +
                             host + "\" to address: " + reason);
}

/// The request's parameters as libpq gets them. Name lookup inside libpq would block a worker: a host
/// name is resolved here, and libpq is handed the addresses.
asio::awaitable<Result<Parameters>> resolved_parameters(const ConnectRequest& request) {
    auto params = connection_parameters(request);
    if (request.host.empty()) co_return connection_failed(client_text::kInvalidConfiguration);
    if (request.host.front() != '/' && !is_numeric_address(request.host)) {
        asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
        auto [ec, found] = co_await resolver.async_resolve(request.host, std::to_string(request.port),
                                                           asio::experimental::as_tuple(asio::use_awaitable));
        if (ec || found.empty()) co_return unresolved(request.host, ec);
        std::string hosts, addrs;
        for (const auto& entry : found) {
            if (!addrs.empty()) {
                addrs += ',';
                hosts += ',';
            }
            addrs += entry.endpoint().address().to_string();
            hosts += request.host;
        }
        params[0].second = hosts;
        params.emplace_back("hostaddr", addrs);
    }
    params.emplace_back("client_encoding", std::string(kClientEncoding));
    for (const auto& [key, value] : kDeadPathSettings) params.emplace_back(key, value);
    co_return params;
}

/// The failure of a connect that libpq gave up on; the connection is finished.
Err connect_failure(PGconn* conn) {
    auto text = classify_connect_error(PQerrorMessage(conn));
    PQfinish(conn);
    return connection_failed(text);
}

/// Drives libpq's non-blocking connect to its end; the connection is finished when it fails.
asio::awaitable<Result<PGconn*>> poll_until_open(PGconn* conn) {
    auto executor = co_await asio::this_coro::executor;
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    while (poll != PGRES_POLLING_OK) {
        if (poll == PGRES_POLLING_FAILED) co_return connect_failure(conn);
        // A fresh descriptor each round: libpq may have moved to another socket (sslmode=prefer retry).
        auto sock = own_descriptor(executor, conn);
        if (!sock) co_return connect_failure(conn);
        auto [ec] = co_await sock->async_wait(poll == PGRES_POLLING_READING
                                                  ? asio::posix::stream_descriptor::wait_read
                                                  : asio::posix::stream_descriptor::wait_write,
                                              asio::experimental::as_tuple(asio::use_awaitable));
        sock.reset();
        if (ec) {
            PQfinish(conn);
            co_return connection_failed(client_text::kCommunication);
        }
        poll = PQconnectPoll(conn);
    }
    co_return conn;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> connection_parameters(const ConnectRequest& r) {
    return {{"host", r.host},       {"port", std::to_string(r.port)},
            {"user", r.username},   {"password", r.password},
            {"dbname", r.database}, {"sslmode", std::string(ssl_mode_word(r.ssl_mode))}};
}

asio::awaitable<Result<PGconn*>> open_pg_connection(const ConnectRequest& request) {
    auto params = co_await resolved_parameters(request);
    if (!params.ok()) co_return std::move(params).take_error();
    std::vector<const char*> keys, values;
    for (auto& [k, v] : params.value()) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname = 0: the database name is never read as a connection string.
    PGconn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!conn) co_return connection_failed(client_text::kCommunication);
    if (PQstatus(conn) == CONNECTION_BAD) co_return connect_failure(conn);
    PQsetnonblocking(conn, 1);
    co_return co_await poll_until_open(conn);
}

}  // namespace sondrel
