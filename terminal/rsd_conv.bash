# bash completion for rsd_conv
_rsd_conv() {
  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
  case $previous in
    -o | --output) mapfile -t COMPREPLY < <(compgen -f -- "$current"); return ;;
    -d | --directory) mapfile -t COMPREPLY < <(compgen -d -- "$current"); return ;;
    -j | --jobs) mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 16" -- "$current"); return ;;
  esac
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-o --output= -d --directory= -f --force -n --no-clobber -u --update -p --preserve --dry-run -v --verbose
      -j --jobs= -i --info --json -q --quiet --sync -h --help -V --version --" -- "$current")
    return
  fi
  # Folders, and the files whose names end in .pcm in any letter case.
  mapfile -t COMPREPLY < <(compgen -d -- "$current"; compgen -f -X '!*.@([pP][cC][mM])' -- "$current")
}
complete -o filenames -o bashdefault -F _rsd_conv rsd_conv
