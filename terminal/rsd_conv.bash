# bash completion for rsd_conv; plain bash is enough, without extglob or the
# bash-completion package.
_rsd_conv() {
  local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]} name
  case $previous in
    -o | --output) mapfile -t COMPREPLY < <(compgen -f -- "$current"); return ;;
    -d | --directory) mapfile -t COMPREPLY < <(compgen -d -- "$current"); return ;;
    -j | --jobs) mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 16" -- "$current"); return ;;
  esac
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-o --output= -d --directory= -f --force -n --no-clobber
      -u --update -c --checksum -p --preserve --dry-run -v --verbose -j --jobs= -i --info --json
      -q --quiet --sync -h --help -V --version --" -- "$current")
    return
  fi
  # Folders, and the files whose names end in .pcm in any letter case.
  COMPREPLY=()
  while IFS= read -r name; do
    if [[ -d $name || $name == *.[pP][cC][mM] ]]; then COMPREPLY+=("$name"); fi
  done < <(compgen -f -- "$current")
}
complete -o filenames -o bashdefault -F _rsd_conv rsd_conv
