// The front-end files embedded at build time: a sorted table of brotli-compressed files inside one blob,
// looked up by request path and decompressed when served.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sondrel::host {

/// One file of the table: its key ("/" + path relative to the front-end build), where its compressed
/// bytes sit in the blob, and its size once decompressed.
struct TableEntry {
    std::string_view path;
    std::size_t offset;
    std::size_t stored_size;
    std::size_t served_size;
};

/// A read-only view of a file table; entries must be sorted by path (byte order).
class FileTable {
public:
    FileTable(std::span<const TableEntry> entries, const unsigned char* blob, std::string_view script_digest)
        : entries_(entries), blob_(blob), script_digest_(script_digest) {}

    /// The table generated from the front-end build and linked into the program.
    [[nodiscard]] static const FileTable& embedded();

    [[nodiscard]] std::span<const TableEntry> entries() const { return entries_; }

    /// "'sha256-…'" over the application script, or empty when the table holds none.
    [[nodiscard]] std::string_view script_digest() const { return script_digest_; }

    /// The entry stored under exactly this key.
    [[nodiscard]] const TableEntry* find(std::string_view path) const;

    /// The entry served for a request path: "" and "/" stand for "/index.html"; then the path itself,
    /// path + ".html", path + "/index.html", and finally "/index.html". Null only without an index page.
    [[nodiscard]] const TableEntry* lookup(std::string_view request_path) const;

    /// The entry's compressed bytes.
    [[nodiscard]] std::span<const unsigned char> stored(const TableEntry& entry) const;

    /// The entry's original bytes; nothing when the stored data is damaged.
    [[nodiscard]] std::optional<std::string> decompress(const TableEntry& entry) const;

private:
    std::span<const TableEntry> entries_;
    const unsigned char* blob_;
    std::string_view script_digest_;
};

/// The Content-Type to serve a file with, chosen by its extension.
[[nodiscard]] std::string_view content_type(std::string_view path);

/// A request path with its %XX escapes decoded; a malformed escape is kept as it is.
[[nodiscard]] std::string decode_request_path(std::string_view path);

}  // namespace sondrel::host
