# Sourced by the project's commands: `usage_check ARGS` answers --help with
# the command's own header comment and refuses a flag it does not know.
# A command names the words it takes in USAGE_WORDS (space-separated; a
# word ANY takes any word that is not a flag, e.g. a directory).

usage_print() {
  # The comment block under the #! line, without its "# ".
  sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
}

usage_check() {
  local arg word ok
  for arg in "$@"; do
    case "$arg" in
      -h | --help)
        usage_print
        exit 0
        ;;
    esac
  done
  for arg in "$@"; do
    ok=
    for word in ${USAGE_WORDS:-}; do
      if [ "$word" = "$arg" ] || { [ "$word" = ANY ] && [ "${arg#-}" = "$arg" ]; }; then
        ok=1
      fi
    done
    if [ -z "$ok" ]; then
      echo "$(basename "$0"): unknown argument '$arg' (see $0 --help)" >&2
      exit 2
    fi
  done
}
