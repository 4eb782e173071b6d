#!/usr/bin/env bash
# kplx board's page in headless Chromium over SQLite (through its ODBC driver) and over a
# PostgreSQL server this script starts on 127.0.0.1 and stops: board_page.mjs on each.
#
#   bash board_pages.sh KPLX SAMPLE_DB OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kplx=$1 sample=$2 out=$3
# shellcheck source=../../scripts/pg_scratch.sh
. "$here/../../scripts/pg_scratch.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/kplx-board-pages.XXXXXX")
trap 'pg_scratch_stop; rm -rf "$work"' EXIT

node "$here/board_page.mjs" "$kplx" "$sample" "Driver={SQLite3};Database=$work/plant.db;" sqlite "$out"
pg_scratch_start "$work"
node "$here/board_page.mjs" "$kplx" "$sample" "$pg_connection" postgresql "$out"
