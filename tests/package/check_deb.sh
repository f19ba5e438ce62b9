#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder and checks it as the
# distribution would:
#   tests/package/check_deb.sh BUILD_DIR
# - what it holds: the executable in /usr/bin, the ONNX Runtime library and the package-kind marker in
#   /usr/lib/zandrel (where the program looks for both), the desktop entry with the zandrel: URL scheme,
#   the icons, the AppStream metadata, the manual page, the copyright file and the changelog; no
#   maintainer scripts; dependencies on the shared libraries' packages and on the programs it starts;
# - lintian --pedantic: no error and no warning but those tests/package/lintian-allowed lets through,
#   each with its reason (the information tags are printed, they do not fail);
# - desktop-file-validate on the desktop entry, appstreamcli validate on the metadata;
# - the copyright file against the npm packages and the chunks the web UI bundles and the works
#   compiled into the ONNX Runtime library (check_copyright.py);
# - what a user needs besides: Recommends of a PulseAudio-protocol sound server and a Secret Service;
# - what a user reads: the package description and the manual page's NOTES say the microphone stays
#   open (the manual page's FILES are checked against the running program by manual_files_system_test);
# - the launch-at-login entry the executable writes names TryExec, Icon and Comment;
# - reproducible: every file time in the package is the changelog's date (or SOURCE_DATE_EPOCH), and a
#   second packaging of the same tree is byte for byte the same;
# - the executable exports nothing of ours, ggml's or whisper's (only what shared libraries refer back to);
# - for a Release tree, what is shipped: hardening-check on the executable, and no path of the source
#   or the build folder in the executable. A development tree keeps both on purpose (full paths for
#   debuggers, the build tree's ONNX Runtime as a fallback), so those two checks are left to Release.
# A tree that has not been built is skipped (exit code 77). Leaves nothing behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
given=${1:?usage: check_deb.sh BUILD_DIR}
if [ ! -f "$given/CPackConfig.cmake" ] || [ ! -x "$given/core/src/main/zandrel" ]; then
  echo "check_deb: $given is not a built tree; to check the package as shipped:" \
       "cmake --preset package && cmake --build --preset package" >&2
  exit 77
