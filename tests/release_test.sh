#!/usr/bin/env bash
# Unpacks the release archive into an empty folder and completes one application there
# with answers on standard input, as a sysop would after unpacking it.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G TGZ -B "$work/pack" >/dev/null)
archive=$(ls "$work"/pack/sqf-app-*.tar.gz)
mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
folder=$(ls -d "$work"/unpacked/*/)
for f in sqf-app SQF-APP.DAT README.md sqf-app.1; do
  [ -e "$folder/$f" ] || { echo "archive lacks $f"; exit 1; }
done

# The install: programs in bin/, the title and its source in share/sqf-app/, the manual page.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/sqf-app bin/sqf-image share/sqf-app/SQF-APP.DAT share/sqf-app/title.ans share/man/man1/sqf-app.1; do
  [ -e "$work/prefix/$f" ] || { echo "install lacks $f"; exit 1; }
done
cmp "$work/prefix/share/sqf-app/SQF-APP.DAT" "$folder/SQF-APP.DAT"

cd "$folder"
answers=""
for i in $(seq 1 18); do answers+="answer $i"$'\r'; done
answers+=$'\r'
printf "%s" "$answers" | setsid -w ./sqf-app >/dev/null 2>"$work/stderr"
[ -s "$work/stderr" ] && { echo "stderr:"; cat "$work/stderr"; exit 1; }
lines=$(grep -c $'\r$' SQF-APP.APP)
[ "$lines" -eq 33 ] || { echo "expected 33 lines, found $lines"; exit 1; }
grep -q $'^Board Name: answer 1\r$' SQF-APP.APP
grep -q $'^5: answer 18\r$' SQF-APP.APP
echo "install and release archive: files in place, one application completed"
