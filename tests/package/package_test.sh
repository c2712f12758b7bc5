#!/usr/bin/env bash
# The Debian packages end to end: builds zorbits and zorbits-desktop from this source tree
# (dpkg-buildpackage, debian/), checks them with lintian (no error, no warning), installs
# them into this machine with apt-get, runs the installed programs, finds the icon in the
# hicolor theme and the .desktop file, then purges them and checks that nothing is left:
# no file of theirs, no package they pulled in, no dpkg record.
# It installs into the machine, so it needs root; without, it is skipped (exit 77). One
# runs at a time on a machine (a lock in /run/lock), whichever clone it comes from.
#   usage: package_test.sh SOURCE-DIR WORK-DIR
# WORK-DIR keeps the copy of the source and the build folder between runs, so a second run
# rebuilds only what changed.
set -euo pipefail
source=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
say() { echo "package test: $*"; }
fail() { echo "package test: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then say "skipped: it installs packages into this machine, which needs root"; exit 77; fi
for tool in dpkg-buildpackage dh lintian apt-get rsync flock; do
    command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup installs it)"
done
mkdir -p /run/lock
exec 9> /run/lock/zorbits-package-test.lock
flock -w 3600 9 || fail "another package test kept the lock for an hour"
packages=(zorbits zorbits-desktop)
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qvx 'not-installed'; }
for p in "${packages[@]}"; do
    installed "$p" && fail "$p is installed on this machine already; the test would purge it"
done
started=$SECONDS

# The source as the package build sees it: a copy without the build folders and git, kept
# in place (and its times) so the build folder beside it stays valid.
# What a package build left in the clone stays out, and what the last one left in the copy
# goes (--delete-excluded): above all debhelper's stamp, which would skip the build of the
# changed sources. The build folder is beside the copy and stays.
rsync -a --delete --delete-excluded --exclude='/build*/' --exclude='/.git' --exclude='/obj-*/' --exclude='*.swp' \
    --exclude='/debian/.debhelper/' --exclude='/debian/tmp/' --exclude='/debian/zorbits/' \
    --exclude='/debian/zorbits-desktop/' --exclude='/debian/files' --exclude='/debian/*.substvars' \
    --exclude='/debian/*.debhelper.log' --exclude='/debian/debhelper-build-stamp' "$source"/ "$work/src/"
version=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
debs=("$work/zorbits_${version}_${arch}.deb" "$work/zorbits-desktop_${version}_${arch}.deb")
rm -f "${debs[@]}"
(
    cd "$work/src"
    export ZORBITS_DEB_BUILDDIR=$work/build
    # No debug symbol packages, so no debug information to compile either: the same
    # programs, sooner, in less room.
    export DEB_BUILD_OPTIONS="noddebs nocheck parallel=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
    export DEB_CFLAGS_STRIP=-g DEB_CXXFLAGS_STRIP=-g
    # No sanitizer settings of the test run reach the package's programs run by the build.
    unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
    dpkg-buildpackage -b -uc -us --no-pre-clean > "$work/build.log" 2>&1
) || { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed (the whole log: $work/build.log)"; }
for deb in "${debs[@]}"; do [ -f "$deb" ] || fail "no $deb was built"; done
built=$SECONDS
say "built in $((built - started)) s"

lintian --fail-on error,warning --display-info "${debs[@]}" > "$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }
if grep -q '^[EW]:' "$work/lintian.log"; then cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; fi
say "lintian: $(grep -c '^[IP]:' "$work/lintian.log" || true) notes, no error or warning"

# What the machine holds before, to compare after the purge.
dpkg-query -W -f='${Package}\n' | sort > "$work/packages-before"
files=()
while IFS= read -r path; do files+=("/${path#./}"); done < <(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | grep -v '/$')
for path in "${files[@]}"; do [ ! -e "$path" ] || fail "$path is on this machine already"; done

# On any way out before the purge below, the packages go again (dpkg itself when apt can't).
cleanup() {
    apt-get purge -y -qq -o DPkg::Lock::Timeout=600 "${packages[@]}" > "$work/purge.log" 2>&1 \
        || dpkg --purge "${packages[@]}" >> "$work/purge.log" 2>&1 || true
}
# A full disk would leave a package half unpacked: there must be room for both, twice over.
need=$(( $(du -kc "${debs[@]}" | tail -n 1 | cut -f1) * 8 + 100 * 1024 ))
free=$(df -Pk /usr | awk 'NR == 2 { print $4 }')
[ "$free" -ge "$need" ] || fail "only $((free / 1024)) MB free on /usr; installing needs about $((need / 1024)) MB"
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${debs[@]}" > "$work/install.log" 2>&1 \
    || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
dpkg-query -W -f='${Package}\n' | sort > "$work/packages-installed"
pulled=$(comm -13 "$work/packages-before" "$work/packages-installed" | grep -vxF -f <(printf '%s\n' "${packages[@]}") || true)

# The installed programs, from where the packages put them, with no display.
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
[ "$(/usr/bin/zorbits --version)" = "zorbits $version" ] || fail "zorbits --version says $(/usr/bin/zorbits --version)"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/zorbits-desktop --version)" = "zorbits-desktop $version" ] \
    || fail "zorbits-desktop --version failed"
