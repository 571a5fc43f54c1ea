// The decoding of command arguments, and the bound on how deeply a request may nest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "types.hpp"

namespace sondrel {

/// How deeply a request (a driver line or a bridge message) may nest arrays and objects. Reading,
/// copying and writing a JSON value recurse once per level, so deeper texts are refused unread.
inline constexpr int kMaxRequestDepth = 512;

/// The refusal of a request text that nests arrays and objects deeper than kMaxRequestDepth, nothing
/// for any other text (well-formed or not: the JSON reader judges the rest).
[[nodiscard]] std::optional<std::string> nesting_refusal(std::string_view text);

/// The argument object of one call, as the host hands it over.
struct Args {
    std::string_view command;
    const nlohmann::json& object;
    bool bytes_payload = false;  // the call carried raw bytes instead of JSON
};

// Each returns the value, or the whole rejection text
// ("invalid args `key` for command `cmd`: " + the decoder's text).
[[nodiscard]] Result<std::string> arg_text(const Args& args, std::string_view key);
/// Like `arg_text`, but a value of another kind is refused without being quoted, since it is a password.
[[nodiscard]] Result<std::string> arg_secret(const Args& args, std::string_view key);
[[nodiscard]] Result<std::optional<std::string>> arg_optional_text(const Args& args, std::string_view key);
[[nodiscard]] Result<std::optional<std::int64_t>> arg_optional_i64(const Args& args, std::string_view key);
[[nodiscard]] Result<ConnectRequest> arg_connect_request(const Args& args, std::string_view key);
[[nodiscard]] Result<GetTableDataRequest> arg_table_data_request(const Args& args, std::string_view key);
[[nodiscard]] Result<UpdateRowRequest> arg_update_row_request(const Args& args, std::string_view key);

}  // namespace sondrel
