#!/usr/bin/env bash
# What reading the sound facts costs archive_unpack --json -l, by kind of
# sound: COUNT distinct 10-second sounds of each kind (made with sox and the
# encoders scripts/install-deps installs), one pair per kind, each listed 5
# times; prints the best time, the reads and the bytes read (through strace,
# where it is installed), and their ratios to the pair of WAV files, whose
# facts come from a head's worth of each entry.
#
#   bench/sound_facts_cost.sh build WORK [COUNT]
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: bench/sound_facts_cost.sh BUILD_DIR WORK_DIR [COUNT]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
work=$2
count=${3:-200}
kinds=(wav mp3_lame_tag mp3_no_header ogg ogg_chain flac)
mkdir -p "$work"
work=$(cd "$work" && pwd)

make_sounds() {
    local at=$1 tree=$work/tree source=$work/source-$1.wav
    sox -n -r 44100 -c 2 -b 16 "$source" synth 10 sine $((200 + at))-3000 noise vol 0.3
    lame --quiet -V 4 "$source" "$tree/mp3_lame_tag/$at.mp3"
    lame --quiet -V 4 -t "$source" "$tree/mp3_no_header/$at.mp3"
    oggenc -Q -s "$at" -o "$tree/ogg/$at.ogg" "$source"
    flac -s -f -o "$tree/flac/$at.flac" "$source"
    mv "$source" "$tree/wav/$at.wav"
}

if [ ! -e "$work/made-$count" ]; then
    rm -rf "$work/tree" "$work/pairs"
    for kind in "${kinds[@]}"; do mkdir -p "$work/tree/$kind" "$work/pairs/$kind"; done
    for at in $(seq 1 "$count"); do make_sounds "$at"; done
    # A chain: each stream followed by the next one's.
    for at in $(seq 1 "$count"); do
        cat "$work/tree/ogg/$at.ogg" "$work/tree/ogg/$((at % count + 1)).ogg" >"$work/tree/ogg_chain/$at.ogg"
    done
    for kind in "${kinds[@]}"; do
        "$build/archive_pack" -C "$work/tree/$kind" -o "$work/pairs/$kind" . >/dev/null
    done
    touch "$work/made-$count"
fi

best_time() {
    local best=
    for _ in 1 2 3 4 5; do
        local start end took
        start=$(date +%s%N)
        (cd "$1" && "$build/archive_unpack" --json -l >/dev/null)
        end=$(date +%s%N)
        took=$(((end - start) / 1000))
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    echo "$best"
}

reads_and_bytes() {
    if ! command -v strace >/dev/null; then
        echo "- -"
        return
    fi
    (cd "$1" && strace -e trace=pread64 -o "$work/trace" "$build/archive_unpack" --json -l >/dev/null)
    awk '/pread64/ { calls++; bytes += $NF } END { print calls, bytes }' "$work/trace"
}

printf '%-14s %8s %10s %12s %14s %8s %8s\n' kind entries "data MiB" "time (us)" "bytes read" "time x" "bytes x"
for kind in "${kinds[@]}"; do
    pair=$work/pairs/$kind
    data=$(($(stat -c %s "$pair/soundgc.big") >> 20))
    took=$(best_time "$pair")
    read -r calls bytes < <(reads_and_bytes "$pair")
    if [ "$kind" = wav ]; then base_time=$took base_bytes=$bytes; fi
    time_ratio=$(awk -v a="$took" -v b="$base_time" 'BEGIN { printf "%.1f", a / b }')
    bytes_ratio=$(awk -v a="$bytes" -v b="$base_bytes" 'BEGIN { if (b == "-") print "-"; else printf "%.1f", a / b }')
    printf '%-14s %8s %10s %12s %14s %8s %8s\n' "$kind" "$count" "$data" "$took" "$bytes" "$time_ratio" "$bytes_ratio"
done
