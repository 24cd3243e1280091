#!/usr/bin/env bash
# Set up, build and start Selvane. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if [[ -x build/selvane ]]; then
  exec build/selvane "$@"
fi
# Until the desktop program lands, the engine's command-line tool is what there is to run.
if (($# == 0)); then set -- --help; fi
exec build/selvane-zip "$@"
