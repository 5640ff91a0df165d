# Installs the Debian packages this program needs to build, run, test and package; sourced by the
# other scripts. Does nothing when they are all present.
# The last five are for packaging: icons drawn from the SVG, lintian, AppStream's validator, a bare Debian
# for the command line's package alone, and bash's completion to try ours.
PACKAGES="cmake make g++ g++-12 pkg-config qtbase5-dev qtbase5-dev-tools
    libuchardet-dev libxxhash-dev libpcre2-dev libdtl-dev libcsv-dev
    qttranslations5-l10n fonts-wqy-microhei xvfb xauth acl dpkg-dev file xdotool
    python3-html5lib librsvg2-bin lintian appstream mmdebstrap bash-completion strace"
PACKAGES="$(echo $PACKAGES)"

install_deps() {
    if dpkg -s $PACKAGES >/dev/null 2>&1; then
        return 0
    fi
    local sudo=""
    if [ "$(id -u)" != 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $PACKAGES
}

# Builds the given target, or everything.
build() {
    cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${BUILD_OPTIONS:-}
    cmake --build "$ROOT/build" --parallel "$(nproc)" ${1:+--target "$1"}
}
