#!/usr/bin/env bash
# check_service_unit.sh UNIT KPLX: the station's unit template as systemd reads it. A copy whose
# ExecStart runs KPLX (verify checks that the program is there), for an instance: verify says
# nothing at all (a directive it cannot parse is only a warning, so any output fails), and
# systemd's own exposure score stays at 2.0 or below, so that a hardening line lost shows.
set -euo pipefail
unit=$1 kplx=$2
fail() { echo "service unit: FAIL: $*"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

copy="$scratch/kplx-station@.service"
sed "s|^ExecStart=/usr/bin/kplx |ExecStart=$kplx |" "$unit" >"$copy"
grep -q "^ExecStart=$kplx station run /etc/kplx/stations/%i.toml\$" "$copy" || fail "ExecStart does not run /usr/bin/kplx"
instance="$scratch/kplx-station@line-3.service"

said=$(cd "$scratch" && systemd-analyze verify --man=no "$instance" 2>&1) || fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"
score=$(systemd-analyze security --offline=true --no-pager --threshold=20 "$instance" 2>&1) ||
  fail "exposure over 2.0: $(tail -1 <<<"$score")"
echo "service unit: $(tail -1 <<<"$score")"
echo "service unit: PASS"
