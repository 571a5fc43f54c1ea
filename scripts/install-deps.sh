#!/usr/bin/env bash
# Installs the system packages the build and the tests need (quick when they are already there).
set -euo pipefail
packages=(build-essential cmake g++ clang-format libwebkit2gtk-4.1-dev libasio-dev libpq-dev nlohmann-json3-dev
  libbrotli-dev uuid-dev libgtest-dev xvfb xauth postgresql pkg-config openssl python3 imagemagick
  webkit2gtk-driver libsecret-1-dev gnome-keyring dbus-daemon libsecret-tools x11-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The front end's toolchain needs Node 20 or later.
if ! command -v node >/dev/null || [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
  echo "Node.js 20 or later is required (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi
