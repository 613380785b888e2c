#!/usr/bin/env bash
# The packages as a sysop and a packager meet them. Each installed program, started from an
# empty folder with answers piped in, finds its own title image and completes one
# application; the programs are stripped and carry no .comment section.
#
#   package_test.sh BUILD          the .tar.gz of that build unpacked, and `cmake --install`
#                                  into a prefix: each holds every file of the install
#   package_test.sh --deb SOURCE DIR
#                                  the package preset configured and built in DIR, its .deb's
#                                  files extracted (dpkg-deb -x): Debian's layout, the
#                                  dependencies that dpkg-shlibdeps finds, and lintian (where
#                                  installed) with neither an error nor a warning
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
files_under() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

check_programs() {  # ROOT
  for program in "$1"/bin/*; do
    sections=$(readelf -S "$program")
    if grep -q -e '\.debug_' -e '\.symtab' <<<"$sections"; then fail "$program is not stripped"; fi
    if grep -q '\.comment' <<<"$sections"; then fail "$program has a .comment section"; fi
  done
}

# The form's 18 questions and the 33 lines of one application, as tests/support/form_copy.hpp
# has them: the installed program is checked against the form, not against its code.
complete_one_application() {  # ROOT
  local root=$1 run status=0 answers=()
  for i in $(seq 1 18); do answers+=("answer $i"); done
  answers+=("")  # the pause
  run=$(mktemp -d "$work/run-XXXX")
  (cd "$run" && printf '%s\r' "${answers[@]}" | setsid -w "$root/bin/sqf-app" >/dev/null \
    2>"$work/stderr") || status=$?
  [ "$status" -eq 0 ] || fail "$root/bin/sqf-app ended with status $status: $(cat "$work/stderr")"
  [ -s "$work/stderr" ] && fail "$root/bin/sqf-app wrote to standard error: $(cat "$work/stderr")"
  [ "$(ls "$run")" = SQF-APP.APP ] || fail "left in the folder: $(ls "$run")"
  lines=$(grep -c $'\r$' "$run/SQF-APP.APP")
  [ "$lines" -eq 33 ] || fail "expected 33 lines, found $lines"
  grep -q $'^Board Name: answer 1\r$' "$run/SQF-APP.APP" || fail "no board name"
  grep -q $'^5: answer 18\r$' "$run/SQF-APP.APP" || fail "no fifth voucher"
}

# gzip -9n: no file name and no time stamp in the header (flags byte 3, time bytes 4-7).
check_gzip_n() {  # FILE
  [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' \n')" = 0000000000 ] || fail "$1 holds a name or a time"
}

if [ "$1" = --deb ]; then
  source=$2 build=$3
  cmake --preset package -S "$source" -B "$build" -DSQF_TESTS=OFF >"$work/log" 2>&1 &&
    cmake --build "$build" --target sqf-app sqf-image title_image >>"$work/log" 2>&1 &&
    (cd "$build" && rm -f ./*.deb && cpack -G DEB -B "$work/pack" >>"$work/log" 2>&1) ||
    { cat "$work/log"; fail "the package build"; }
  deb=$(ls "$work"/pack/sqf-app_*.deb)
  dpkg-deb -x "$deb" "$work/deb"
  expected="usr/bin/sqf-app
usr/bin/sqf-image
usr/share/doc/sqf-app/README.md
usr/share/doc/sqf-app/changelog.Debian.gz
usr/share/doc/sqf-app/copyright
usr/share/lintian/overrides/sqf-app
usr/share/man/man1/sqf-app.1.gz
usr/share/man/man1/sqf-image.1.gz
usr/share/sqf-app/SQF-APP.DAT
usr/share/sqf-app/title.ans"
  [ "$(files_under "$work/deb")" = "$expected" ] || fail "files in the .deb:"$'\n'"$(files_under "$work/deb")"
  doc=$work/deb/usr/share/doc/sqf-app
  for page in sqf-app sqf-image; do
    check_gzip_n "$work/deb/usr/share/man/man1/$page.1.gz"
    zcat "$work/deb/usr/share/man/man1/$page.1.gz" | cmp - "$source/docs/$page.1"
  done
  check_gzip_n "$doc/changelog.Debian.gz"
  # The changelog's last entry is this package's version.
  version=$(dpkg-deb -f "$deb" Version)
  zcat "$doc/changelog.Debian.gz" | head -1 | grep -q "^sqf-app ($version) " ||
    fail "changelog.Debian.gz starts: $(zcat "$doc/changelog.Debian.gz" | head -1); the package is $version"
  # The copyright's licence is the repository's, word for word.
  sed -n '/^License: Expat$/,$p' "$doc/copyright" | sed '1,/^$/d' | tail -n +2 |
    sed 's/^ //; s/^\.$//' | cmp - <(tail -n +5 "$source/LICENSE") || fail "the copyright's licence text"
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libtinfo6; do
    grep -Eq "(^|, )$library \\(>= " <<<"$depends" || fail "Depends: $depends (no $library)"
  done
  # The C++ runtime is linked into the programs: a run loads no shared libstdc++.
  for library in libstdc++6 libgcc-s1; do
    ! grep -Fq "$library" <<<"$depends" || fail "Depends: $depends (the C++ runtime is shared)"
  done
  for field in Package Version Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail ".deb field $field is empty"
  done
  check_programs "$work/deb/usr"
  cmp "$work/deb/usr/share/sqf-app/SQF-APP.DAT" "$build/SQF-APP.DAT"
  complete_one_application "$work/deb/usr"
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning --pedantic --info "$deb" >"$work/lintian" 2>&1 ||
      { cat "$work/lintian"; fail "lintian"; }
    echo ".deb: Debian's layout, its dependencies found, lintian clean, one application"
  else
    echo ".deb: Debian's layout, its dependencies found, one application (lintian not installed)"
  fi
  exit 0
fi

build=$1
# Every file of the install, relative to its prefix.
expected="bin/sqf-app
bin/sqf-image
share/doc/sqf-app/LICENSE
share/doc/sqf-app/README.md
share/man/man1/sqf-app.1
share/man/man1/sqf-image.1
share/sqf-app/SQF-APP.DAT
share/sqf-app/title.ans"

(cd "$build" && cpack -G TGZ -B "$work/pack" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }

# The archive: one folder sqf-app-VERSION with the install inside.
mkdir "$work/tgz"
tar -xzf "$work"/pack/sqf-app-*.tar.gz -C "$work/tgz"
[ "$(ls "$work/tgz")" = "$(basename "$work"/pack/sqf-app-*.tar.gz .tar.gz)" ] ||
  fail "the archive does not unpack to one folder: $(ls "$work/tgz")"
tgz=$(ls -d "$work"/tgz/*/)
tgz=${tgz%/}

# The plain install.
cmake --install "$build" --prefix "$work/prefix" >/dev/null

for root in "$tgz" "$work/prefix"; do
  [ "$(files_under "$root")" = "$expected" ] ||
    fail "files in $root:"$'\n'"$(files_under "$root")"
  cmp "$root/share/sqf-app/SQF-APP.DAT" "$build/SQF-APP.DAT"
  cmp "$root/share/doc/sqf-app/LICENSE" "$here/../LICENSE"
done
check_programs "$tgz"

# The shipped title converts to ANSI art and back unchanged with the installed converter.
"$tgz/bin/sqf-image" to-ansi "$tgz/share/sqf-app/SQF-APP.DAT" - |
  "$tgz/bin/sqf-image" to-image - "$work/back.dat"
cmp "$work/back.dat" "$build/SQF-APP.DAT"

for root in "$tgz" "$work/prefix"; do complete_one_application "$root"; done
echo "archive and install: every file in place, programs stripped, one application each"
