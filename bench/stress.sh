#!/usr/bin/env bash
# Stress check of the session handling (not a benchmark): several driver processes at once connect,
# run, cancel, lose sessions to the server and reconnect, and every call must be answered in time.
# Usage: bench/stress.sh [processes] [rounds]. Uses the server named by SONDREL_PG_* when set, else a
# throwaway one; needs the driver built (SONDREL_DRIVER, default build/sondrel-driver).
set -euo pipefail
source "$(dirname "$0")/common.sh"
python3 "$root/bench/stress_sessions.py" "$driver" "$@"
