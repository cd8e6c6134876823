# How scripts, benches and ctest fixtures make, use and stop a prefix (sourced, not run; env.sh first).
#
# session_up DIR [--no-register] [--volume]: makes the prefix DIR with the product installed
#   (scripts/prefix; --no-register: no COM server registered) and, with --volume, mounts the protected
#   volume as drive Q: of it. The driver's stand-in is required where it is asked for: a mount that fails
#   is a failure, not a skip.
# session_down DIR: unmounts the volume of DIR if it has one, then stops the prefix's Wine processes
#   (scripts/prefix --stop).
# session_prefix DIR [--no-register] [--volume]: session_up for the calling script, which then uses the
#   prefix: sets `prefix`, exports QORLEX_PREFIX and WINEPREFIX (and QORLEX_VOLUME=Q: with --volume), keeps
#   the prefix's wineserver running between programs (scripts/wine-run's -p60, output detached), and
#   runs session_down when the script exits.
# session_start NAME: what scripts/test and scripts/demo share: installs what is missing, builds both
#   toolchains (SESSION_BUILD_OUTPUT=quiet keeps the build's output off the terminal), then
#   session_prefix $BUILD_DIR/NAME-prefix --volume.
session_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

session_up() {
  local dir=$1 register=() volume=0
  shift
  for option in "$@"; do
    case $option in
      --no-register) register=(--no-register) ;;
      --volume) volume=1 ;;
      *) echo "session_up: unknown option $option" >&2; return 2 ;;
    esac
  done
  "$session_here/prefix" "${register[@]}" "$dir"
  if [ $volume -eq 1 ] && ! "$session_here/volume" mount "$dir"; then
    echo "$(basename "$0"): the protected volume could not be mounted (FUSE missing or refused); failing" >&2
    return 1
  fi
}

session_down() {
  if [ -e "$1/qorlex-volume" ]; then "$session_here/volume" unmount "$1" >/dev/null || true; fi
  "$session_here/prefix" --stop "$1"
}

session_prefix() {
  prefix=$(realpath -m "$1")
  shift
  trap 'session_down "$prefix"' EXIT
  session_up "$prefix" "$@" || exit 1
  export QORLEX_PREFIX=$prefix WINEPREFIX=$prefix
  case " $* " in *" --volume "*) export QORLEX_VOLUME=Q: ;; esac
  # The server and Wine's services started the way every test program starts them, detached from this
  # script's output.
  "$session_here/wine-run" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

session_start() {
  "$session_here/setup"
  if [ "${SESSION_BUILD_OUTPUT:-}" = quiet ]; then
    "$session_here/build" >/dev/null
  else
    "$session_here/build"
  fi
  session_prefix "$BUILD_DIR/$1-prefix" --volume
}
