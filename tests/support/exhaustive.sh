#!/bin/sh
# exhaustive.sh PRESET COMMAND...: runs an exhaustive test (minutes to hours)
# only when it is asked for, with WS_EXHAUSTIVE=1 in the environment, which
# the test preset PRESET sets; otherwise the test is skipped (status 77), so
# that a plain ctest, with no preset or label given, never starts it.
preset=$1
shift
if [ "${WS_EXHAUSTIVE:-}" != 1 ]; then
  echo "an exhaustive test: run it with ctest --preset $preset (or with WS_EXHAUSTIVE=1 in the environment)"
  exit 77
fi
exec "$@"
