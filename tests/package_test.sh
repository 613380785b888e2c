#!/usr/bin/env bash
# The packages as a sysop and a packager meet them: the .tar.gz unpacked, the .deb's files
# extracted (dpkg-deb -x) and `cmake --install` into a prefix each hold every file, with the
# programs stripped; each installed program, started from an empty folder with answers
# piped in, finds its own title image and completes one application.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Every file of the install, relative to its prefix.
expected="bin/sqf-app
bin/sqf-image
share/doc/sqf-app/LICENSE
share/doc/sqf-app/README.md
share/man/man1/sqf-app.1
share/man/man1/sqf-image.1
share/sqf-app/SQF-APP.DAT
share/sqf-app/title.ans"

files_under() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

(cd "$build" && cpack -G "TGZ;DEB" -B "$work/pack" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }

# The archive: one folder sqf-app-VERSION with the install inside.
mkdir "$work/tgz"
tar -xzf "$work"/pack/sqf-app-*.tar.gz -C "$work/tgz"
[ "$(ls "$work/tgz")" = "$(basename "$work"/pack/sqf-app-*.tar.gz .tar.gz)" ] ||
  fail "the archive does not unpack to one folder: $(ls "$work/tgz")"
tgz=$(ls -d "$work"/tgz/*/)

# The .deb: everything under /usr, its maintainer set, its dependencies found.
deb=$(ls "$work"/pack/sqf-app_*.deb)
dpkg-deb -x "$deb" "$work/deb"
[ "$(ls "$work/deb")" = usr ] || fail "the .deb installs outside /usr: $(ls "$work/deb")"
for field in Package Version Maintainer Depends Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail ".deb field $field is empty"
done
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libc6 \(>= ' || fail "Depends: $(dpkg-deb -f "$deb" Depends)"

# The plain install.
cmake --install "$build" --prefix "$work/prefix" >/dev/null

for root in "$tgz" "$work/deb/usr" "$work/prefix"; do
  [ "$(files_under "$root")" = "$expected" ] ||
    fail "files in $root:"$'\n'"$(files_under "$root")"
  cmp "$root/share/sqf-app/SQF-APP.DAT" "$build/SQF-APP.DAT"
  cmp "$root/share/doc/sqf-app/LICENSE" "$(dirname "$0")/../LICENSE"
done
for program in "$tgz"/bin/* "$work"/deb/usr/bin/*; do
  if readelf -S "$program" | grep -q -e '\.debug_' -e '\.symtab'; then
    fail "$program is not stripped"
  fi
done

# The shipped title converts to ANSI art and back unchanged with the installed converter.
"$tgz/bin/sqf-image" to-ansi "$tgz/share/sqf-app/SQF-APP.DAT" - |
  "$tgz/bin/sqf-image" to-image - "$work/back.dat"
cmp "$work/back.dat" "$build/SQF-APP.DAT"

# The form's 18 questions and the 33 lines of one application, as tests/form/form_test.cpp
# has them: the installed program is checked against the form, not against its code.
answers=()
for i in $(seq 1 18); do answers+=("answer $i"); done
answers+=("")  # the pause
for root in "$tgz" "$work/deb/usr" "$work/prefix"; do
  run="$work/run-$(basename "$root")"
  mkdir "$run"
  status=0
  (cd "$run" && printf '%s\r' "${answers[@]}" | setsid -w "$root/bin/sqf-app" >/dev/null \
    2>"$work/stderr") || status=$?
  [ "$status" -eq 0 ] || fail "$root/bin/sqf-app ended with status $status: $(cat "$work/stderr")"
  [ -s "$work/stderr" ] && fail "$root/bin/sqf-app wrote to standard error: $(cat "$work/stderr")"
  [ "$(ls "$run")" = SQF-APP.APP ] || fail "left in the folder: $(ls "$run")"
  lines=$(grep -c $'\r$' "$run/SQF-APP.APP")
  [ "$lines" -eq 33 ] || fail "expected 33 lines, found $lines"
  grep -q $'^Board Name: answer 1\r$' "$run/SQF-APP.APP" || fail "no board name"
  grep -q $'^5: answer 18\r$' "$run/SQF-APP.APP" || fail "no fifth voucher"
done
echo "archive, .deb and install: every file in place, programs stripped, one application each"
