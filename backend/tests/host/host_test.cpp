// The host's build-time update settings, as the application context hands them to the updater.
#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "host/app_config.hpp"
#include "host/host.hpp"

namespace sondrel::host {
namespace {

TEST(UpdaterSettings, PubkeyIsABase64MinisignKeyFile) {
    const std::string pubkey{config::kUpdatePubkey};
    // The length follows from the file inside: 39 characters of comment text, 16 of key id, a line
    // feed, 56 of base64 for the 42 key bytes and a last line feed make 113 bytes, which base64
    // turns into 38 groups of four.
    ASSERT_EQ(pubkey.size(), 152U);
    gsize size = 0;
    guchar* raw = g_base64_decode(pubkey.c_str(), &size);
    const std::string file(reinterpret_cast<const char*>(raw), size);
    g_free(raw);
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos) << "two lines";
    EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
    const std::string key = file.substr(newline + 1);
    ASSERT_TRUE(key.ends_with('\n')) << "the key file ends with a line feed";
    gsize key_size = 0;
    guchar* key_raw = g_base64_decode(key.substr(0, key.size() - 1).c_str(), &key_size);
    EXPECT_EQ(key_size, 42U) << "algorithm id, key id and Ed25519 key";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key_raw), 2), "Ed") << "Ed25519 signatures";
    // The id is bytes 2 to 9, after the two algorithm bytes. It is read from index 9 down because
    // the comment prints the highest byte first, and eight bytes at two digits give the 16
    // characters before the line feed.
    EXPECT_EQ(file.substr(newline - 16, 16), [&] {
        std::string id;
        for (int i = 9; i >= 2; --i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", key_raw[i]);
            id += hex;
        }
        return id;
    }()) << "the comment names the key's id";
    // Freed only here because the lambda above still reads key_raw.
    g_free(key_raw);
}

TEST(UpdaterSettings, ContextPointsTheUpdaterAtTheReleaseManifest) {
    const auto context = build_context();
    if (!context) GTEST_SKIP() << context.error();
    const UpdaterSettings& updater = context->updater;
    EXPECT_EQ(updater.endpoints, std::vector<std::string>{"https://" + std::string{config::kUpdateHost} +
                                                          "/updates/sondrel/latest.json"});
    EXPECT_EQ(updater.pubkey, config::kUpdatePubkey);
    // A literal, unlike the values above, so a version change must be repeated here.
    EXPECT_EQ(updater.current_version, "0.1.0");
}

}  // namespace
}  // namespace sondrel::host
