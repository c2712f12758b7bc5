#!/usr/bin/env bash
# Installs the build into a fresh prefix with the one install command (scripts/install)
# and checks what a desktop user gets: the three programs in bin (running from there), the
# .desktop file (desktop-file-validate), the AppStream metainfo (appstreamcli validate
# --no-net), the icon and the tray's symbolic icons in the hicolor theme, the README, the
# man pages and the bash completion.
#   usage: install_test.sh <source-dir> <build-dir> <prefix>
set -euo pipefail
source=$1
build=$2
root=$3
fail() { echo "install test: $*" >&2; exit 1; }
rm -rf "$root"
ZORBITS_BUILD=$build bash "$source/scripts/install" --no-setup --prefix "$root" > "$root.log" 2>&1 \
    || { cat "$root.log" >&2; fail "scripts/install failed"; }
grep -q "not installed" "$root.log" && { cat "$root.log" >&2; fail "scripts/install left something out"; }

for program in zorbits zorbits-desktop zorbits-phone; do
    [ -x "$root/bin/$program" ] || fail "bin/$program is not installed"
done
desktop=$root/share/applications/app.zorbits.desktop.desktop
metainfo=$root/share/metainfo/app.zorbits.desktop.metainfo.xml
[ -f "$desktop" ] || fail "the .desktop file is not installed"
[ -f "$metainfo" ] || fail "the metainfo file is not installed"
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/share/icons/hicolor/${size}x${size}/apps/app.zorbits.desktop.png
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    file -b "$icon" | grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is $(file -b "$icon")"
done
[ -f "$root/share/bash-completion/completions/zorbits" ] || fail "the bash completion of zorbits is not installed"
for page in zorbits zorbits-desktop zorbits-phone; do
    [ -f "$root/share/man/man1/$page.1" ] || fail "the man page of $page is not installed"
done
for name in app.zorbits.desktop-symbolic app.zorbits.desktop-syncing-{0,1,2,3}-symbolic; do
    svg=$root/share/icons/hicolor/scalable/status/$name.svg
    [ -f "$svg" ] || fail "the tray's symbolic icon $name is not installed"
    xmllint --noout "$svg" 2>/dev/null || python3 -c "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])" "$svg" \
        || fail "$svg is not well-formed"
done
[ -f "$root/share/doc/zorbits/README.md" ] || fail "the README is not installed where the About box says"
[ "$(find "$root" -type f | wc -l)" -eq $((3 + 2 + 8 + 5 + 1 + 1 + 3)) ] || { find "$root" -type f >&2; fail "unexpected files installed"; }

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
grep -q "<project_license>[^<]" "$metainfo" || fail "the metainfo has no project_license"
grep -q '<url type="homepage">https://' "$metainfo" || fail "the metainfo has no homepage url"
grep -qx "Icon=app.zorbits.desktop" "$desktop" || fail "the .desktop file names another icon"
grep -qx "Exec=zorbits-desktop" "$desktop" || fail "the .desktop file starts another program"

# The installed programs find their libraries; --help and --version need no display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/zorbits-desktop" --version) || fail "zorbits-desktop --version failed"
[ "$version" = "zorbits-desktop $(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo")" ] \
    || fail "zorbits-desktop --version says \"$version\", the metainfo another release"
env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/zorbits-desktop" --help | grep -q -- "--hidden" || fail "zorbits-desktop --help"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/zorbits-desktop" --nonsense 2>/dev/null || status=$?
[ $status -eq 2 ] || fail "an unknown option exits $status, not 2"
status=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/zorbits-desktop" 2>&1) || status=$?
[ $status -eq 1 ] && [[ $err == *"no display"* ]] || fail "without a display: exit $status, \"$err\""
"$root/bin/zorbits" --help > /dev/null || fail "zorbits --help"
"$root/bin/zorbits-phone" --help > /dev/null || fail "zorbits-phone --help"
echo "install test: $(find "$root" -type f | wc -l) files installed and valid"
