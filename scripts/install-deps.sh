#!/usr/bin/env bash
# Installs what building, running and testing Sorvane needs on Debian 12.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git bc time
  # desktop program
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev
  # tests and their oracles (never linked into the program)
  googletest libgtest-dev zlib1g-dev libssl-dev libfreetype-dev libicu-dev
  qpdf mupdf-tools poppler-utils python3-reportlab python3-pikepdf
  # a second mount of a folder (FUSE) and a loop-mounted ext4 for the export's tests
  bindfs e2fsprogs
  xvfb xauth x11-utils dbus-x11 dbus-daemon fonts-dejavu-core
  # fuzzing
  clang-14 libclang-rt-14-dev
  # a comma-decimal locale (generated below) for the locale-free number tests
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests read and write amounts under de_DE.UTF-8 to show that the locale
# never changes them; generate it once.
if ! locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  if grep -qE '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i -E 's/^# *(de_DE\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  elif ! grep -qE '^de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen
fi
