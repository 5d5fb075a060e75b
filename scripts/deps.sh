# Installs the Debian packages the build needs, when any are missing. Sourced by
# scripts/run, scripts/test and scripts/screenshots.

MISTRAND_PACKAGES=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-image-formats-plugins qt6-translations-l10n libgl-dev
    # the platform plugin of Wayland sessions, so that the program needs no XWayland there
    qt6-wayland
    # lupdate and lrelease, and the CMake functions that run them
    qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
    libpng-dev zlib1g-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev liblcms2-dev
    # HEIF and AVIF: libheif with its HEVC and AV1 decoders and encoders, libavif with libaom
    libheif-dev libavif-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # real colour profiles (RGB, gray and CMYK) that the tests tag their pictures with, and
    # more that the profile checks must keep
    colord-data libgs-common icc-profiles-free
    fonts-noto-cjk
    desktop-file-utils appstream
)

mistrand_install_deps() {
    mistrand_install_packages "${MISTRAND_PACKAGES[@]}"
}

# Installs those of the given Debian packages that are missing (apt-get as root, sudo
# otherwise).
mistrand_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "error: these Debian packages are missing and neither root nor sudo is available" >&2
            echo "       to install them: ${missing[*]}" >&2
            echo "       install them as root (apt-get install ...) and run this again." >&2
            return 1
        fi
    fi
    export DEBIAN_FRONTEND=noninteractive
    if ! "${sudo[@]}" apt-get update -qq || \
       ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
        echo "error: could not install: ${missing[*]}" >&2
        return 1
    fi
}
