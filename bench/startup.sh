#!/usr/bin/env bash
# Start-up time and memory of the program beside a bare WebKitGTK web view (MiniBrowser) that shows
# the same built UI from a loopback HTTP server. Both run under one virtual display and one D-Bus
# session, each run in a fresh home, alternating; one warm-up round of each is left out.
#   bench/startup.sh [runs]     (default 7)
# Marks, taken by bench/startup_probe for both programs alike:
#   window  the process's window is mapped
#   web     the WebKit web process started (from its start time in /proc)
#   ui      the window first shows a pixel of the brand colour, i.e. the document's script has run
#           and drawn the UI (the index document alone is blank; MiniBrowser's own chrome has no
#           such colour); "ui after web" is ui − web, the part from the web process's start on
#   PSS     summed from /proc/<pid>/smaps_rollup over the process and all its descendants (the
#           WebKit web and network processes), 2 s after the ui mark. PSS divides the pages of the
#           shared libraries among all processes that map them, so other WebKit programs running
#           on the machine lower it by tens of MiB; its anonymous part (Pss_Anon: heaps, stacks)
#           does not depend on them and is printed beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
build=build/bench
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser

if [ -z "${MERIDOT_BENCH_SESSION:-}" ]; then
  scripts/setup
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERIDOT_TESTS=OFF >/dev/null
  cmake --build "$build" --target meridot -j"$(nproc)" >/dev/null
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -o "$build/startup_probe" bench/startup_probe.cpp $(pkg-config --cflags --libs x11)
  export MERIDOT_BENCH_SESSION=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 -u -m http.server --bind 127.0.0.1 --directory "$build/ui-dist" 0 >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "startup: the HTTP server did not start" >&2; cat "$work/server.log" >&2; exit 1; }

# One run of one program in a fresh home; appends the probe's line to its results file.
measure() {
  local name=$1
  shift
  local home
  home=$(mktemp -d "$work/home-XXXXXX")
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    "$build/startup_probe" -- "$@" 2>>"$work/$name.err" | tee -a "$work/$name.runs" | sed "s/^/$name: /" ||
    echo "$name: no result: $(tail -1 "$work/$name.err")"
  rm -rf "$home"
}

for round in $(seq 0 "$runs"); do
  if [ "$round" -eq 0 ]; then
    echo "warm-up round (left out)"
    measure warmup "$build/meridot" >/dev/null
    measure warmup "$minibrowser" "http://127.0.0.1:$port/" >/dev/null
    continue
  fi
  measure meridot "$build/meridot"
  measure minibrowser "$minibrowser" "http://127.0.0.1:$port/"
done

python3 - "$work/meridot.runs" "$work/minibrowser.runs" "$runs" <<'PY'
import statistics, sys

def load(path):
    rows = []
    for line in open(path):
        fields = dict(f.split("=", 1) for f in line.split())
        mark, web = float(fields["mark_ms"]), float(fields["web_ms"])
        rows.append((float(fields["window_ms"]), mark, mark - web, int(fields["pss_kib"]),
                     int(fields["anon_kib"])))
    return rows

ours, bare, runs = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
if len(ours) < runs or len(bare) < runs:
    sys.exit(f"startup: {len(ours)} and {len(bare)} of {runs} runs gave a result")
med = lambda rows, i: statistics.median(r[i] for r in rows)
print(f"\nmedians of {runs} runs   window (ms)   ui (ms)   ui after web (ms)   PSS (MiB)   anon (MiB)")
for name, rows in (("meridot", ours), ("MiniBrowser", bare)):
    print(f"{name:<22}{med(rows, 0):>12.0f}{med(rows, 1):>10.0f}{med(rows, 2):>20.0f}"
          f"{med(rows, 3) / 1024:>12.1f}{med(rows, 4) / 1024:>12.1f}")
ratios = [med(ours, i) / med(bare, i) for i in range(5)]
print(f"{'ratio meridot/bare':<22}{ratios[0]:>12.2f}{ratios[1]:>10.2f}{ratios[2]:>20.2f}"
      f"{ratios[3]:>12.2f}{ratios[4]:>12.2f}")
ui_ratio, pss_ratio = ratios[1], ratios[3]
for what, r in (("ui time", ui_ratio), ("memory", pss_ratio)):
    print(f"goal {what} <= 1.10 x bare: {'met' if r <= 1.10 else 'NOT met'} ({r:.2f})")
PY
