#!/usr/bin/env bash
# Prepares the Wine prefix in WINEPREFIX and leaves one persistent Wine server
# running for all the runs that follow (starting one per run costs seconds).
# Nothing started here may keep the test's output open, or ctest waits forever:
# their output goes to a log.
set -euo pipefail
mkdir -p "$WINEPREFIX"
log="$WINEPREFIX/../wine_boot.log"
wineserver -k >/dev/null 2>&1 || true
if ! { wineserver -p && wine wineboot -i; } >"$log" 2>&1 </dev/null; then
    cat "$log"
    exit 1
fi
