/*
 * Decodes the arguments of a command from its JSON payload into typed values, or into the text
 * that refuses them. An arg_ function first fetches the member by key, then hands it to a decode
 * overload or, for a request record, to decode_record with a table of fields. Decoders report only
 * their own bare text, and wrap adds the argument and command names once at the outer level. Apart
 * from that, nesting_refusal measures the depth of a raw request text without parsing it.
 */
#include "args.hpp"

#include "json_writer.hpp"

#include <array>
#include <limits>
#include <span>

namespace sondrel {

using nlohmann::json;

// A single pass with a depth counter and two flags, so it does not recurse however deep the text
// goes. Brackets inside strings are not counted, and opening and closing kinds are not matched
// against each other.
std::optional<std::string> nesting_refusal(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, whatever it is. In "a\"[" the escaped
            // quote does not end the string, so the bracket after it is still text.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With the limit at 512, the 512th open level passes and the 513th is refused at once,
            // without reading the rest.
            if (++depth > kMaxRequestDepth) {
                return "request nests arrays and objects deeper than " + std::to_string(kMaxRequestDepth) +
                       " levels";
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closers must not take the count below zero, or the text after them could nest
            // deeper than the limit unnoticed.
            --depth;
        }
    }
    return std::nullopt;
}

namespace {

/// A decoder's own text on failure (before the "invalid args" wrapper), nothing on success.
using Failure = std::optional<std::string>;

/// A string as the «what» of a decoder text: quoted, with `"`, `\` and control characters escaped.
void append_quoted(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto unicode_escape = [&](unsigned code) {
        out += "\\u{";
        if (code >= 0x10) out += kHex[code >> 4];
        out += kHex[code & 0xF];
        out += '}';
    };
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control
        // characters below 0x20.
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    unicode_escape(c);
                } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
                    unicode_escape(static_cast<unsigned char>(s[i + 1]));  // C1 controls U+0080..U+009F
                    // The second byte is already covered by the escape; without this step it would
                    // be copied out again on its own.
                    ++i;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Describes a value for an error text. Scalars are quoted with their value, while arrays and
// objects are named by kind only, so the message does not grow with their contents.
std::string what(const json& v) {
    std::string out;
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            out = "integer `";
            append_int(out, v.get_ref<const json::number_integer_t&>());
            out += '`';
            return out;
        case json::value_t::number_unsigned:
            out = "integer `";
            append_int(out, v.get_ref<const json::number_unsigned_t&>());
            out += '`';
            return out;
        case json::value_t::number_float:
            out = "floating point `";
            append_double(out, v.get_ref<const json::number_float_t&>());
            out += '`';
            return out;
        case json::value_t::string:
            out = "string ";
            append_quoted(out, v.get_ref<const json::string_t&>());
            return out;
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
        case json::value_t::discarded:
            break;
    }
    return "null";
}

/// The kind of a value that is not a string, without the value itself.
std::string_view kind(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    // Must come before the is_number test, which is true for floating point as well.
    if (v.is_number_float()) return "floating point";
    if (v.is_number()) return "integer";
    if (v.is_array()) return "sequence";
    return "map";
}

// For a value of the wrong kind: 5 where text is wanted gives "invalid type: integer `5`, expected
// a string".
std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + what(v) + ", expected " + std::string(expected);
}

// For a value of the right kind that is not acceptable: port 70000 gives "invalid value: integer
// `70000`, expected u16".
std::string invalid_value(const json& v, std::string_view expected) {
    return "invalid value: " + what(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
    std::string out = "invalid length ";
    append_int(out, count);
    out += ", expected ";
    out += expected;
    return out;
}

// These overloads return nothing on success and the error text on failure. No conversion between
// kinds is made, so the number 5 is not taken as "5".
Failure decode(const json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const json::string_t&>();
    return std::nullopt;
}

Failure decode(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    // Decoded into a local first, so a refused value leaves out unchanged.
    std::string text;
    if (Failure f = decode(v, text)) return f;
    out = std::move(text);
    return std::nullopt;
}

Failure decode(const json& v, std::int64_t& out) {
    // Tested first because is_number_integer is true for unsigned values too. The JSON reader
    // stores non-negative integers as unsigned, so the upper bound is checked here:
    // 9223372036854775808 is one too large and is refused rather than wrapped to a negative
    // number.
    if (v.is_number_unsigned()) {
        const auto u = v.get_ref<const json::number_unsigned_t&>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_value(v, "i64");
        }
        out = static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        out = v.get_ref<const json::number_integer_t&>();
        return std::nullopt;
    }
    // Floating point numbers end up here too, so 1.0 is refused even though it is whole.
    return invalid_type(v, "i64");
}

Failure decode(const json& v, std::uint16_t& out) {
    if (v.is_number_unsigned()) {
        const auto u = v.get_ref<const json::number_unsigned_t&>();
        if (u > std::numeric_limits<std::uint16_t>::max()) return invalid_value(v, "u16");
        out = static_cast<std::uint16_t>(u);
        return std::nullopt;
    }
    // Reached by signed values, which is how the reader stores negative ones: -1 is refused as an
    // invalid value, not as an invalid type.
    if (v.is_number_integer()) {
        const auto i = v.get_ref<const json::number_integer_t&>();
        if (i < 0 || i > std::numeric_limits<std::uint16_t>::max()) return invalid_value(v, "u16");
        out = static_cast<std::uint16_t>(i);
        return std::nullopt;
    }
    return invalid_type(v, "u16");
}

