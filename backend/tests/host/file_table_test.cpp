/*
 * Checks how front-end files are looked up, decompressed, typed and covered by a script digest.
 * The lookup and decompression tests build small tables in memory from maps of path to bytes, so
 * hits, misses and a wrong size can be arranged at will. The string helpers run on literal cases
 * without a table. The last tests compare the table linked into the program with the build
 * directory on disk, and are skipped when that directory holds no index.html.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/file_table.hpp"
#include "host/file_table_build.hpp"

namespace sondrel::host {
namespace {

namespace fs = std::filesystem;

// A table built the way the generator builds it, from files held in memory.
class SmallTable {
public:
    // The map is walked in key order, so entries_ ends up sorted by path however the caller lists
    // the files. Each entry's offset is the length of blob_ before its own bytes are appended: the
    // first starts at 0, the second at the first one's stored size.
    explicit SmallTable(const std::map<std::string, std::string>& files) {
        for (const auto& [path, bytes] : files) {
            const auto stored = brotli_compress(bytes, 5);
            entries_.push_back({"", blob_.size(), stored->size(), bytes.size()});
            paths_.push_back(path);
            blob_ += *stored;
        }
        // Paths are filled in by a second pass, once paths_ has its final size, so that no later
        // push_back can move a string an entry refers to.
        for (std::size_t i = 0; i < entries_.size(); ++i) entries_[i].path = paths_[i];
    }
    // The blob is handed over as a bare pointer into blob_, so keep this object alive, and its
    // blob unchanged, for as long as the table is used.
    [[nodiscard]] FileTable table() const {
        return {entries_, reinterpret_cast<const unsigned char*>(blob_.data()), ""};
    }
    // Gives tests write access, so that an entry can be made to disagree with its stored data.
    std::vector<TableEntry>& entries() { return entries_; }

private:
    std::vector<std::string> paths_;
    std::vector<TableEntry> entries_;
    std::string blob_;
};

// Binary mode keeps line ends untranslated, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileTableLookup, ServesTheFirstHitInLookupOrder) {
    const SmallTable files({{"/index.html", "index"},
                            {"/about.html", "about page"},
                            {"/docs/index.html", "docs index"},
                            {"/both", "exact"},
                            {"/both.html", "with .html"},
                            {"/twice.html", "twice .html"},
                            {"/twice/index.html", "twice index"},
                            {"/assets/app.js", "script"}});
    const FileTable table = files.table();
    struct Case {
        const char* request;
        const char* served;
    };
    // The expected order is the exact path, the path plus .html, the path plus /index.html, and
    // last the index page. /twice has no exact entry, so /twice.html wins over /twice/index.html.
    // /ASSETS/app.js falls through to the index page because case counts.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/both", "/both"},
        {"/twice", "/twice.html"},
        {"/servers/42/tables", "/index.html"},
        {"/assets/app.js.map", "/index.html"},
        {"/ASSETS/app.js", "/index.html"},
    };
    for (const auto& c : cases) {
        const TableEntry* hit = table.lookup(c.request);
        ASSERT_NE(hit, nullptr) << "a table with an index page must serve every request: " << c.request;
        EXPECT_EQ(hit->path, c.served) << "request " << c.request << " must be served by " << c.served;
    }
}

TEST(FileTableLookup, WithoutIndexPageAnUnknownPathFindsNothing) {
    const SmallTable files(std::map<std::string, std::string>{{"/app.js", "x"}});
    const FileTable table = files.table();
    EXPECT_EQ(table.lookup("/"), nullptr) << "only the index page stands in for a missing file";
    EXPECT_NE(table.lookup("/app.js"), nullptr);
}

TEST(FileTableDecompress, GivesTheBytesBackAndRefusesDamagedData) {
    std::string binary(70000, '\0');
    // i = 1 gives 7919 % 251 = 138. The values run from 0 to 250 and repeat every 251 bytes, so
    // the data holds zeros and bytes above 127 that text handling would damage.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) % 251);
    SmallTable files({{"/bin", binary}, {"/empty", ""}, {"/index.html", "<!doctype html>"}});
    const FileTable table = files.table();
    for (const auto& entry : table.entries()) {
        const auto bytes = table.decompress(entry);
        ASSERT_TRUE(bytes) << entry.path << " must decompress";
        EXPECT_EQ(bytes->size(), entry.served_size) << entry.path;
    }
    EXPECT_EQ(*table.decompress(*table.find("/bin")), binary) << "binary bytes must survive byte for byte";

    // Entry 0 is /bin, the first key in map order: it now claims 70001 bytes while its data still
    // expands to 70000. The table is built again below so that the check uses the changed entry.
    files.entries()[0].served_size += 1;  // a size that does not match the stored data
    EXPECT_FALSE(files.table().decompress(files.table().entries()[0])) << "a wrong size must not be served";
}

TEST(FileTableContentType, SuitsEachKindOfFile) {
    struct Case {
        const char* path;
        const char* type;
    };
    // The last extension decides, so index.js.map is JSON and not a script. Case is ignored, as
    // .MJS shows, and a dot in a directory name does not count: /dir.js/readme gets the fallback
    // type, like a name without extension.
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-CGuqi80M.js", "text/javascript"},
        {"/monaco/vs/loader.MJS", "text/javascript"},
        {"/assets/index-D3RgyQOa.css", "text/css"},
        {"/manifest.json", "application/json"},
        {"/assets/index.js.map", "application/json"},
        {"/logo.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/fonts/codicon.ttf", "font/ttf"},
        {"/fonts/inter.woff2", "font/woff2"},
        {"/favicon.ico", "image/x-icon"},
        {"/LICENSE", "application/octet-stream"},
        {"/dir.js/readme", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type(c.path), c.type) << c.path;
}

TEST(FileTableRequestPath, DecodesEscapes) {
    struct Case {
        const char* raw;
        const char* decoded;
    };
    // Each valid escape becomes one raw byte, so %E2%9C%93 turns into three. A percent sign
    // without two hex digits after it stays as written: nothing follows in /100%, zz is not hex,
    // and %4 is one digit short.
    const Case cases[] = {
        {"/assets/app.js", "/assets/app.js"},
        {"/a%20b.txt", "/a b.txt"},
        {"/%E2%9C%93", "/\xE2\x9C\x93"},
        {"/100%", "/100%"},
        {"/bad%zz", "/bad%zz"},
        {"/end%4", "/end%4"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_request_path(c.raw), c.decoded) << c.raw;
}

TEST(ScriptDigest, IsTheBase64Sha256InPolicyForm) {
    EXPECT_EQ(script_digest(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_digest("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // 32 digest bytes make 44 base64 characters; with the 7 of "sha256-" and two quotes that is
    // 53.
    EXPECT_EQ(script_digest("abc").size(), 53U) << "a digest source is always 53 characters";
}

TEST(ModuleScriptKey, FindsTheIndexPagesModuleScript) {
    struct Case {
        const char* html;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {R"(<head><script type="module" crossorigin src="/assets/index-CGuqi80M.js"></script>
            <link rel="stylesheet" crossorigin href="/assets/index-D3RgyQOa.css"></head>)",
         "/assets/index-CGuqi80M.js"},
        {R"(<script src="/legacy.js"></script><script type='module' src='./assets/app.js'></script>)",
         "/assets/app.js"},
        {R"(<script type=module src=assets/app.js></script>)", "/assets/app.js"},
        {R"(<script type="module">import "/inline.js";</script><script type="module" src="/b.js"></script>)",
         "/b.js"},
        {R"(<script data-src="/no.js" type="module"></script>)", std::nullopt},
        {"<p>no scripts</p>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(module_script_key(c.html), c.key) << c.html;
}

// ---- the table linked into the program, against the front-end build it was made from ----

class EmbeddedTable : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests below can rely on
    // index.html being there.
    void SetUp() override {
        if (!fs::exists(dist_ / "index.html")) GTEST_SKIP() << "no front-end build in " << dist_;
    }
    const fs::path dist_ = SONDREL_DIST_DIR;
    const FileTable& table_ = FileTable::embedded();
};

TEST_F(EmbeddedTable, HoldsEveryFrontEndFileByteForByte) {
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(dist_)) {
        if (!item.is_regular_file()) continue;
        ++count;
        // Table keys start with a slash and use forward slashes: assets/app.js below dist_ becomes
        // /assets/app.js.
        std::string key = "/";
        key += item.path().lexically_relative(dist_).generic_string();
        const TableEntry* entry = table_.find(key);
        ASSERT_NE(entry, nullptr) << key << " must be in the table (rebuild if app/dist changed)";
        const auto served = table_.decompress(*entry);
        ASSERT_TRUE(served) << key << " must decompress";
        EXPECT_EQ(*served, read_bytes(item.path())) << key << " must be served byte for byte";
        // The 16 spare bytes allow for tiny or already packed files, which can grow a little when
        // compressed.
        EXPECT_LE(entry->stored_size, entry->served_size + 16) << key << " is stored compressed";
    }
    // Every file on disk was found under its own key above, so an equal count means that the table
    // has no leftover entries.
    EXPECT_EQ(table_.entries().size(), count) << "the table holds exactly the files of the front-end build";
}

TEST_F(EmbeddedTable, DigestCoversTheApplicationScript) {
    const auto key = module_script_key(read_bytes(dist_ / "index.html"));
    ASSERT_TRUE(key) << "the index page must load the application as a module script";
    // substr(1) drops the key's leading slash; joining an absolute path with / would replace dist_
    // instead of extending it.
    EXPECT_EQ(table_.script_digest(), script_digest(read_bytes(dist_ / key->substr(1))));
}

}  // namespace
}  // namespace sondrel::host
