#!/usr/bin/env bash
# Completion and schema-cache figures: the provider on a keystroke and the cached schema's load with
# 10,000 tables x 20 columns (no server needed), then one whole refresh of such a database through
# the back end (the catalogue benchmark's fixture). Uses the server named by SONDREL_PG_* when set,
# else a throwaway one; needs the driver built (SONDREL_DRIVER, default build/sondrel-driver).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root/app"
npx vitest bench --run bench/completion.bench.ts
fixture() { PYTHONPATH="$root/bench" python3 -c "import catalogue_bench as c; $1"; }
fixture 'c.build_fixture()'
SONDREL_DRIVER="$driver" SONDREL_BENCH_DB=sondrel_bench npx vitest bench --run bench/schemaRefresh.bench.ts
fixture 'c.psql(c.PG["database"], "-c", f"DROP DATABASE IF EXISTS {c.BENCH_DB}")'