grep -q -- '--data' <<< "$(/usr/bin/zorbits-phone --help)" || fail "zorbits-phone --help failed"
for program in zorbits zorbits-desktop zorbits-phone; do
    libraries=$(ldd "/usr/bin/$program")
    grep -q 'libcrypto.so.0 => /usr/lib/.*/android/' <<< "$libraries" || fail "$program finds no BoringSSL"
    ! grep -q 'not found' <<< "$libraries" || fail "$program misses a library: $(grep 'not found' <<< "$libraries")"
    man -w "$program" > /dev/null || fail "no man page of $program"
done
icons=$(find /usr/share/icons/hicolor -name app.zorbits.desktop.png | wc -l)
[ "$icons" -ge 8 ] || fail "$icons icons in the hicolor theme"
[ -f /usr/share/icons/hicolor/48x48/apps/app.zorbits.desktop.png ] || fail "no 48x48 icon in the hicolor theme"
desktop=/usr/share/applications/app.zorbits.desktop.desktop
[ -f "$desktop" ] || fail "no $desktop"
grep -qx 'Exec=zorbits-desktop' "$desktop" || fail "$desktop starts another program"
[ -f /usr/share/bash-completion/completions/zorbits ] || fail "no bash completion"
[ -f /usr/share/doc/zorbits/README.md ] || fail "no README where the About box names it"
[ -f /usr/share/icons/hicolor/scalable/status/app.zorbits.desktop-symbolic.svg ] || fail "no symbolic tray icon"
say "installed and ran: zorbits, zorbits-desktop, zorbits-phone; $icons icons, the .desktop file"

# Purged: nothing of theirs is left, nor anything they pulled in.
trap - EXIT
apt-get purge -y -qq -o DPkg::Lock::Timeout=600 "${packages[@]}" $pulled > "$work/purge.log" 2>&1 \
    || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
for p in "${packages[@]}"; do
    installed "$p" && fail "$p is still known to dpkg after the purge"
    ! ls /var/lib/dpkg/info/"$p".* /var/lib/dpkg/info/"$p":* 2>/dev/null | grep -q . || fail "dpkg still keeps files of $p"
done
for path in "${files[@]}"; do [ ! -e "$path" ] || fail "$path is left after the purge"; done
dpkg-query -W -f='${Package}\n' | sort > "$work/packages-after"
cmp -s "$work/packages-before" "$work/packages-after" \
    || fail "the packages differ after the purge: $(diff "$work/packages-before" "$work/packages-after" | tr '\n' ' ')"
say "purged, nothing left; $((SECONDS - started)) s in all"
