#!/usr/bin/env bash
# Builds the Debian package into build/package/ and checks it with lintian when that is
# installed. With --check (the CI step) it installs lintian if needed and fails on its errors,
# then installs the package as a user would (apt-get install ./....deb) and checks that its
# files are there and that the program finds every library it links.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/deps.sh"
install_deps

CHECK=false
if [ "${1:-}" = "--check" ]; then
    CHECK=true
fi
sudo=""
if [ "$(id -u)" != 0 ]; then
    sudo="sudo"
fi

OUT="$ROOT/build/package"
# A build of its own, without tests and benchmarks: cpack builds everything it configures.
cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQINGLAN_BUILD_TESTS=OFF -DQINGLAN_BUILD_BENCH=OFF
cmake --build "$OUT" --parallel "$(nproc)"
rm -f "$OUT"/qinglan-html-replace_*.deb
(cd "$OUT" && cpack -G DEB)
DEB="$(ls "$OUT"/qinglan-html-replace_*.deb)"
echo "Package: $DEB"

if $CHECK && ! command -v lintian >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends lintian
fi
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error "$DEB"
else
    echo "lintian is not installed: package not checked with it." >&2
fi

if $CHECK; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$DEB"
    installed="$(dpkg -L qinglan-html-replace)"
    module="$(grep -x '/usr/lib/.*qinglan-html-replace/qinglan-window.so' <<<"$installed" || true)"
    for file in /usr/bin/qinglan-html-replace \
        "${module:-/usr/lib/qinglan-html-replace/qinglan-window.so}" \
        /usr/share/applications/qinglan-html-replace.desktop \
        /usr/share/icons/hicolor/64x64/apps/qinglan-html-replace.png \
        /usr/share/doc/qinglan-html-replace/copyright \
        /usr/share/doc/qinglan-html-replace/changelog.gz \
        /usr/share/man/man1/qinglan-html-replace.1.gz \
        /usr/share/man/zh_CN/man1/qinglan-html-replace.1.gz; do
        if ! grep -qx "$file" <<<"$installed" || [ ! -e "$file" ]; then
            echo "Not installed: $file" >&2
            exit 1
        fi
    done
    # The window's module, loaded when the window opens, links Qt Widgets.
    for file in /usr/bin/qinglan-html-replace "$module"; do
        if ldd "$file" | grep -q "not found"; then
            ldd "$file" >&2
            echo "The installed program misses libraries." >&2
            exit 1
        fi
    done
    # The installed program answers on its command line, with no display.
    # Read whole before grep: grep -q stops at the first match, and a longer help would then
    # end on a broken pipe.
    help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/qinglan-html-replace --help)"
    if ! grep -q "Usage" <<<"$help"; then
        echo "The installed program does not answer --help." >&2
        exit 1
    fi
    # A font with Chinese characters comes with the package, and Qt's translations with it.
    if ! dpkg-deb -f "$DEB" Depends | grep -q "fonts-wqy-microhei | fonts-noto-cjk" \
        || ! dpkg-deb -f "$DEB" Recommends | grep -q "qttranslations5-l10n" \
        || ! dpkg-query -W -f='${Status}\n' fonts-wqy-microhei fonts-noto-cjk 2>/dev/null \
        | grep -q "install ok installed"; then
        echo "The package does not bring a CJK font and Qt's translations." >&2
        exit 1
    fi
    echo "Installed and checked: qinglan-html-replace $(dpkg-query -W -f='${Version}' qinglan-html-replace)"
fi
