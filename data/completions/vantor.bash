# bash completion for vantor: its options, the formats of --export and
# --import, and data files (*.DAT in any case) and the folders that hold them.
# Installed as share/bash-completion/completions/vantor.

_vantor()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -s || return
    else
        # Without bash-completion: "--export=cs" arrives as "--export", "=", "cs".
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        if [[ $cur == = ]]; then
            prev=${COMP_WORDS[COMP_CWORD - 1]} cur= split=true
        elif [[ $prev == = ]]; then
            prev=${COMP_WORDS[COMP_CWORD - 2]} split=true
        elif [[ $cur == --*=* ]]; then
            prev=${cur%%=*} cur=${cur#*=} split=true
        fi
    fi

    if [[ $split == true ]]; then
        case $prev in
            --export) COMPREPLY=($(compgen -W 'csv json' -- "$cur")) ;;
            --import) COMPREPLY=($(compgen -W 'csv' -- "$cur")) ;;
        esac
        return
    fi

    # After "--" every word is a file name.
    local i options=true
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && options=false
    done
    if [[ $options == true && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --export= --import= --totals --listing --' -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '!*.[Dd][Aa][Tt]' -- "$cur") $(compgen -d -- "$cur"))
}
complete -F _vantor vantor
