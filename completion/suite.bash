# Bash completion for the programs of the asset inventory suite: their options, the database file
# and element names of the dictionary they are built with, and file or directory names where a
# program reads a file or takes a PATH. The same script serves every program; it is installed
# under each program's name, so that bash-completion finds it for whichever is typed first.

# The dictionary's names, written in at build time.
@DICTIONARY_NAMES@
# One entry per program: its options, then ":" and what its operands are, in order.
#   An option ending in "=" takes a value (nothing is offered for it); "alone" says the options
#   count only as the one and only argument (the DOS programs: any other word is an operand).
#   Operands: name (a database file), name|all, element... (element names, as many as wanted),
#   dir (a directory, the PATH before the file names), file, and words a,b (one of those words).
declare -gA _suite_programs=(
    [dblist]='alone --help --version : name element...'
    [dbindex]='alone --help --version : name|all dir'
    [hobravin]='alone --help --version : file'
    [lptswap]='alone --help --version :'
    [dbentry]='-h --help --version : name dir'
    [dbimport]='--all-or-nothing --as-stored --help --version : file name dir'
    [dbexport]='--storage-order -f= --format= --help --version : name dir'
    [dbfind]='-f= --format= --from= --to= -h --help --version : element...'
    [dbreport]='-b= --by= -f= --format= --from= --to= -h --help --version : element...'
    [dbcheck]='-h --help --version : name|all dir'
    [dbbatch]='-e --stop-on-error -h --help --version : dir'
    [assetgen]='-n= -s= -f= --force -h --help --version : dir'
    [menucfg]='-h --help --version : words:make,dump file file'
)

_suite_complete() {
    local program=${1##*/} cur=${COMP_WORDS[COMP_CWORD]}
    local entry=${_suite_programs[$program]-}
    local -a options=() takes_value=() kinds=()
    local alone=0 word
    for word in ${entry%%:*}; do
        case $word in
            alone) alone=1 ;;
            *=) options+=("${word%=}") takes_value+=("${word%=}") ;;
            *) options+=("$word") ;;
        esac
    done
    read -r -a kinds <<<"${entry#*:}"
    COMPREPLY=()

    # Which operand the word being completed is: the tools take options anywhere, up to "--".
    local i operand=0 options_end=$alone
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((!options_end)); then
            if [[ $word == -- ]]; then
                options_end=1
                continue
            fi
            if [[ " ${takes_value[*]} " == *" $word "* ]]; then
                ((i + 1 == COMP_CWORD)) && return 0 # the option's value
                ((i++))
                continue
            fi
            [[ $word == -?* ]] && continue
        fi
        ((operand++))
    done

    if [[ $cur == -* ]] && { ((alone && COMP_CWORD == 1 && ${#COMP_WORDS[@]} == 2)) || ((!options_end)); }; then
        mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
        return 0
    fi
    local kind=${kinds[operand]-}
    if [[ -z $kind && ${#kinds[@]} -gt 0 && ${kinds[-1]} == *... ]]; then kind=${kinds[-1]}; fi
    case $kind in
        # The programs take names in any case; they are offered as the dictionary spells them.
        name) mapfile -t COMPREPLY < <(compgen -W "${_suite_database_files[*]}" -- "${cur^^}") ;;
        'name|all') mapfile -t COMPREPLY < <(compgen -W "${_suite_database_files[*]}" -- "${cur^^}"; compgen -W all -- "$cur") ;;
        element...) mapfile -t COMPREPLY < <(compgen -W "${_suite_elements[*]}" -- "${cur^^}") ;;
        dir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            ;;
        file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        words:*)
            word=${kind#words:}
            mapfile -t COMPREPLY < <(compgen -W "${word//,/ }" -- "$cur")
            ;;
    esac
    return 0
}

complete -F _suite_complete "${!_suite_programs[@]}"
