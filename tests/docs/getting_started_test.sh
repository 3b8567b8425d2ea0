#!/usr/bin/env bash
# getting_started_test.sh PAGE BIN_DIR: runs the shell blocks of the page in order, in an empty
# scratch directory with the built programs first on the PATH, as a reader would type them. Every
# command must succeed, and the output the page quotes after a block (its indented lines) must be
# what the block writes. dbentry, which waits for keys, is given the keys of the page's search.
set -u
page=$(realpath "$1")
bin_dir=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The page cut into numbered blocks: N.sh for a shell block, N.out for the quoted output after it.
awk -v dir="$scratch" '
    /^```sh$/ { n++; file = dir "/" n ".sh"; next }
    /^```$/ && file { close(file); file = ""; quoted = 1; next }
    file { print > file; next }
    quoted && /^    / { out = dir "/" n ".out"; print substr($0, 5) > out; next }
    quoted && !/^$/ { quoted = 0 }
' "$page"
mkdir "$scratch/work"
cd "$scratch/work" || exit 1
export PATH="$bin_dir:$PATH"
unset PC_CONSOLE PC_KEYS PC_SCREEN PC_DRIVES PC_DATE PC_BIOS_DATA PC_VIDEO_MODE
# The search: the key typed and F4, the screen noted, Esc; on the emulated console, as no terminal
# is at hand.
dbentry() { PC_CONSOLE=1 PC_KEYS='00002<F4><dump><Esc>' PC_SCREEN="$scratch/screen.txt" command dbentry "$@"; }
exec 3>&1

failures=0
blocks=0
# The blocks run in this shell, one after the other (the page's cd holds for the blocks after it),
# each command required to succeed.
for block in $(ls "$scratch"/*.sh | sort -V); do
    ((++blocks))
    output_file=${block%.sh}.log
    set -eE
    trap 'echo "block ${block##*/} failed at: $BASH_COMMAND" >&3; cat "$output_file" >&3' ERR
    source "$block" >"$output_file" 2>&1 </dev/null
    trap - ERR
    set +eE
    quoted=${block%.sh}.out
    if [[ -f $quoted ]]; then
        output=$(cat "$output_file")
        while IFS= read -r line; do
            [[ $output == *"$line"* ]] || { echo "block ${block##*/} did not write: $line"; ((++failures)); }
        done <"$quoted"
    fi
done
cd "$scratch/work" || exit 1
((blocks >= 8)) || { echo "only $blocks shell blocks found"; ((++failures)); }
grep -q 'ASSET KEY        00002' "$scratch/screen.txt" || { echo "dbentry did not find 00002"; ((++failures)); }
for f in ASSETS.dat ASSETS.x01 ASSETS.x02 ASSETS.x03 ASSETS.x04; do
    cmp -s "$scratch/work/inventory/$f" "$scratch/work/backup/$f" || { echo "no backup of $f"; ((++failures)); }
done
[[ -s $scratch/work/inventory/HOBRAVIN.CFG ]] || { echo "no menu made"; ((++failures)); }
((failures == 0)) && echo "every block of the page ran as it says"
exit $((failures > 0))
