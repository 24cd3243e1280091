#!/usr/bin/env bash
# Renews the pictures of the windows in docs/screenshots/ from the screenshot test.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target screenshots_qtest
SELVANE_SCREENSHOT_DIR=$PWD/docs/screenshots QT_QPA_PLATFORM=offscreen build/tests/screenshots_qtest
