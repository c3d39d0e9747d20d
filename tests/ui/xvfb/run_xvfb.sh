#!/bin/sh
# Runs a test program on a virtual X server of its own: xvfb-run picks a free display.
# Exits 77 (ctest's skip) where xvfb-run is not installed.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed (scripts/setup installs xvfb): skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1100x700x24 -nolisten tcp -noreset" "$@"
