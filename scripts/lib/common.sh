# Shared by scripts/run, scripts/test and scripts/package: install what is
# missing, then build. Sourced, not run.

CLIPVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CLIPVANE_BUILD=${CLIPVANE_BUILD:-$CLIPVANE_ROOT/build}

CLIPVANE_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-webengine-dev libjpeg-dev libssl-dev openssl zlib1g-dev
  ffmpeg
  fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  tinyproxy nginx curl dbus-daemon xvfb xclip
  # the package test: cpack's library dependencies, the desktop entry,
  # metainfo and manual page checks
  dpkg-dev file desktop-file-utils appstream man-db
)

# scripts/package only: the Debian package checker.
CLIPVANE_PACKAGE_TOOLS=(lintian)

# clipvane_install_deps [EXTRA_PACKAGE...]
clipvane_install_deps() {
  local missing=() p
  for p in "${CLIPVANE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Clipvane needs these packages first:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

clipvane_build() {
  local extra=()
  [ -n "${CLIPVANE_SANITIZE:-}" ] && extra+=("-DCLIPVANE_SANITIZE=$CLIPVANE_SANITIZE")
  [ -n "${CLIPVANE_CORE_ONLY:-}" ] && extra+=("-DCLIPVANE_CORE_ONLY=$CLIPVANE_CORE_ONLY")
  cmake -S "$CLIPVANE_ROOT" -B "$CLIPVANE_BUILD" -G Ninja "${extra[@]}" >/dev/null
  cmake --build "$CLIPVANE_BUILD" -j "$(nproc)"
}
