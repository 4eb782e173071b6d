#!/bin/sh
# missing_prerequisite.sh TESTS INSTALL: stands in for TESTS, which configuration left out
# because INSTALL was missing. Under CI (CI=true as the test runs) that is a failure: a green
# CI run has run everything. Elsewhere it is a skip (ctest's SKIP_RETURN_CODE 77) that says
# what to install.
if [ "${CI:-}" = true ]; then
  echo "FAIL: $1 not run: $2 is missing (CI=true: a missing prerequisite is a failure)"
  exit 1
fi
echo "SKIP: $1 not run: install $2 (bash scripts/setup.sh) and configure again"
exit 77
