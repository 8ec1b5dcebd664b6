# Bash completion for KelvraCC and Kelvra: their options, the levels, the
# values of -C, -T, -M and -B, archives (.kel files and folders that may hold
# them) in the archive's place, and files and folders after it; after -c
# (packing to standard output, no archive named) every name is a file or
# folder to pack.
# Installed as completions/KelvraCC and completions/Kelvra for
# bash-completion, or sourced as it is.

_kelvra() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}
  COMPREPLY=()
  case $prev in
    -C|--directory)
      compopt -o filenames 2> /dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0 ;;
    -T|--threads)
      COMPREPLY=($(compgen -W "0 1 2 3 4" -- "$cur"))
      return 0 ;;
    -M|--memory-limit|-B|--block-size)
      COMPREPLY=($(compgen -W "64M 256M 1G 4G" -- "$cur"))
      return 0 ;;
    --name)
      return 0 ;;
  esac

  # Is the archive named before the word completed? Options come before
  # it; -C, -T, -M, -B and --name take the next word as their value.
  local i word archive= stdout= decompress=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [ "$word" = -- ]; then
      [ $((i + 1)) -lt "$COMP_CWORD" ] && archive=${COMP_WORDS[i+1]}
      break
    fi
    case $word in
      -C|--directory|-T|--threads|-M|--memory-limit|-B|--block-size|--name) ((i++)) ;;
      --stdout) stdout=1 ;;
      --decompress) decompress=1 ;;
      --*) ;;
      -?*)
        # Letters combined (-qc, -dc); a value letter ends them (-T4, -Cc).
        local letters=${word#-}
        letters=${letters%%[CTMBwWiIjJ]*}
        [[ $letters == *c* ]] && stdout=1
        [[ $letters == *d* ]] && decompress=1 ;;
      *) archive=$word; break ;;
    esac
  done
  # -c packs the files named: no archive among them.
  if [ -n "$stdout" ] && [ -z "$decompress" ] && [ "${cur:0:1}" != - ]; then
    compopt -o filenames 2> /dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
  fi

  if [ -z "$archive" ] && [ "${cur:0:1}" = - ]; then
    local options="-0 -1 -2 -3 -4 -5 -6 -7 -8 -9 -0e -1e -2e -3e -4e -5e -6e -7e -8e -9e
      -x -l -t -c -d -f -p -q -h -V -C -T -M -B -w -i -j
      --extract --list --test --stdout --decompress --force --same-permissions --quiet --help --version
      --directory --threads --memory-limit --block-size --container --long --long= --no-long --name --"
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return 0
  fi
  compopt -o filenames 2> /dev/null
  if [ -z "$archive" ]; then
    # The archive: .kel files, and folders on the way to one.
    COMPREPLY=($(compgen -f -X '!*.kel' -- "$cur") $(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}

complete -F _kelvra KelvraCC Kelvra
