#!/usr/bin/env bash
# Installs the Debian packages Ostrel needs to build, run and test.
# Idempotent: installs only what is missing and updates the package lists at most once.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  # core libraries
  libexpected-dev libfmt-dev libsqlite3-dev libssl-dev libre2-dev libicu-dev
  libgumbo-dev libical-dev nlohmann-json3-dev libpugixml-dev libcurl4-openssl-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libpsl-dev publicsuffix
  libcpp-httplib-dev libstb-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the long run reads the store with the sqlite3 shell
  sqlite3
  # the parser the MIME benchmark compares with
  libgmime-3.0-dev
  # user interface
  qt6-base-dev qt6-webengine-dev qt6-svg-dev qt6-translations-l10n
  xvfb xauth fonts-dejavu-core fonts-noto-color-emoji
  # the program tests read the display's window list, set its keyboard layout and press its keys
  libxcb1-dev x11-xkb-utils libxcb-xtest0-dev
  # the secret store: libsecret here, and the Secret Service the tests start on a private bus
  libsecret-1-dev gnome-keyring dbus dbus-bin
  # the Windows build (MinGW-w64, GoogleTest from its sources) and Wine, which runs its tests
  g++-mingw-w64-x86-64-posix googletest wine64
  # real peers the tests talk to
  dovecot-imapd isync python3 curl openssl notmuch python3-aiosmtpd
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; else
    echo "setup: missing packages (${missing[*]}) and no root rights to install them" >&2
    exit 1
  fi
fi

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
# Installing dovecot-imapd may try to start a system daemon; the tests run their own.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