// Takes any JSON value as it is, null included, and copies it together with everything nested in
// it.
Failure decode(const json& v, json& out) {
    out = v;
    return std::nullopt;
}

// The match is exact, including case, and out is set only on a match. A new mode has to be added
// both to this list and to the words in the error text.
Failure ssl_mode_from_word(std::string_view word, SslMode& out) {
    for (SslMode mode : {SslMode::disable, SslMode::prefer, SslMode::require}) {
        if (word == ssl_mode_word(mode)) {
            out = mode;
            return std::nullopt;
        }
    }
    return "unknown variant `" + std::string(word) + "`, expected one of `disable`, `prefer`, `require`";
}

Failure decode(const json& v, SslMode& out) {
    if (v.is_string()) return ssl_mode_from_word(v.get_ref<const json::string_t&>(), out);
    if (v.is_object()) {
        // The tagged form {"prefer": null} names the mode by its single key.
        if (v.size() != 1) return invalid_value(v, "map with a single key");
        const auto member = v.begin();
        // The key is judged before its value, so {"foo": 1} is reported as an unknown variant and
        // not for the 1.
        if (Failure f = ssl_mode_from_word(member.key(), out)) return f;
        if (!member.value().is_null()) return invalid_type(member.value(), "unit");
        return std::nullopt;
    }
    return invalid_type(v, "string or map");
}

/// One field of a request record: its JSON name, whether it must be present, and how it is read.
template <class R>
struct Field {
    // A view, so the name must outlive the table; the tables below use string literals.
    std::string_view name;
    bool required;
    // A plain function pointer, which lets fields of different types share one constexpr table.
    Failure (*read)(const json&, R&);
};

// Takes a member pointer apart into its record and value types, so that read picks the decode
// overload for that member at compile time. A member whose type has no overload does not compile.
template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
    static Failure read(const json& v, R& r) { return decode(v, r.*Member); }
};

template <class R, auto Member>
constexpr Field<R> field(std::string_view name, bool required = true) {
    return {name, required, &MemberOf<Member>::read};
}

// Reads a record either from an object, matched by name, or from an array, matched by position in
// the table. The first failure ends the reading, and the partly filled record is dropped.
template <class R>
Result<R> decode_record(const json& v, std::string_view record, std::span<const Field<R>> fields) {
    // Value-initialised, so an optional field missing from an object keeps its default.
    R r{};
    if (v.is_object()) {
        // One flag per table entry, so a table may have at most eight fields; the largest now has
        // seven. Enlarge this before adding beyond that.
        std::array<bool, 8> seen{};
        // json objects iterate in key byte order, which fixes which bad member is reported first.
        for (const auto& [key, item] : v.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                // A key that matches no field runs through the whole loop and is ignored.
                if (fields[i].name != key) continue;
                if (Failure f = fields[i].read(item, r)) return Err{std::move(*f)};
                seen[i] = true;
                break;
            }
        }
        // Runs after all members are decoded, so a bad member is reported ahead of a missing one.
        // Missing fields are found in table order: {} for a ConnectRequest names `host`.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) {
                return Err{"missing field `" + std::string(fields[i].name) + "`"};
            }
        }
        return r;
    }
    if (v.is_array()) {
        // Positions cannot be skipped, so the array form needs an element for every field, even
        // those not required. Six elements for a ConnectRequest give "invalid length 6, expected
        // struct ConnectRequest with 7 elements".
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= v.size()) {
                std::string expected = "struct " + std::string(record) + " with ";
                append_int(expected, fields.size());
                expected += " elements";
                return Err{invalid_length(v.size(), expected)};
            }
            if (Failure f = fields[i].read(v[i], r)) return Err{std::move(*f)};
        }
        // Checked last, so a bad element within the known positions is reported before the
        // surplus.
        if (v.size() > fields.size()) return Err{invalid_length(v.size(), "fewer elements in array")};
        return r;
    }
    return Err{invalid_type(v, "struct " + std::string(record))};
}

// The order matters: it sets the positions of the array form and which missing field is named
// first.
constexpr std::array<Field<ConnectRequest>, 7> kConnectFields{
    field<ConnectRequest, &ConnectRequest::host>("host"),
    field<ConnectRequest, &ConnectRequest::port>("port"),
    field<ConnectRequest, &ConnectRequest::username>("username"),
    field<ConnectRequest, &ConnectRequest::password>("password"),
    field<ConnectRequest, &ConnectRequest::database>("database"),
    field<ConnectRequest, &ConnectRequest::ssl_mode>("sslMode"),
    field<ConnectRequest, &ConnectRequest::server_id>("serverId", false),
};

// An object may leave out orderBy and orderDir, but an array must have all six elements.
constexpr std::array<Field<GetTableDataRequest>, 6> kTableDataFields{
    field<GetTableDataRequest, &GetTableDataRequest::schema_name>("schemaName"),
    field<GetTableDataRequest, &GetTableDataRequest::table_name>("tableName"),
    field<GetTableDataRequest, &GetTableDataRequest::limit>("limit"),
    field<GetTableDataRequest, &GetTableDataRequest::offset>("offset"),
    field<GetTableDataRequest, &GetTableDataRequest::order_by>("orderBy", false),
    field<GetTableDataRequest, &GetTableDataRequest::order_dir>("orderDir", false),
};

constexpr std::array<Field<UpdateRowRequest>, 4> kUpdateRowFields{
    field<UpdateRowRequest, &UpdateRowRequest::schema_name>("schemaName"),
    field<UpdateRowRequest, &UpdateRowRequest::table_name>("tableName"),
    field<UpdateRowRequest, &UpdateRowRequest::primary_key_values>("primaryKeyValues"),
    field<UpdateRowRequest, &UpdateRowRequest::updates>("updates"),
};

// Copies the key, command and text into a new string, so the error does not depend on the views
// held in Args.
Err wrap(const Args& args, std::string_view key, std::string_view text) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += args.command;
    out += "`: ";
    out += text;
    return Err{std::move(out)};
}

Err bytes_payload(const Args& args, std::string_view key) {
    return wrap(args, key,
                "command " + std::string(args.command) + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
}

/// The member named `key`, or null when the payload is not an object or has no such member.
const json* member(const Args& args, std::string_view key) {
    if (!args.object.is_object()) return nullptr;
    const auto it = args.object.find(key);
    // The pointer leads into the caller's payload and is valid only while that payload lives
    // unchanged.
    return it == args.object.end() ? nullptr : &*it;
}

/// A required argument: the member itself, or the rejection text.
Result<const json*> required(const Args& args, std::string_view key) {
    // Checked before the lookup, so a bytes call gets its own message instead of one about a
    // missing key.
    if (args.bytes_payload) return bytes_payload(args, key);
    const json* v = member(args, key);
    // Only absence counts as missing. A member that is present but null is passed on, and the
    // decoder decides about it.
    if (v == nullptr) {
        return wrap(args, key,
                    "command " + std::string(args.command) + " missing required key " + std::string(key));
    }
    return v;
}

template <class T>
Result<std::optional<T>> optional_arg(const Args& args, std::string_view key) {
    if (args.bytes_payload) return bytes_payload(args, key);
    const json* v = member(args, key);
    // An explicit null means the same as an absent member: an empty optional, not an error.
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    T value{};
    if (Failure f = decode(*v, value)) return wrap(args, key, std::move(*f));
    return std::optional<T>{std::move(value)};
}

template <class R, std::size_t N>
Result<R> record_arg(const Args& args, std::string_view key, std::string_view record,
                     const std::array<Field<R>, N>& fields) {
    Result<const json*> v = required(args, key);
    // This error was already wrapped by required and goes out unchanged; only the bare decoder
    // text below still needs wrapping.
    if (!v) return std::move(v).take_error();
    Result<R> r = decode_record<R>(**v, record, fields);
    if (!r) return wrap(args, key, std::move(r).take_error().text);
    return r;
}

}  // namespace

// Null is refused here: the text reads "invalid type: null, expected a string".
Result<std::string> arg_text(const Args& args, std::string_view key) {
    Result<const json*> v = required(args, key);
    if (!v) return std::move(v).take_error();
    std::string text;
    if (Failure f = decode(**v, text)) return wrap(args, key, std::move(*f));
    return text;
}

Result<std::string> arg_secret(const Args& args, std::string_view key) {
    Result<const json*> v = required(args, key);
    if (!v) return std::move(v).take_error();
    // Bypasses decode, whose message would quote the value through what: for 1234 this error says
    // only "integer".
    if (!(*v)->is_string()) {
        return wrap(args, key, "invalid type: " + std::string(kind(**v)) + ", expected a string");
    }
    return (*v)->get<std::string>();
}

// An absent or null argument gives an empty optional, while a value of another kind is still an
// error.
Result<std::optional<std::string>> arg_optional_text(const Args& args, std::string_view key) {
    return optional_arg<std::string>(args, key);
}

Result<std::optional<std::int64_t>> arg_optional_i64(const Args& args, std::string_view key) {
    return optional_arg<std::int64_t>(args, key);
}

// The key names the argument in the wrapped error, while the record name appears in the decoder's
// own text.
Result<ConnectRequest> arg_connect_request(const Args& args, std::string_view key) {
    return record_arg(args, key, "ConnectRequest", kConnectFields);
}

Result<GetTableDataRequest> arg_table_data_request(const Args& args, std::string_view key) {
    return record_arg(args, key, "GetTableDataRequest", kTableDataFields);
}

Result<UpdateRowRequest> arg_update_row_request(const Args& args, std::string_view key) {
    return record_arg(args, key, "UpdateRowRequest", kUpdateRowFields);
}

}  // namespace sondrel
