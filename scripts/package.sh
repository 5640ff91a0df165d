#!/usr/bin/env bash
# Builds the two Debian packages into build/package/ (qinglan-html-replace-cli: the program
# and its command line; qinglan-html-replace: the window) with Debian's hardening flags, and
# checks them with lintian. With --check (the CI step) it fails on any lintian warning,
# validates the AppStream metainfo, checks that completions and manual pages know every
# option, installs the command line's package alone into a bare Debian and runs a job there,
# then installs both packages here and opens the window.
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
fail() {
    echo "$*" >&2
    exit 1
}

OUT="$ROOT/build/package"
# Bindnow, fortify, stack protector and PIE. dpkg-buildflags maps the folder it runs in out of
# the binaries' debug paths, so it runs in the source folder.
flags() {
    (cd "$ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1")
}
LDFLAGS="$(flags LDFLAGS)"
# A build of its own, without tests and benchmarks: cpack builds everything it configures.
cmake -S "$ROOT" -B "$OUT" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQINGLAN_BUILD_TESTS=OFF -DQINGLAN_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS"
cmake --build "$OUT" --parallel "$(nproc)"
rm -f "$OUT"/*.deb
(cd "$OUT" && cpack -G DEB)
CLI_DEB="$(ls "$OUT"/qinglan-html-replace-cli_*.deb)"
WINDOW_DEB="$(ls "$OUT"/qinglan-html-replace_*.deb)"
echo "Packages: $CLI_DEB $WINDOW_DEB"

if command -v lintian >/dev/null 2>&1; then
    lintian --pedantic --fail-on error,warning "$CLI_DEB" "$WINDOW_DEB"
else
    echo "lintian is not installed: packages not checked with it." >&2
fi
$CHECK || exit 0

# --- What the packages hold, before anything is installed ----------------------------------
VERSION="$(dpkg-deb -f "$CLI_DEB" Version)"
[ "$(dpkg-deb -f "$WINDOW_DEB" Version)" = "$VERSION" ] || fail "The two packages' versions differ."
[ "$(dpkg-parsechangelog -l "$ROOT/resources/debian/changelog" -S Version)" = "$VERSION" ] \
    || fail "resources/debian/changelog does not start with version $VERSION."
grep -qF "qinglan-html-replace-cli (= $VERSION)" <<<"$(dpkg-deb -f "$WINDOW_DEB" Depends)" \
    || fail "The window's package does not depend on the command line's at $VERSION."
grep -q "fonts-wqy-microhei | fonts-noto-cjk" <<<"$(dpkg-deb -f "$WINDOW_DEB" Depends)" \
    && grep -q "qttranslations5-l10n" <<<"$(dpkg-deb -f "$WINDOW_DEB" Recommends)" \
    || fail "The window's package does not bring a CJK font and Qt's translations."
# What a server must not get: the window's libraries, X, GL, fonts; as packages and as files.
desktop='libqt5(gui|widgets)5|libx11-|libxcb|libgl1|libegl1|libfontconfig|libfreetype|fonts-'
desktop_files='libQt5(Gui|Widgets)|libX11|libxcb|libGL|libEGL|libfontconfig|libfreetype'
if grep -Eq "$desktop" <<<"$(dpkg-deb -f "$CLI_DEB" Depends)"; then
    dpkg-deb -I "$CLI_DEB" >&2
    fail "The command line's package depends on desktop libraries."
fi
if dpkg-deb -c "$CLI_DEB" | grep -Eq '\.so$|/applications/|/icons/|/metainfo/'; then
    dpkg-deb -c "$CLI_DEB" >&2
    fail "The command line's package holds the window's files."
fi

WORK="$(mktemp -d)"
BARE="$WORK/bare"
cleanup() {
    # A bare system still mounted is left alone rather than emptied through its mounts.
    if findmnt -rno TARGET | grep -q "^$BARE"; then
        echo "Still mounted under $BARE: left in place." >&2
        return
    fi
    $sudo rm -rf "$WORK"
}
trap cleanup EXIT
dpkg-deb -x "$CLI_DEB" "$WORK/cli"
dpkg-deb -x "$WINDOW_DEB" "$WORK/window"
if ldd "$WORK/cli/usr/bin/qinglan-html-replace" | grep -Eq "$desktop_files"; then
    ldd "$WORK/cli/usr/bin/qinglan-html-replace" >&2
    fail "The command line links desktop libraries."
fi
# Test hooks are compiled into test builds only: the shipped program reads none of them.
for file in "$WORK/cli/usr/bin/qinglan-html-replace" "$WORK"/window/usr/lib/*/qinglan-html-replace/qinglan-window.so; do
    if grep -aq -e QINGLAN_TEST_HOLD -e QINGLAN_STREAM_ "$file"; then
        fail "$file reads test hooks from its environment."
    fi
