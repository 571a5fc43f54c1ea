// The program's build-time configuration: identity, the one window, the update settings and where the
// front-end files come from. Values that a maker sets per build arrive as compile definitions from CMake.
#pragma once

#include <string_view>

#ifndef SONDREL_IDENTIFIER
#error "SONDREL_IDENTIFIER must be set by the build"
#endif
#ifndef SONDREL_UPDATE_HOST
#error "SONDREL_UPDATE_HOST must be set by the build"
#endif
#ifndef SONDREL_UPDATE_PUBKEY
#error "SONDREL_UPDATE_PUBKEY must be set by the build"
#endif

namespace sondrel::host::config {

// Identity. On Windows this would also fill the executable's version block; here it only names the
// program and its data directory.
inline constexpr std::string_view kProductName = "sondrel";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = SONDREL_IDENTIFIER;
inline constexpr std::string_view kPackageName = "sondrel";
inline constexpr std::string_view kPackageAuthors = "kestrin";
inline constexpr std::string_view kPackageDescription = "Sondrel - PostgreSQL management tool";

/// The one window.
struct WindowConfig {
    std::string_view label;
    std::string_view start_page;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool centred;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .start_page = "index.html",
    .title = "Sondrel",
    .width = 1200,
    .height = 800,
    .min_width = 800,
    .min_height = 600,
    .centred = true,
};

/// The development server that a debug build may load the page from (`SONDREL_DEV_SERVER` builds only).
inline constexpr std::string_view kDevUrl = "http://localhost:1421/";

/// The self-updater's settings: one HTTPS endpoint on the update server and the minisign public key
/// (base64 of the two-line key file) against which update signatures would be checked.
inline constexpr std::string_view kUpdateHost = SONDREL_UPDATE_HOST;
inline constexpr std::string_view kUpdatePath = "/updates/sondrel/latest.json";
inline constexpr std::string_view kUpdatePubkey = SONDREL_UPDATE_PUBKEY;

}  // namespace sondrel::host::config
