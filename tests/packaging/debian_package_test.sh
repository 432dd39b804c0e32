#!/usr/bin/env bash
# Usage: debian_package_test.sh BUILD_DIR
# Packs the build tree with CPack, then checks what a user would install: the file list,
# the computed dependencies, the validators' verdicts and the packaged binary itself.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$work"/out/tessavane_*.deb)
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
for path in \
  /usr/bin/tessavane \
  /usr/share/applications/lab.quillor.tessavane.desktop \
  /usr/share/metainfo/lab.quillor.tessavane.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/lab.quillor.tessavane.svg \
  /usr/share/icons/hicolor/48x48/apps/lab.quillor.tessavane.png \
  /usr/share/icons/hicolor/256x256/apps/lab.quillor.tessavane.png \
  /usr/lib/udev/rules.d/70-tessavane-controllers.rules \
  /usr/lib/systemd/user/lab.quillor.tessavane.service \
  /usr/share/doc/tessavane/copyright \
  /usr/share/doc/tessavane/changelog.gz \
  /usr/share/man/man1/tessavane.1.gz; do
  grep -qxF "$path" "$work/files" || fail "the package lacks $path"
done
# Only the program ships: no test peer, no test or benchmark binaries, no headers.
if grep -E '^/usr/(bin/.+|include/|lib/.*\.a$)' "$work/files" | grep -vxF /usr/bin/tessavane; then
  fail "the package carries files that are not the program's"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
# Computed from the binary's own libraries: each of these is linked and must be named.
for lib in libopus0 libssl3 libpulse0 libudev1 libavahi-client3 libicu libqt6core6 libfmt; do
  grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib"
done

# Found by name at run time, not linked: without the Wayland plugin the windows cannot open
# on a Wayland desktop that has no XWayland.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "recommends: $recommends"
for helper in qt6-wayland qt6-image-formats-plugins; do
  grep -q "$helper" <<<"$recommends" || fail "Recommends does not name $helper"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/lab.quillor.tessavane.desktop"
grep -qx 'MimeType=x-scheme-handler/tessavane;' "$root/usr/share/applications/lab.quillor.tessavane.desktop" \
  || fail "the desktop entry does not handle tessavane:// links"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/lab.quillor.tessavane.metainfo.xml"
grep -q '^ExecStart=/usr/bin/tessavane$' "$root/usr/lib/systemd/user/lab.quillor.tessavane.service" \
  || fail "the user unit does not start the installed program"

# The packaged binary runs from the scratch root with the system's libraries.
bin="$root/usr/bin/tessavane"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
# Whole outputs first: with pipefail, grep -q leaving early would fail the writer.
kind=$(file "$bin")
[[ $kind == *stripped* && $kind != *"not stripped"* ]] || fail "the binary is not stripped: $kind"
usage=$("$bin" help) || fail "tessavane help failed"
grep -q -- '--headless' <<<"$usage" || fail "tessavane help printed no usage"
key=$("$bin" keygen)
[ "$(printf '%s' "$key" | base64 -d 2>/dev/null | wc -c)" -eq 32 ] || fail "keygen printed '$key', not a 32-byte key"

# lintian: errors fail the test; warnings are printed (each kept one is explained in the README).
lintian --allow-root --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi
echo "ok"
