#!/bin/sh
# Makes the example archive in a fresh folder, unpacks it there and shows the
# files that came out. Arguments: the tool, the archive maker, the folder.
set -eu
tool=$1
maker=$2
folder=$3
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
"$maker"
echo "== archive_unpack in $folder"
status=0
"$tool" || status=$?
echo "== exit status: $status"
echo "== files written"
find . -type f ! -name soundgc.fat ! -name soundgc.big | sort | while read -r file; do
    printf '%s (%s bytes)\n' "$file" "$(wc -c <"$file" | tr -d ' ')"
done
exit "$status"
