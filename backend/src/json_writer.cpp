#include "json_writer.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace sondrel {

using nlohmann::json;

void append_double(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    char digit_buf[20];  // at most 17 significant digits
    std::size_t length = 0;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digit_buf[length++] = c;
    }
    const std::string_view digits(digit_buf, length);
    int exp10 = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

    const int n = static_cast<int>(length);
    const int k = exp10 - (n - 1);  // value = digits * 10^k
    const int kk = n + k;           // position of the decimal point
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        append_int(out, kk - 1);
    }
}

namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

/// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid; on 0, `bad` is
/// the length of the maximal invalid prefix that one replacement character stands for.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

namespace {

/// True when none of the eight bytes needs a look of its own: no control character, quote,
/// backslash or byte above 0x7F (which may start a sequence to check).
bool plain_word(std::uint64_t w) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    if ((w & kHigh) != 0) return false;
    const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    const bool below_space = ((w - kOnes * 0x20) & ~w & kHigh) != 0;  // exact once no byte is above 0x7F
    return !below_space && !has_zero(w ^ (kOnes * '"')) && !has_zero(w ^ (kOnes * '\\'));
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    // A large text gets its room at once, with slack for escapes and what follows it: growing by doubling
    // would copy it again and hold both copies for a moment. Room never written costs no memory.
    constexpr std::size_t kLargeText = 1 << 20;
    if (s.size() >= kLargeText) out.reserve(out.size() + s.size() + s.size() / 8 + 4096);
    out += '"';
    std::size_t i = 0;
    std::size_t run = 0;  // start of the pending stretch copied unchanged
    while (i < s.size()) {
        // Most text is plain: step over it a word at a time.
        if (s.size() - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, s.data() + i, sizeof word);
            if (plain_word(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            if (const std::size_t len = utf8_sequence(s, i, bad); len != 0) {
                i += len;
                continue;
            }
            // Invalid UTF-8 never reaches the page: each maximal invalid stretch becomes U+FFFD.
            out.append(s, run, i - run);
            out += kReplacementChar;
            i += bad;
            run = i;
            continue;
        }
        out.append(s, run, i - run);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
        ++i;
        run = i;
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

namespace {

/// An array or object being written: the members still to come.
struct OpenContainer {
    bool is_object = false;
    bool first = true;
    json::array_t::const_iterator item, items_end;
    json::object_t::const_iterator member, members_end;
};

/// Writes a scalar whole, or the opening bracket of a container and returns it to be filled.
std::optional<OpenContainer> write_or_open(std::string& out, const json& value) {
    switch (value.type()) {
        case json::value_t::boolean:
            out += value.get_ref<const json::boolean_t&>() ? "true" : "false";
            return std::nullopt;
        case json::value_t::number_integer:
            append_int(out, value.get_ref<const json::number_integer_t&>());
            return std::nullopt;
        case json::value_t::number_unsigned:
            append_int(out, value.get_ref<const json::number_unsigned_t&>());
            return std::nullopt;
        case json::value_t::number_float: {
            const double d = value.get_ref<const json::number_float_t&>();
            if (std::isfinite(d)) {
                append_double(out, d);
            } else {
                out += "null";  // JSON has no spelling for NaN or infinity
            }
            return std::nullopt;
        }
        case json::value_t::string:
            write_json_string(out, value.get_ref<const json::string_t&>());
            return std::nullopt;
        case json::value_t::array: {
            out += '[';
            const auto& items = value.get_ref<const json::array_t&>();
            OpenContainer open;
            open.item = items.begin();
            open.items_end = items.end();
            return open;
        }
        case json::value_t::object: {
            // object_t is a std::map: members already come in key byte order.
            out += '{';
            const auto& members = value.get_ref<const json::object_t&>();
            OpenContainer open;
            open.is_object = true;
            open.member = members.begin();
            open.members_end = members.end();
            return open;
        }
        case json::value_t::null:
        case json::value_t::binary:  // never produced by the back end
        case json::value_t::discarded:
            out += "null";
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void write_json_value(std::string& out, const json& value) {
    // Iterative, with the open containers on a stack of its own: a document from the server may nest
    // deeper than the call stack could follow.
    std::vector<OpenContainer> open;
    if (auto container = write_or_open(out, value)) open.push_back(*container);
    while (!open.empty()) {
        OpenContainer& top = open.back();
        const bool done = top.is_object ? top.member == top.members_end : top.item == top.items_end;
        if (done) {
            out += top.is_object ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!top.first) out += ',';
        top.first = false;
        const json* next = nullptr;
        if (top.is_object) {
            write_json_string(out, top.member->first);
            out += ':';
            next = &top.member->second;
            ++top.member;
        } else {
            next = &*top.item;
            ++top.item;
        }
        if (auto container = write_or_open(out, *next)) open.push_back(*container);  // `top` is stale now
    }
}

}  // namespace sondrel
