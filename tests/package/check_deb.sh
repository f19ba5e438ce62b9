#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder and checks what it holds:
#   tests/package/check_deb.sh BUILD_DIR
# The executable in /usr/bin, the ONNX Runtime library and the package-kind marker in /usr/lib/zandrel
# (where the program looks for both), the desktop entry with the zandrel: URL scheme, the icons, and
# dependencies on the shared libraries' packages and on the programs it starts. Leaves nothing behind.
set -euo pipefail
build=$(cd "${1:?usage: check_deb.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check_deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/out" -maxdepth 1 -name 'zandrel_*.deb' | head -n 1)
[ -n "$deb" ] || fail "no package written"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
expect=(./usr/bin/zandrel ./usr/lib/zandrel/bundle-type ./usr/share/applications/zandrel.desktop
        ./usr/share/icons/hicolor/128x128/apps/zandrel.png ./usr/share/icons/hicolor/scalable/apps/zandrel.svg)
if grep -q '^ZN_WITH_ONNXRUNTIME:BOOL=ON' "$build/CMakeCache.txt"; then expect+=(./usr/lib/zandrel/libonnxruntime.so.1); fi
for path in "${expect[@]}"; do
  grep -qx -- "$path" <<<"$contents" || fail "$path is missing; the package holds:"$'\n'"$contents"
done

[ "$(dpkg-deb -f "$deb" Package)" = zandrel ] || fail "wrong package name"
version=$(sed -n 's/.*kVersion = "\([0-9.]*\)".*/\1/p' "$(grep '^CMAKE_HOME_DIRECTORY' "$build/CMakeCache.txt" | cut -d= -f2)/core/src/shell/app_info.hpp")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not the application's ($version)"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libstdc++6' <<<"$depends" || fail "no library dependencies: $depends"
# The programs the application starts at run time (core/src: posix_spawnp, g_spawn_async) and the
# packages that provide them (checked against this machine's package database where it has them).
for opened in libcurl4 libpulse0; do  # opened on first use, so shlibdeps does not see them
  grep -Eq "(^|, )$opened( |,|$)" <<<"$depends" || fail "it opens a library of $opened but does not depend on it: $depends"
done
for run in xdg-open:xdg-utils; do
  program=${run%%:*} provider=${run#*:}
  grep -Eq "(^|, )$provider( |,|$)" <<<"$depends" || fail "it runs $program but does not depend on $provider: $depends"
  if path=$(command -v "$program") && owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null); then
    [ "${owner%%:*}" = "$provider" ] || fail "$program comes from ${owner%%:*} here, not $provider"
  fi
done

dpkg-deb -x "$deb" "$work/root"
[ "$(cat "$work/root/usr/lib/zandrel/bundle-type")" = deb ] || fail "the marker does not name deb"
[ -x "$work/root/usr/bin/zandrel" ] || fail "the executable is not executable"
desktop="$work/root/usr/share/applications/zandrel.desktop"
grep -qx 'MimeType=x-scheme-handler/zandrel;\?' "$desktop" || fail "the desktop entry does not claim zandrel:"
grep -q '^Exec=zandrel .*%u' "$desktop" || fail "the desktop entry does not pass the URL"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
echo "check_deb: $(basename "$deb") is complete"
