# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Bash completion for tandrel, installed as
# share/bash-completion/completions/tandrel. It completes the commands, the
# options, catalogue names, file names where a command takes a file and
# folders for --dir. It needs nothing but bash itself.

_tandrel() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # Bash splits "--dir=reports" at the "=": the option is then two back.
  if [[ $cur == "=" ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local commands="catalogue consumables free-numbers next-number create-order edit-order
    delete-order upload-consumables results pending orders report all-reports client-info help"
  local options="--host --proxy --user --password-file --pool --dir --connect-timeout --timeout
    --quiet --verbose --help --version"
  COMPREPLY=()

  case $prev in
    --password-file)
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --dir)
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --host | --proxy | --user | --connect-timeout | --timeout)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi

  # The command is the first word that is neither an option nor its value;
  # what follows it are its arguments.
  local i word command="" given=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --host | --proxy | --user | --password-file | --dir | --connect-timeout | --timeout)
        [[ ${COMP_WORDS[i + 1]} == "=" ]] && ((i++))
        ((i++))
        ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=$word
        else
          ((given++))
        fi
        ;;
    esac
  done

  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    return
  fi
  ((given == 0)) || return
  case $command in
    help)
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      ;;
    catalogue)
      mapfile -t COMPREPLY < <(compgen -W "bio tests containertypes panels" -- "$cur")
      ;;
    create-order | edit-order | upload-consumables)
      compopt -o filenames
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
}

complete -F _tandrel tandrel
