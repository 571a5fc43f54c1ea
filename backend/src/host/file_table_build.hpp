// Build-time side of the file table: what the generator computes from the front-end build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sondrel::host {

/// The Content-Security-Policy source for a script: "'sha256-" + base64(SHA-256(bytes)) + "'".
[[nodiscard]] std::string script_digest(std::string_view bytes);

/// The key of the application script: the source of the index page's module script, as a table key.
[[nodiscard]] std::optional<std::string> module_script_key(std::string_view index_html);

/// Brotli at the given quality, with the largest window so big bundles compress well.
[[nodiscard]] std::optional<std::string> brotli_compress(std::string_view bytes, int quality);

/// A C++ string literal holding exactly these bytes.
[[nodiscard]] std::string cpp_string_literal(std::string_view bytes);

}  // namespace sondrel::host
