// Build tool: turns the front-end build directory into the program's file table: one blob of
// brotli-compressed files and a small C++ index into it. It runs on every build, and the front-end build
// rewrites every file each time, so files are recognised by content: a compressed copy is kept per
// content digest, only new content is compressed, and outputs are rewritten only when they change.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "file_table_build.hpp"

namespace fs = std::filesystem;
using sondrel::host::brotli_compress;
using sondrel::host::cpp_string_literal;
using sondrel::host::module_script_key;
using sondrel::host::script_digest;

namespace {

constexpr int kQuality = 11;

struct File {
    std::string key;
    std::string bytes;
    std::string content_id;  // hex SHA-256 of the bytes
    std::string stored;
};

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> read_existing(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? read_file(path) : std::nullopt;
}

bool write_if_changed(const fs::path& path, const std::string& content) {
    if (read_existing(path) == content) return true;
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

std::string content_id(const std::string& bytes) {
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                             bytes.size());
    std::string id = hex;
    g_free(hex);
    return id;
}

std::optional<std::vector<File>> read_files(const fs::path& dist) {
    std::vector<File> files;
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) return files;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        auto bytes = read_file(item.path());
        if (!bytes) {
            std::fprintf(stderr, "table_gen: cannot read %s\n", item.path().c_str());
            return std::nullopt;
        }
        std::string key = "/";
        key += item.path().lexically_relative(dist).generic_string();
        files.push_back({std::move(key), std::move(*bytes), {}, {}});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    for (File& f : files) f.content_id = content_id(f.bytes);
    return files;
}

// Fills `stored` from the cache or by compressing, on all cores; new results go into the cache.
bool compress_all(std::vector<File>& files, const fs::path& cache) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
            File& f = files[i];
            const fs::path cached = cache / (f.content_id + ".br");
            if (auto stored = read_existing(cached)) {
                f.stored = std::move(*stored);
                continue;
            }
            auto stored = brotli_compress(f.bytes, kQuality);
            if (!stored || !write_if_changed(cached, *stored)) {
                std::fprintf(stderr, "table_gen: cannot compress %s\n", f.key.c_str());
                failed = true;
                return;
            }
            f.stored = std::move(*stored);
        }
    };
    std::vector<std::jthread> workers;
    const unsigned count = std::max(1U, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(work);
    workers.clear();
    return !failed;
}

// Compressed copies of content that left the front-end build are dropped.
void prune_cache(const fs::path& cache, const std::vector<File>& files) {
    std::set<std::string> used;
    for (const File& f : files) used.insert(f.content_id + ".br");
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(cache, ec)) {
        if (!used.contains(item.path().filename().string())) fs::remove(item.path(), ec);
    }
}

std::string digest_of(const std::vector<File>& files) {
    const auto find = [&](std::string_view key) {
        return std::find_if(files.begin(), files.end(), [&](const File& f) { return f.key == key; });
    };
    const auto index = find("/index.html");
    if (index == files.end()) return {};
    const auto key = module_script_key(index->bytes);
    const auto script = key ? find(*key) : files.end();
    return script == files.end() ? std::string{} : script_digest(script->bytes);
}

std::string index_source(const std::vector<File>& files, const std::string& digest) {
    std::ostringstream out;
    out << "// Generated by sondrel_table_gen from the front-end build. Do not edit.\n"
           "#include <array>\n\n#include \"host/file_table.hpp\"\n\n"
           "extern \"C\" const unsigned char sondrel_file_table_blob[];\n\n"
           "namespace sondrel::host {\nnamespace {\n"
        << "constexpr std::array<TableEntry, " << files.size() << "> kEntries{";
    if (!files.empty()) {
        out << "{\n";
        std::size_t offset = 0;
        for (const File& f : files) {
            out << "    {" << cpp_string_literal(f.key) << ", " << offset << ", " << f.stored.size() << ", "
                << f.bytes.size() << "},\n";
            offset += f.stored.size();
        }
        out << "}";
    }
    out << "};\n}  // namespace\n\n"
           "const FileTable& FileTable::embedded() {\n"
           "    static const FileTable table{kEntries, sondrel_file_table_blob, "
        << cpp_string_literal(digest) << "};\n    return table;\n}\n\n}  // namespace sondrel::host\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <front-end build directory> <output directory>\n", argv[0]);
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path out = argv[2];
    const fs::path cache = out / "compressed";
    fs::create_directories(cache);

    auto files = read_files(dist);
    if (!files) return 1;
    if (files->empty()) {
        std::fprintf(stderr, "table_gen: no front-end files in %s; embedding an empty table\n", dist.c_str());
    }
    if (!compress_all(*files, cache)) return 1;
    prune_cache(cache, *files);

    std::string blob;
    for (const File& f : *files) blob += f.stored;
    if (!write_if_changed(out / "file_table.bin", blob) ||
        !write_if_changed(out / "file_table_index.cpp", index_source(*files, digest_of(*files)))) {
        std::fprintf(stderr, "table_gen: cannot write into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
