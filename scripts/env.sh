# Shared settings of the scripts (sourced, not run).
QORLEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$QORLEX_ROOT/build}
export LANG=C.UTF-8
# Parallel jobs of the build and of ctest (QORLEX_JOBS overrides, e.g. when several builds share a machine).
JOBS=${QORLEX_JOBS:-$(nproc)}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -x /usr/lib/wine/wine64 ]; then WINE=/usr/lib/wine/wine64; else WINE=wine64; fi
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
QORLEX_INSTALL_WIN='C:\Program Files\Qorlex'
QORLEX_PRODUCT_KEY='HKLM\SOFTWARE\Halvorn\Ormaline'

# qorlex_help "$@": with -h or --help first, prints the calling script's header comment (its usage) and
# exits.
qorlex_help() {
  case "${1:-}" in
    -h | --help)
      sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
      exit 0
      ;;
  esac
}
