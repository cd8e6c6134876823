# The prelude scripts/test and scripts/demo share (sourced, not run; env.sh first).
# session_start NAME: installs what is missing, builds both toolchains (SESSION_BUILD_OUTPUT=quiet keeps
# the build's output off the terminal), makes the prefix $BUILD_DIR/NAME-prefix with the product
# installed and registered, and mounts the protected volume as drive Q: of it. When the calling script
# exits, the volume is unmounted and the prefix's Wine processes are stopped. Sets `prefix`, and exports
# QORLEX_PREFIX and QORLEX_VOLUME.
session_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

session_mounted=0
session_cleanup() {
  if [ $session_mounted -eq 1 ]; then "$session_here/volume" unmount "$prefix" || true; fi
  WINEPREFIX=$prefix "$WINESERVER" -k 2>/dev/null || true
  WINEPREFIX=$prefix "$WINESERVER" -w 2>/dev/null || true
}

session_start() {
  "$session_here/setup"
  if [ "${SESSION_BUILD_OUTPUT:-}" = quiet ]; then
    "$session_here/build" >/dev/null
  else
    "$session_here/build"
  fi
  prefix=$BUILD_DIR/$1-prefix
  "$session_here/prefix" "$prefix"
  export QORLEX_PREFIX=$prefix
  trap session_cleanup EXIT
  # The driver's stand-in is required: without FUSE the suites and the demo steps that need it cannot
  # run, and that is a failure, not a skip.
  if ! "$session_here/volume" mount "$prefix"; then
    echo "$(basename "$0"): the protected volume could not be mounted (FUSE missing or refused); failing" >&2
    exit 1
  fi
  session_mounted=1
  export QORLEX_VOLUME=Q:
}
