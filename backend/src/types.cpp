/*
 * Spells SSL modes as words and stores result rows as one comma-joined JSON text split over
 * buffers, with each row's start recorded for lookup.
 */
#include "types.hpp"

namespace sondrel {

std::string_view ssl_mode_word(SslMode mode) {
    switch (mode) {
        case SslMode::disable:
            return "disable";
        case SslMode::prefer:
            return "prefer";
        case SslMode::require:
            return "require";
    }
    return "prefer";
}

// The reference holds only until the next call, which may reallocate `buffers_`.
std::string& JsonRows::next_row() {
    // A new buffer when the current one is nearly full; a single large row may still grow its buffer.
    if (buffers_.empty() || buffers_.back().size() + 1024 > kBufferBytes) {
        buffers_.emplace_back().reserve(kBufferBytes);
    }
    std::string& buffer = buffers_.back();
    // Written before the offset is taken, so a row's start skips its comma, even where that comma
    // opens a new buffer.
    if (!starts_.empty()) buffer += ',';
    starts_.push_back(
        {static_cast<std::uint32_t>(buffers_.size() - 1), static_cast<std::uint32_t>(buffer.size())});
    return buffer;
}

std::size_t JsonRows::text_size() const {
    std::size_t n = 0;
    for (const auto& buffer : buffers_) n += buffer.size();
    return n;
}

void JsonRows::append_to(std::string& out) const {
    for (const auto& buffer : buffers_) out += buffer;
}

std::string_view JsonRows::operator[](std::size_t i) const {
    const Start start = starts_[i];
    const std::string& buffer = buffers_[start.buffer];
    std::size_t end = buffer.size();
    // Drops the comma before the next row: after {"a":1} the next row starts at 8, so this one
    // ends at 7.
    if (i + 1 < starts_.size() && starts_[i + 1].buffer == start.buffer) end = starts_[i + 1].offset - 1;
    return std::string_view(buffer).substr(start.offset, end - start.offset);
}

}  // namespace sondrel