fi
build=$(cd "$given" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "check_deb: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
source_dir=$(cache CMAKE_HOME_DIRECTORY)
build_type=$(cache CMAKE_BUILD_TYPE)

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/out" -maxdepth 1 -name 'zandrel_*.deb' | head -n 1)
[ -n "$deb" ] || fail "no package written"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
expect=(./usr/bin/zandrel ./usr/lib/zandrel/bundle-type ./usr/share/applications/zandrel.desktop
        ./usr/share/icons/hicolor/128x128/apps/zandrel.png ./usr/share/icons/hicolor/scalable/apps/zandrel.svg
        ./usr/share/metainfo/com.orvakin.zandrel.metainfo.xml ./usr/share/man/man1/zandrel.1.gz
        ./usr/share/doc/zandrel/copyright ./usr/share/doc/zandrel/changelog.Debian.gz)
if [ "$(cache ZN_WITH_ONNXRUNTIME)" = ON ]; then expect+=(./usr/lib/zandrel/libonnxruntime.so.1); fi
for path in "${expect[@]}"; do
  grep -qx -- "$path" <<<"$contents" || fail "$path is missing; the package holds:"$'\n'"$contents"
done
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script, which it does not need:"$'\n'"$(cat "$work/control/$script")"
done

[ "$(dpkg-deb -f "$deb" Package)" = zandrel ] || fail "wrong package name"
version=$(sed -n 's/.*kVersion = "\([0-9.]*\)".*/\1/p' "$source_dir/core/src/shell/app_info.hpp")
package_version=$(dpkg-deb -f "$deb" Version)
[ "${package_version%-*}" = "$version" ] || fail "version $package_version is not the application's ($version)"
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

# Recommends: alternatives as Debian writes them; each named package known to this machine's package
# lists where it has them.
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in "pipewire-pulse | pulseaudio" "gnome-keyring | keepassxc"; do
  grep -Fq -- "$wanted" <<<"$recommends" || fail "Recommends lacks \"$wanted\": $recommends"
done
if apt-cache show pulseaudio >/dev/null 2>&1; then
  for name in $(tr ',|' '  ' <<<"$recommends"); do
    apt-cache show "$name" >/dev/null 2>&1 || fail "Recommends names $name, which no package list here knows"
  done
fi
# Read whole before grep looks: with pipefail, grep -q leaving early would fail the writer on SIGPIPE.
description=$(dpkg-deb -f "$deb" Description)
grep -q "The microphone stays open" <<<"$description" ||
  fail "the package description does not say the microphone stays open"

# Reproducible: the file times are the changelog's date, and packaging again gives the same bytes.
changelog_date=$(sed -n '/^ -- /{s/^ -- .*  //p;q}' "$source_dir/packaging/linux/changelog")
epoch=${SOURCE_DATE_EPOCH:-$(date -u -d "$changelog_date" +%s)}
stamp=$(TZ=UTC date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
for part in --fsys-tarfile --ctrl-tarfile; do
  other=$(dpkg-deb "$part" "$deb" | TZ=UTC tar -tv --full-time | awk -v want="$stamp" '$4" "$5 != want {print $4, $5, $6}')
  [ -z "$other" ] || fail "file times in the package ($part) are not the changelog's $stamp:"$'\n'"$(head -n 5 <<<"$other")"
done
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/again" >"$work/cpack-again.log" 2>&1 || { cat "$work/cpack-again.log" >&2; fail "cpack failed the second time"; }
cmp -s "$deb" "$work/again/$(basename "$deb")" || fail "packaging the same tree twice gave different packages"

dpkg-deb -x "$deb" "$work/root"
root="$work/root"
[ "$(cat "$root/usr/lib/zandrel/bundle-type")" = deb ] || fail "the marker does not name deb"
[ -x "$root/usr/bin/zandrel" ] || fail "the executable is not executable"
desktop="$root/usr/share/applications/zandrel.desktop"
grep -qx 'MimeType=x-scheme-handler/zandrel;\?' "$desktop" || fail "the desktop entry does not claim zandrel:"
grep -q '^Exec=zandrel .*%u' "$desktop" || fail "the desktop entry does not pass the URL"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"
metainfo="$root/usr/share/metainfo/com.orvakin.zandrel.metainfo.xml"
appstreamcli validate --pedantic --no-net "$metainfo" || fail "appstreamcli refuses the AppStream metadata"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream metadata has no release $version"
changelog_version=$(zcat "$root/usr/share/doc/zandrel/changelog.Debian.gz" | sed -n '1s/^zandrel (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$package_version" ] || fail "the changelog's latest entry is $changelog_version, the package $package_version"
notes=$(zcat "$root/usr/share/man/man1/zandrel.1.gz" | sed -n '/^\.SH NOTES/,/^\.SH /p')
grep -q "microphone stays open" <<<"$notes" ||
  fail "the manual page has no NOTES saying the microphone stays open"
for key in TryExec= Icon= Comment=; do
  grep -aq -- "$key" "$root/usr/bin/zandrel" || fail "the launch-at-login entry the executable writes has no $key"
done

# The executable's dynamic symbols: only what a shared library it loads refers back to.
exported=$(nm -D --defined-only "$root/usr/bin/zandrel" | awk '{print $3}')
ours=$(grep -E '^(_ZN7zandrel|_ZN8sonolith|_ZN4ggml|ggml_|gguf_|whisper_|_ZN8nlohmann)' <<<"$exported" || true)
[ -z "$ours" ] || fail "the executable exports $(wc -l <<<"$ours") symbols of its own code, ggml or whisper, e.g.:"$'\n'"$(head -n 5 <<<"$ours")"
[ "$(wc -l <<<"$exported")" -le 64 ] || fail "the executable exports $(wc -l <<<"$exported") dynamic symbols"

library=()
if [ -e "$root/usr/lib/zandrel/libonnxruntime.so.1" ]; then library=("$root/usr/lib/zandrel/libonnxruntime.so.1"); fi
[ -f "$build/ui-dist.modules.json" ] || fail "the UI build wrote no map of what it bundled ($build/ui-dist.modules.json)"
python3 "$here/check_copyright.py" "$root/usr/share/doc/zandrel/copyright" "$source_dir/ui" "$build/ui-dist" \
        "$build/ui-dist.modules.json" "${library[@]}" ||
  fail "the copyright file does not cover what the web UI bundles and the ONNX Runtime library holds"

# lintian: every error and warning must be allowed by name.
# lintian exits 1 when it found errors (judged below by name) and 2 when it could not check at all.
status=0
lintian --display-info --pedantic "$deb" >"$work/lintian.txt" 2>"$work/lintian.err" || status=$?
[ "$status" -le 1 ] || { cat "$work/lintian.err" >&2; fail "lintian could not check the package"; }
cat "$work/lintian.txt"
allowed=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here/lintian-allowed")
refused=$(grep -E '^[EW]: zandrel: ' "$work/lintian.txt" | awk '{print $3}' | sort -u | grep -vxF -f <(printf '%s\n' "$allowed") || true)
[ -z "$refused" ] || fail "lintian reports what tests/package/lintian-allowed does not allow:"$'\n'"$refused"

if [ "$build_type" = Release ]; then
  # Without the control-flow protection check: Debian 12's start files carry no CET marking, so no
  # executable linked on it has one (its own /usr/bin/ls fails that check too).
  hardening-check --nocfprotection "$root/usr/bin/zandrel" || fail "hardening-check refuses the executable"
  for folder in "$source_dir" "$build"; do
    if grep -c -a -F -- "$folder" "$root/usr/bin/zandrel" >"$work/count"; then
      fail "the executable names $folder ($(cat "$work/count") times): $(strings -a "$root/usr/bin/zandrel" | grep -F -- "$folder" | head -n 5)"
    fi
  done
else
  echo "check_deb: a $build_type tree: hardening-check and the build-path scan are for Release trees (the package preset)"
fi
echo "check_deb: $(basename "$deb") is complete"
