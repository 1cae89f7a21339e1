# bash completion for quirebind: the commands, each command's options, and
# paths (PDF files and directories for inputs, any file after -o, list
# files after @).

# Paths completing the current word: PDF files and directories, or any file
# when $1 is "any".
_quirebind_paths() {
    local cur=$1 IFS=$'\n'
    compopt -o filenames 2>/dev/null
    if [[ $2 == any ]]; then
        COMPREPLY+=($(compgen -f -- "$cur"))
    else
        COMPREPLY+=($(compgen -d -- "$cur"))
        COMPREPLY+=($(compgen -f -X '!*.[pP][dD][fF]' -- "$cur"))
    fi
}

_quirebind() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W 'merge pages help --help -h --version -V' -- "$cur"))
        return
    fi
    local options
    case ${COMP_WORDS[1]} in
        merge) options='-o --output -k --keep-going -v --verbose -z --compress -q --quiet --progress -h --help -V --version --' ;;
        pages) options='-h --help -V --version --' ;;
        *) return ;;
    esac
    for ((i = 2; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then  # the rest are paths
            _quirebind_paths "$cur"
            return
        fi
    done
    if [[ ${COMP_WORDS[1]} == merge && ($prev == -o || $prev == --output) ]]; then
        _quirebind_paths "$cur" any
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $cur == @* ]]; then
        local IFS=$'\n'
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -P @ -- "${cur#@}"))
    else
        _quirebind_paths "$cur"
    fi
}

complete -F _quirebind quirebind
