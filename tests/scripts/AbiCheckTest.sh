#!/usr/bin/env bash
# scripts/abi-check on a scratch tree whose "sync.ocx" is a small C library: a recorded baseline
# passes, a changed struct fails until the version is raised, and the baseline is recorded only with
# a raised version, its change log entry and, for an incompatible change, a raised oldest version.
set -euo pipefail
source_dir=$1
tree=$(mktemp -d)
trap "rm -rf $tree" EXIT
mkdir -p "$tree/scripts" "$tree/control/include/calmora" "$tree/build/bin" "$tree/build/control/include/calmora"
cp "$source_dir/scripts/abi-check" "$tree/scripts/"
h=$tree/control/include/calmora/calmora.h

library() {  # $1: the struct's members
  cat >"$h" <<EOT
typedef struct calmora_event { $1 } calmora_event;
int calmora_next_event(calmora_event* event);
EOT
  printf '#include "calmora.h"\nint calmora_next_event(calmora_event* e) { return e != 0; }\n' >"$tree/lib.c"
  gcc -g -O0 -shared -fPIC -I"$tree/control/include/calmora" -o "$tree/build/bin/sync.ocx" "$tree/lib.c"
}
versions() {  # $1: API version, $2: oldest
  printf '#define CALMORA_SYNC_API_VERSION %s\n#define CALMORA_SYNC_API_OLDEST %s\n' "$1" "$2" \
    >"$tree/build/control/include/calmora/Version.h"
}
changes() { printf ' --- version %s ---\n' "$@" >"$tree/control/API-CHANGES.md"; }
run() {  # $1: expected status, then the arguments; the output goes to $tree/out
  local status=0
  "$tree/scripts/abi-check" "${@:2}" >"$tree/out" 2>&1 || status=$?
  if [[ $status != "$1" ]]; then
    cat "$tree/out"
    echo "FAIL: abi-check ${*:2}: status $status, expected $1" >&2
    exit 1
  fi
}
says() { grep -q -- "$1" "$tree/out" || { cat "$tree/out"; echo "FAIL: no '$1'" >&2; exit 1; }; }

library 'int kind; const char* asana; int number;'
versions 1 1
changes 1
run 1 check "$tree/build"
run 0 update "$tree/build"
run 0 check "$tree/build"

# A member inserted before the others moves them: an incompatible change.
library 'int kind; long long frame; const char* asana; int number;'
run 1 check "$tree/build"
says 'INCOMPATIBLY'
says 'API version 1 unchanged'
run 1 update "$tree/build"
says 'CALMORA_SYNC_API_VERSION is still 1'
versions 2 1
run 1 update "$tree/build"
says 'CALMORA_SYNC_API_OLDEST (1) still serves hosts of version 1'
versions 2 2
run 1 update "$tree/build"
says "no entry '--- version 2 ---'"
changes 2 1
run 1 check "$tree/build"
says 'API version 2 (oldest 2) is not recorded'
run 0 update "$tree/build"
run 0 check "$tree/build"

# A function added keeps older hosts working: a new version, the same oldest.
printf 'int calmora_count(void);\n' >>"$h"
printf 'int calmora_count(void) { return 1; }\n' >>"$tree/lib.c"
gcc -g -O0 -shared -fPIC -I"$tree/control/include/calmora" -o "$tree/build/bin/sync.ocx" "$tree/lib.c"
run 1 check "$tree/build"
versions 3 2
changes 3 2 1
run 0 update "$tree/build"
run 0 check "$tree/build"
echo "abi-check: every case as expected"
