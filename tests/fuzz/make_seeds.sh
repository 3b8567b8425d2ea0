#!/usr/bin/env bash
# Writes the seed corpora of the index and data targets from the suite's own programs: sample
# databases made by assetgen and indexed by dbindex, each file behind a step script.
# Usage: make_seeds.sh BUILD-BIN-DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A step count and its steps (3 bytes each for the index target, 2 for the data target), drawn
# from a fixed seed so that the corpus is the same on every run.
script() {  # script COUNT BYTES-PER-STEP SEED
  python3 -c "import random,sys; r=random.Random($3); n=$1; sys.stdout.buffer.write(bytes([n])+bytes(r.randrange(256) for _ in range(n*$2)))"
}

mkdir -p "$here/corpus/index" "$here/corpus/data"
for sizes in "20 0" "150 0.3" "2500 0.2"; do
  set -- $sizes
  dir="$work/$1"
  mkdir -p "$dir"
  (cd "$dir" && "$bin/assetgen" -n "$1" -f "$2" -s 7 >/dev/null && "$bin/dbindex" ASSETS >/dev/null)
  for k in 1 2 3 4; do
    { script 24 3 "$1$k"; cat "$dir/ASSETS.x0$k"; } > "$here/corpus/index/assets-$1-x0$k"
  done
  [ "$1" -le 150 ] && { script 24 2 "$1"; cat "$dir/ASSETS.dat"; } > "$here/corpus/data/assets-$1"
done
# An empty index of each key length and an empty data file.
(cd "$work" && "$bin/assetgen" -n 0 >/dev/null && "$bin/dbindex" ASSETS >/dev/null)
{ script 24 3 1; cat "$work/ASSETS.x01"; } > "$here/corpus/index/empty-x01"
{ script 24 3 2; cat "$work/ASSETS.x02"; } > "$here/corpus/index/empty-x02"
{ script 24 2 3; cat "$work/ASSETS.dat"; } > "$here/corpus/data/empty"
