#!/usr/bin/env bash
# Builds the release configuration and runs the agent with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" release
exe="$root/build/release/corvanetlvagent"
if [ ! -x "$exe" ]; then
  echo "Built the framework libraries; the executable and its process modes are not built yet."
  exit 0
fi
exec "$exe" "$@"
