#!/usr/bin/env bash
# Completion and schema-cache figures: the provider on a keystroke and the cached schema's load with
# 10,000 tables x 20 columns (no server needed); then, for catalogues of 3,000 and 10,000 tables x 20
# columns (the catalogue benchmark's fixture), whole refreshes through the back end from Node (the
# page's store on sondrel-driver) and in the program's own window (New Query and Refresh Schema to
# "Schema cached", the saved record loaded after a restart). Uses the server named by SONDREL_PG_*
# when set, else a throwaway one; needs the program built (make backend) and Xvfb with
# WebKitWebDriver for the window. SONDREL_BENCH_KEEP=1 keeps the fixture databases for the next run.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$root/app"
npx vitest bench --run bench/completion.bench.ts
fixture() { PYTHONPATH="$root/bench" python3 -c "import catalogue_bench as c, benchlib; $1"; }
for tables in 3000 10000; do
  export SONDREL_BENCH_TABLES=$tables SONDREL_BENCH_DB=sondrel_schema_$tables
  fixture 'benchlib.fixture(c.BENCH_DB, c.build_fixture)'
  SONDREL_DRIVER="$driver" npx vitest bench --run bench/schemaRefresh.bench.ts
  SONDREL_PG_DATABASE=$SONDREL_BENCH_DB node bench/schemaCache/window.mjs
  if [ "${SONDREL_BENCH_KEEP:-}" != 1 ]; then
    fixture 'c.psql(c.PG["database"], "-c", f"DROP DATABASE IF EXISTS {c.BENCH_DB}")'
  fi
done
