// JSON text the way answers write it: strings with the house escapes, numbers, dynamic values.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sondrel {

/// Appends an integer in decimal.
template <class Int>
void append_int(std::string& out, Int value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

/// Shortest round-trip digits laid out as "1.5", "5432.0", "1e16", "1.5e-7": fixed notation for
/// magnitudes from 1e-5 up to below 1e16, an exponent outside; an integral value keeps ".0".
/// NaN and the infinities are written "NaN", "inf", "-inf" (texts, not JSON).
void append_double(std::string& out, double value);

/// Appends `s` to `out` as a JSON string (quotes included), with the house escapes.
void write_json_string(std::string& out, std::string_view s);

/// Appends a dynamic JSON value: compact, object members in key byte order, shortest floats.
void write_json_value(std::string& out, const nlohmann::json& value);

}  // namespace sondrel