done

# The window's files: the menu entry (no longer every folder's handler), every icon size at
# its size, and metainfo that AppStream accepts.
entry="$WORK/window/usr/share/applications/qinglan-html-replace.desktop"
grep -q '^MimeType=.*text/html;' "$entry" || fail "The menu entry does not open HTML files."
! grep -q '^MimeType=.*inode/directory' "$entry" || fail "The menu entry claims folders."
for size in 16 24 32 48 64 128 256; do
    icon="$WORK/window/usr/share/icons/hicolor/${size}x${size}/apps/qinglan-html-replace.png"
    file "$icon" | grep -q "PNG image data, $size x $size," || fail "No $size px icon: $icon"
done
[ -f "$WORK/window/usr/share/icons/hicolor/scalable/apps/qinglan-html-replace.svg" ] \
    || fail "No scalable icon."
appstreamcli validate --pedantic --no-net "$WORK"/window/usr/share/metainfo/*.metainfo.xml

# Every option --help names is completed by bash and zsh and described by both manual pages.
options="$("$OUT/qinglan-html-replace" --help | grep -o -- '--[a-z0-9-]*[a-z0-9]' | sort -u)"
[ "$(wc -l <<<"$options")" -gt 15 ] || fail "Too few options read from --help: $options"
bash_completion="$WORK/cli/usr/share/bash-completion/completions/qinglan-html-replace"
completed="$(bash -c '
    . /usr/share/bash-completion/bash_completion
    . "$1"
    ask() { COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
        COMPREPLY=() && _qinglan_html_replace; }
    ask qinglan-html-replace -- && printf "%s\n" "${COMPREPLY[@]}"
    ask qinglan-html-replace --scope "" && echo "scope: ${COMPREPLY[*]}"' bash "$bash_completion")"
grep -qx "scope: all text attr" <<<"$completed" || fail "bash does not complete --scope: $completed"
for option in $options; do
    grep -qx -- "$option" <<<"$completed" || fail "bash does not complete $option."
    grep -Eq -- "[')\''{,*]$option(\\[|})" \
        "$WORK/cli/usr/share/zsh/vendor-completions/_qinglan-html-replace" \
        || fail "zsh does not complete $option."
    for page in man1 zh_CN/man1; do
        zcat "$WORK/cli/usr/share/man/$page/qinglan-html-replace.1.gz" \
            | grep -qP -- "\\Q${option//-/\\-}\\E(?!\\\\-|[a-z0-9])" \
            || fail "The manual page $page leaves out $option."
    done
done

# --- The command line's package alone, in a bare Debian ------------------------------------
# Debian's essential packages and what the package depends on, nothing else: neither X nor
# fonts are there to hide a missing dependency or a stray link to the window's libraries.
# The hook makes the package's file visible inside, where dpkg runs; a system thrown away
# after the check needs no fsync.
$sudo mmdebstrap --variant=essential --include="$CLI_DEB" \
    --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
    --dpkgopt=force-unsafe-io --aptopt='Acquire::Languages "none"' \
    "$(. /etc/os-release && echo "$VERSION_CODENAME")" "$BARE"
bare() {
    $sudo chroot "$BARE" env -i HOME=/root PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
installed="$(bare dpkg-query -W -f='${Package}\n')"
echo "Bare system: $(wc -l <<<"$installed") packages with the command line's"
if grep -Eq "^($desktop|qinglan-html-replace$)" <<<"$installed"; then
    grep -E "^($desktop|qinglan-html-replace$)" <<<"$installed" >&2
    fail "Installing the command line alone brought desktop packages."
fi
[ "$(bare qinglan-html-replace --version)" = "qinglan-html-replace ${VERSION%%+*}" ] \
    || fail "The command line does not give its version in the bare system."
# A small job: two pages, one pair, a report; then the undo puts the first page back.
bare sh -ec '
    mkdir -p /root/site/sub
    printf "<p>old name</p>\n" > /root/site/a.html
    printf "<p>old</p>\n" > /root/site/sub/b.html
    printf "old\tnew\n" > /root/pairs.txt
    qinglan-html-replace --pairs /root/pairs.txt --recursive --scope text \
        --report /root/report.csv /root/site
    grep -qx "<p>new name</p>" /root/site/a.html
    grep -qx "<p>new</p>" /root/site/sub/b.html
    grep -q "a.html" /root/report.csv
    qinglan-html-replace --list-runs | grep -q "2 个网页文档"
    qinglan-html-replace --undo-last
    grep -qx "<p>old name</p>" /root/site/a.html' \
    || fail "The job failed in the bare system."
# Without the window's package the window cannot open, and says so.
status=0
window="$(bare DISPLAY=:0 qinglan-html-replace 2>&1)" || status=$?
[ "$status" = 1 ] && grep -q "无法加载窗口模块" <<<"$window" \
    || fail "Without its module the window did not refuse (status $status): $window"
echo "The command line works alone in a bare system."

# --- Both packages, here ------------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "$CLI_DEB" "$WINDOW_DEB"
listed="$(dpkg -L qinglan-html-replace-cli qinglan-html-replace)"
module="$(grep -x '/usr/lib/.*qinglan-html-replace/qinglan-window.so' <<<"$listed" || true)"
[ -n "$module" ] || fail "The window's module is not installed."
for file in /usr/bin/qinglan-html-replace "$module" \
    /usr/share/applications/qinglan-html-replace.desktop \
    /usr/share/icons/hicolor/scalable/apps/qinglan-html-replace.svg \
    /usr/share/icons/hicolor/64x64/apps/qinglan-html-replace.png \
    /usr/share/metainfo/io.github.qinglan.html_replace.metainfo.xml \
    /usr/share/bash-completion/completions/qinglan-html-replace \
    /usr/share/zsh/vendor-completions/_qinglan-html-replace \
    /usr/share/doc/qinglan-html-replace/copyright \
    /usr/share/doc/qinglan-html-replace/changelog.gz \
    /usr/share/doc/qinglan-html-replace-cli/copyright \
    /usr/share/doc/qinglan-html-replace-cli/changelog.gz \
    /usr/share/man/man1/qinglan-html-replace.1.gz \
    /usr/share/man/zh_CN/man1/qinglan-html-replace.1.gz; do
    grep -qx "$file" <<<"$listed" && [ -e "$file" ] || fail "Not installed: $file"
done
for file in /usr/bin/qinglan-html-replace "$module"; do
    if ldd "$file" | grep -q "not found"; then
        ldd "$file" >&2
        fail "The installed program misses libraries."
    fi
done
# Read whole before grep: grep -q stops at the first match, and a longer help would then end
# on a broken pipe.
help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM qinglan-html-replace --help)"
grep -q "Usage" <<<"$help" || fail "The installed program does not answer --help."
# The window opens: the loader says it started the installed module, and the window waits
# for its user until timeout ends it.
status=0
window="$(cd "$WORK" && LD_DEBUG=files QT_QPA_PLATFORM=offscreen timeout 10 \
    qinglan-html-replace 2>&1)" || status=$?
[ "$status" = 124 ] && grep -q "calling init: .*/qinglan-html-replace/qinglan-window.so" <<<"$window" \
    || fail "The installed window did not open (status $status): $(grep -v ': *file=' <<<"$window")"
echo "Installed and checked: qinglan-html-replace-cli and qinglan-html-replace $VERSION"
