#!/usr/bin/env bash
# completion_test.sh SCRIPT PROGRAM...: the completion script offers, for each command line of the table, the
# words it should, run as bash runs it: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY
# read. The last word of a line is the one being completed ("" after a trailing space).
set -u
script=$1
shift
programs=("$@")
source "$script" || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir data docs
touch in.csv menu.txt

failures=0
check() {
    local line=$1 expected=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local complete_spec
    complete_spec=$(complete -p "${COMP_WORDS[0]}" 2>/dev/null)
    [[ $complete_spec == *"-F _suite_complete"* ]] || { echo "no completion for ${COMP_WORDS[0]}"; ((failures++)); return; }
    _suite_complete "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "'$line': got '$got', expected '$expected'"
        ((failures++))
    fi
}

# line | the words offered, sorted
while IFS='|' read -r line expected; do
    [[ -z $line || $line == '#'* ]] && continue
    check "$line" "$expected"
done <<'TABLE'
# The DOS programs: --help and --version only as the one and only argument.
dblist --|--help --version
dblist ASSETS --|
dblist |ASSETS
dblist as|ASSETS
dblist ASSETS DATE|DATE_PURCHASED
dblist ASSETS DESC pur|PURCHASED_FROM PURCHASE_COST
dbindex |ASSETS all
dbindex a|ASSETS all
dbindex all |data docs
dbindex all da|data
hobravin |data docs in.csv menu.txt
hobravin me|menu.txt
lptswap --v|--version
lptswap x|
# The tools: options anywhere up to --, values of options, operands counted past them.
dbentry -|--help --version -h
dbentry ASSETS --ver|--version
dbentry -h |ASSETS
dbentry -- -|
dbentry ASSETS |data docs
dbcheck |ASSETS all
dbcheck all d|data docs
dbbatch --st|--stop-on-error
dbbatch -e |data docs
assetgen -n |
assetgen -n 5 |data docs
assetgen -s 3 --f|--force
assetgen --force -n 5 da|data
dbimport i|in.csv
dbimport --as-stored in.csv |ASSETS
dbimport in.csv ASSETS |data docs
dbexport --st|--storage-order
dbexport |ASSETS
menucfg |dump make
menucfg m|make
menucfg make m|menu.txt
menucfg dump menu.txt i|in.csv
TABLE

# Every program that is installed has its entry.
for program in "${programs[@]}"; do
    [[ -n ${_suite_programs[$program]-} ]] || { echo "no entry for $program"; ((failures++)); }
done
((failures == 0)) && echo "all completions as expected"
exit $((failures > 0))
