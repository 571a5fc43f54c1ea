/*
 * Helpers that prepare front-end files for embedding: they find the index page's module script,
 * hash a script for the security policy, compress bytes and write bytes as C++ source. They share
 * no state, and each result is an owned string. The key and the compressed form must match what
 * FileTable expects at run time, a leading slash and a plain brotli stream.
 */
#include "file_table_build.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <brotli/encode.h>
#include <glib.h>

namespace sondrel::host {

std::string script_digest(std::string_view bytes) {
    std::array<guint8, 32> digest{};
    // Passed in as the buffer's capacity and set by GLib to the digest's length, which the base64
    // step then uses.
    gsize length = digest.size();
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    g_checksum_get_digest(sum, digest.data(), &length);
    g_checksum_free(sum);
    const std::unique_ptr<gchar, decltype(&g_free)> b64{g_base64_encode(digest.data(), length), &g_free};
    return "'sha256-" + std::string{b64.get()} + "'";
}

namespace {

// The value of attribute `name` inside one tag's text, quoted or bare.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
    for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
        // White space must come before the name, so a search for "src" passes over "data-src" and
        // goes on to the next match.
        const bool starts_word = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
        std::size_t i = at + name.size();
        if (!starts_word || i >= tag.size() || tag[i] != '=') continue;
        ++i;
        if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
            const auto end = tag.find(tag[i], i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return tag.substr(i + 1, end - i - 1);
        }
        // A bare value ends at white space or, as the caller cuts the tag before its ">", at the
        // end of the text.
        const auto end = tag.find_first_of(" \t\n>", i);
        return tag.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> module_script_key(std::string_view html) {
    for (std::size_t at = html.find("<script"); at != std::string_view::npos;
         at = html.find("<script", at + 1)) {
        const auto end = html.find('>', at);
        if (end == std::string_view::npos) break;
        const auto tag = html.substr(at, end - at);
        const auto type = attribute(tag, "type");
        const auto src = attribute(tag, "src");
        // Inline and classic scripts are passed over; the first module script with a source
        // decides the key.
        if (!type || *type != "module" || !src || src->empty()) continue;
        std::string_view path = *src;
        // "./assets/a.js" and "assets/a.js" both become "/assets/a.js"; a source that already
        // starts with a slash is kept.
        if (path.starts_with("./")) path.remove_prefix(2);
        std::string key = path.starts_with('/') ? "" : "/";
        key += path;
        return key;
    }
    return std::nullopt;
}

std::optional<std::string> brotli_compress(std::string_view bytes, int quality) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    // Holds the capacity going in and the compressed length coming out, to which the buffer is
    // then cut.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::string cpp_string_literal(std::string_view bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Without the unsigned type, bytes from 0x80 up could be negative and print as more than
        // three octal digits.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '?') {  // '?' so that no trigraph can form
            out += '\\';
            out += c;
        } else if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char escape[5];
            // An octal escape ends after three digits, so a newline followed by "1" is written
            // \0121 and reads back as two bytes. A shorter escape could swallow the digit after
            // it.
            std::snprintf(escape, sizeof escape, "\\%03o", u);
            out += escape;
        }
    }
    return out + "\"";
}

}  // namespace sondrel::host
