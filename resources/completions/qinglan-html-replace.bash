# bash completion for qinglan-html-replace                 -*- shell-script -*-

# One row per option: the option, then what follows it: nothing, a placeholder in capitals
# (FILE: a file name; RUN-ID: a kept run; any other: free text) or the words it accepts.
_qinglan_html_replace_options='
--pairs FILE
--pair KEYWORD
--filter PATTERNS
--recursive
--regex
--ignore-case
--whole-word
--to-utf8
--scope all text attr
--attributes NAMES
--entities
--keep-line-ends
--follow-links
--keep-links
--job FILE
--dry-run
--report FILE
--undo-last
--list-runs
--undo RUN-ID
--recover undo finish keep
--no-wait
--prune-ok
--verbose
--quiet
--version
--help
'

_qinglan_html_replace()
{
    local cur prev words cword
    _init_completion || return

    local option takes
    while read -r option takes; do
        [[ -n $option && $option == "$prev" && -n $takes ]] || continue
        case $takes in
            FILE) _filedir ;;
            # The first column of --list-runs; a line without a tab says there is none.
            RUN-ID)
                mapfile -t COMPREPLY < <(compgen -W "$("${words[0]}" --list-runs 2>/dev/null |
                    awk -F '\t' 'NF > 1 { print $1 }')" -- "$cur")
                ;;
            [[:upper:]]*) ;;
            *) mapfile -t COMPREPLY < <(compgen -W "$takes" -- "$cur") ;;
        esac
        return
    done <<<"$_qinglan_html_replace_options"

    # After "--" every word is a path.
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _filedir; return; }
    done
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W \
            "$(awk '{ print $1 }' <<<"$_qinglan_html_replace_options")" -- "$cur")
        return
    fi
    _filedir
} &&
    complete -F _qinglan_html_replace qinglan-html-replace

# ex: filetype=sh
