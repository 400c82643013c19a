#!/bin/sh
# Makes the example archive in a fresh folder, unpacks it there and shows the
# files that came out; then edits one of them, packs the archive back like the
# original and unpacks the new pair in a second folder to show the change
# came through. Arguments: archive_unpack, archive_pack, the archive maker,
# the folder.
set -eu
unpack=$1
pack=$2
maker=$3
folder=$4
show_files() {
    find . -type f ! -name soundgc.fat ! -name soundgc.big | sort | while read -r file; do
        printf '%s (%s bytes)\n' "$file" "$(wc -c <"$file" | tr -d ' ')"
    done
}
rm -rf "$folder"
mkdir -p "$folder/archive" "$folder/again"
cd "$folder/archive"
"$maker"
echo "== archive_unpack in $folder/archive"
status=0
"$unpack" || status=$?
echo "== exit status: $status"
echo "== files written"
show_files
[ "$status" -eq 0 ] || exit "$status"

echo "== edit sfx/beep.txt, then archive_pack -f -v --like . (rebuilds the pair here)"
printf 'beep beep beep beep\n' >sfx/beep.txt
"$pack" -f -v --like .
echo "== archive_unpack of the new pair in $folder/again"
cp soundgc.fat soundgc.big ../again/
cd ../again
"$unpack"
echo "== files written"
show_files
cmp -s sfx/beep.txt ../archive/sfx/beep.txt && echo "== the edit came through"
