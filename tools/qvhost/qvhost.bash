# Bash completion for qvhost: its commands and their options, module
# identifiers where a command takes one, a module's pin names after the
# options that name a pin (--in, --set, --at, --connect, --midi, --send,
# --midi-out, --show), and files everywhere else. Identifiers and pins come
# from qvhost itself (list --ids, describe ID --pins), so they follow the
# descriptions it finds.

_qvhost_commands="list describe render plot run check live manual validate"

# The command word on the line, if one was typed yet.
_qvhost_command() {
  local w
  for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case " $_qvhost_commands " in *" $w "*) echo "$w"; return ;; esac
  done
}

# The first word after the command that is no option nor an option's value.
_qvhost_module() {
  local i w seen=0 skip=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if [ $seen = 0 ]; then [ "$w" = "$1" ] && seen=1; continue; fi
    if [ $skip = 1 ]; then skip=0; continue; fi
    case $w in
      --*=*) ;;
      -*) skip=1 ;;
      =) skip=1 ;;
      *) echo "$w"; return ;;
    esac
  done
}

_qvhost_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1"))
  compopt -o filenames 2>/dev/null
}

_qvhost() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local command module IFS=$' \t\n'
  command=$(_qvhost_command)
  if [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$_qvhost_commands --help --version --plugins --descriptions" -- "$cur"))
    return
  fi
  # "--in PIN=FILE": the word after the '=' is a file or a generator.
  if [ "$prev" = "=" ] || [[ $cur == *=* ]]; then
    _qvhost_files "${cur#*=}"
    return
  fi
  module=$(_qvhost_module "$command")
  case $prev in
    -o|--output|--plugins|--descriptions)
      _qvhost_files "$cur"
      return ;;
    --in|--set|--at|--connect|--midi|--send|--midi-out|--show)
      if [ -n "$module" ]; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(qvhost describe "$module" --pins 2>/dev/null)" -- "$cur"))
        compopt -o nospace 2>/dev/null
      fi
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(qvhost "$command" --help 2>/dev/null |
      grep -o -- '--[a-z][a-z-]*' | sort -u)" -- "$cur"))
    return
  fi
  case $command in
    describe|render|plot|validate)
      if [ -z "$module" ]; then
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(qvhost list --ids 2>/dev/null)" -- "$cur"))
        # plot also draws a sound file
        [ "$command" = plot ] && COMPREPLY+=($(compgen -f -- "$cur"))
        return
      fi ;;
  esac
  _qvhost_files "$cur"
}

complete -F _qvhost qvhost
