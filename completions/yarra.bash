# bash completion for yarra and yarra-serve
_yarra() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--workdir=dir" arrives as three words when "=" breaks words.
  [[ $prev == = ]] && ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 2]}
  case $prev in
    -w | --workdir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
  esac
  if [[ $cur == --workdir=* ]]; then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -P --workdir= -- "${cur#--workdir=}")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W '-w --workdir -n --dry-run --json --check -v --version --vv -h --help' -- "$cur")
}

_yarra_serve() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    -p | --port | --host | --backend | --command | --processes | --openai-base | --openai-model | \
      --openai-key-env | --openai-in-flight | --openai-batch | --credentials-env | --window | \
      --max-request | --max-decompressed | --workers) return ;;
    --data)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --config)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W '-p --port --host --backend --command --processes --openai-base
    --openai-model --openai-key-env --openai-in-flight --openai-batch --data --credentials-env --window
    --max-request --max-decompressed --workers --config -h --help' -- "$cur")
}

complete -F _yarra yarra
complete -F _yarra_serve yarra-serve
