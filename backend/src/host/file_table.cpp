/*
 * Turns a request path into the bytes and media type to answer with, working on an entry array and
 * a blob that it borrows and never copies. A caller decodes the escapes first, passes the result
 * to lookup, which probes with find, then hands the entry to decompress. The entry's own path, not
 * the request's, goes to content_type, since a fallback may have picked a different file.
 */
#include "file_table.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include <brotli/decode.h>

namespace sondrel::host {

const TableEntry* FileTable::find(std::string_view path) const {
    // The binary search gives the first entry not less than path, which may be a neighbour or the
    // end, so equality is still checked. On an unsorted table it could miss keys that are present.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                     [](const TableEntry& e, std::string_view p) { return e.path < p; });
    return it != entries_.end() && it->path == path ? &*it : nullptr;
}

const TableEntry* FileTable::lookup(std::string_view request_path) const {
    constexpr std::string_view kIndex = "/index.html";
    const std::string path{request_path.empty() || request_path == "/" ? kIndex : request_path};
    // For "/docs" this tries "/docs", "/docs.html" and "/docs/index.html"; an exact file wins over
    // a page of the same name.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
        if (const TableEntry* hit = find(candidate)) return hit;
    }
    return find(kIndex);
}

std::span<const unsigned char> FileTable::stored(const TableEntry& entry) const {
    return {blob_ + entry.offset, entry.stored_size};
}

std::optional<std::string> FileTable::decompress(const TableEntry& entry) const {
    std::string out(entry.served_size, '\0');
    // In and out value: the buffer's capacity before the call, the count of bytes written after
    // it. Data longer than served_size fails in the decoder; shorter data is caught by the
    // comparison.
    std::size_t decoded = out.size();
    const auto in = stored(entry);
    // An empty buffer still needs a valid pointer for the decoder.
    std::uint8_t empty = 0;
    auto* dst = out.empty() ? &empty : reinterpret_cast<std::uint8_t*>(out.data());
    if (BrotliDecoderDecompress(in.size(), in.data(), &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != entry.served_size) {
        return std::nullopt;
    }
    return out;
}

std::string_view content_type(std::string_view path) {
    // JavaScript must carry a JavaScript type, or the web view refuses to run it as a module script.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {".html", "text/html"},       {".htm", "text/html"},     {".js", "text/javascript"},
        {".mjs", "text/javascript"},  {".css", "text/css"},      {".json", "application/json"},
        {".map", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},   {".gif", "image/gif"},
        {".webp", "image/webp"},      {".ico", "image/x-icon"},  {".woff", "font/woff"},
        {".woff2", "font/woff2"},     {".ttf", "font/ttf"},      {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    // The directory part is cut off first, so the dot in "/v1.2/readme" is not taken for the start
    // of an extension.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext{name.substr(dot)};
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [suffix, type] : kTypes) {
            if (ext == suffix) return type;
        }
    }
    return "application/octet-stream";
}

std::string decode_request_path(std::string_view path) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must lie inside the path, so a trailing "%4" is copied as it is.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex(path[i + 1]);
            const int lo = hex(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a slash. Output is not scanned again, so "%2541"
                // becomes "%41" and not "A".
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    return out;
}

}  // namespace sondrel::host
