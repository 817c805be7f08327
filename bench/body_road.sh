#!/usr/bin/env bash
# Runs bench/body_road.mjs in a session like the tests' one: a virtual display, a D-Bus session and
# an unlocked key store, against the automation build in build/test (built here when needed).
#   bench/body_road.sh [runs]     (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${MERIDOT_BENCH_SESSION:-}" ]; then
  scripts/setup
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release -DMERIDOT_AUTOMATION=ON >/dev/null
  cmake --build build/test --target meridot -j"$(nproc)" >/dev/null
  keyring_home=$(mktemp -d)
  trap 'rm -rf "$keyring_home"' EXIT
  export MERIDOT_BENCH_SESSION=1
  HOME=$keyring_home XDG_DATA_HOME=$keyring_home/.local/share \
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
echo -n meridot-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null
export GNOME_KEYRING_CONTROL
export MERIDOT_BUILD_DIR=$PWD/build/test
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
node bench/body_road.mjs "${1:-7}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
