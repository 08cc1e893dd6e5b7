# bash completion for kithost: subcommands, suite names, options and the
# files and folders that arguments name.

_kithost_suites="cdrom fdd hd tape pdiext precert mtest"

_kithost() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="capture stamp check notes journal status report message pick forms seal unseal inspect diff doctor lint kit demo"
    COMPREPLY=()

    # The subcommand (and its own subcommand) and how many operands follow.
    # An option of status's own rules out its set and get.
    local cmd="" sub="" i word operands=0 options_given=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --report | --variable | --lists | --type | --mode) [[ -n $cmd ]] && options_given=1; ((i++)); continue ;;
        -*) [[ -n $cmd ]] && options_given=1; continue ;;
        esac
        if [[ -z $cmd ]]; then
            cmd=$word
        elif [[ -z $sub && ( ($cmd == status && ($word == set || $word == get) && $operands -eq 0 && -z $options_given) || $cmd == report ) ]]; then
            sub=$word
        else
            ((operands++))
        fi
    done

    case $prev in
    --report) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --lists) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --variable | --mode | --type) return ;;
    esac

    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options="--help"
    case $cmd in
    capture) options+=" --variable" ;;
    journal) options+=" --json" ;;
    status) [[ -z $sub ]] && options+=" --json --porcelain --report --verbose --machine" ;;
    diff) options+=" --json" ;;
    report) [[ $sub == seal ]] && options+=" --report"; [[ $sub == unseal ]] && options+=" --report --force" ;;
    pick) options+=" --mode" ;;
    forms) options+=" --lists" ;;
    unseal) options+=" --force" ;;
    lint) options+=" --type" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    local -a dirs files
    case $cmd in
    report)
        if [[ -z $sub ]]; then
            COMPREPLY=($(compgen -W "seal unseal" -- "$cur"))
        elif [[ $sub == seal && $operands -eq 0 ]]; then
            COMPREPLY=($(compgen -d -- "$cur"))
        fi
        ;;
    status)
        if [[ -z $sub && $operands -eq 0 && -n $options_given ]]; then
            COMPREPLY=($(compgen -d -- "$cur"))
        elif [[ -z $sub && $operands -eq 0 ]]; then
            COMPREPLY=($(compgen -W "set get" -- "$cur") $(compgen -d -- "$cur"))
        elif [[ -n $sub && $operands -eq 0 ]]; then
            COMPREPLY=($(compgen -d -- "$cur"))
        elif [[ -n $sub && $operands -eq 1 ]]; then
            COMPREPLY=($(compgen -W "$_kithost_suites" -- "$cur"))
        elif [[ $sub == set && $operands -eq 2 ]]; then
            COMPREPLY=($(compgen -W "P F N/T" -- "$cur"))
        fi
        ;;
    stamp | check | journal | diff)
        if ((operands == 0)); then COMPREPLY=($(compgen -d -- "$cur")); fi
        if ((operands == 1)); then COMPREPLY=($(compgen -W "$_kithost_suites" -- "$cur")); fi
        ;;
    notes)
        if ((operands == 0)); then COMPREPLY=($(compgen -d -- "$cur")); fi
        if ((operands == 1)); then COMPREPLY=($(compgen -W "mtest tape" -- "$cur")); fi
        ;;
    capture | demo | kit | doctor)
        if ((operands == 0)); then COMPREPLY=($(compgen -d -- "$cur")); fi
        ;;
    seal | unseal | inspect | lint)
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    pick)
        if ((operands == 0)); then COMPREPLY=($(compgen -f -- "$cur")); fi
        ;;
    message)
        if ((operands == 0)); then COMPREPLY=($(compgen -W "2 12 13 9995 9996 9997 9998 9999" -- "$cur")); fi
        ;;
    esac
}

complete -o filenames -F _kithost kithost
