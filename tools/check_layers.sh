#!/usr/bin/env bash
# Fails when the folders of the tree include one another in a cycle, and names the folders of each
# cycle with the includes that close it. A folder is a top-level folder with a CMakeLists.txt (one
# that joins the build); an include "X/..." from a file under folder F is an arrow F -> X. Arrows
# inside one folder are that folder's own affair.
#
#     tools/check_layers.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# "F X F/file" for every include of a header in another folder.
arrows=$(
    for dir in */; do
        dir=${dir%/}
        [ -f "$dir/CMakeLists.txt" ] || continue
        grep -rHoE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$dir" |
            sed -E 's|^(([^/]+)/[^:]*):.*"([^"/]+)/$|\2 \3 \1|' | awk '$1 != $2'
    done | sort -u
)

# tsort names the members of each cycle it meets, one "tsort: NAME" line apiece after a line that
# says a loop follows.
if loops=$(cut -d' ' -f1,2 <<<"$arrows" | tsort 2>&1 >/dev/null); then
    exit 0
fi
echo "Folders that include one another in a cycle:"
awk -v arrows="$arrows" '
    function show(   i, n, line, part) {
        if (members == "") return
        n = split(arrows, line, "\n")
        for (i = 1; i <= n; i++) {
            split(line[i], part, " ")
            if (index(members, " " part[1] " ") && index(members, " " part[2] " "))
                printf "  %s -> %s: %s\n", part[1], part[2], part[3]
        }
        print ""
        members = ""
    }
    /input contains a loop/ { show(); members = " "; next }
    { members = members $2 " " }
    END { show() }
' <<<"$loops"
exit 1
