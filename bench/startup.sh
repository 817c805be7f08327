#!/usr/bin/env bash
# Start-up time and memory of the program beside three others under one virtual display and one D-Bus
# session, each run in a fresh home, alternating; one warm-up round of each is left out:
#   static page   bench/static_page: one page of the brand colour in a window of the main window's
#                 size, painted as the program paints on this machine; the floor for "drawn"
#   script page   the same page whose colour a one-line script sets: the floor for a page that runs
#                 script at all
#   MiniBrowser   a bare WebKitGTK web view with its own settings, showing the same built UI from a
#                 loopback HTTP server
#   bench/startup.sh [runs]     (default 7)
# Marks, taken by bench/startup_probe for all three alike:
#   window  the process's window is mapped
#   web     the WebKit web process started (from its start time in /proc)
#   script  the program's document turned interactive, its script runs next (the benchmark build
#           reports it; the other two have no such mark); printed as script − web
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
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERIDOT_TESTS=OFF -DMERIDOT_BENCH=ON >/dev/null
  cmake --build "$build" --target meridot static_page -j"$(nproc)" >/dev/null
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
    measure warmup "$build/bench/static_page" >/dev/null
    measure warmup "$build/bench/static_page" --script >/dev/null
    measure warmup "$minibrowser" "http://127.0.0.1:$port/" >/dev/null
    continue
  fi
  measure meridot "$build/meridot"
  measure static "$build/bench/static_page"
  measure script "$build/bench/static_page" --script
  measure minibrowser "$minibrowser" "http://127.0.0.1:$port/"
done
echo "load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/meridot.runs" "$work/static.runs" "$work/minibrowser.runs" "$runs" "$work/script.runs" <<'PY'
import statistics, sys

def load(path):
    rows = []
    for line in open(path):
        fields = dict(f.split("=", 1) for f in line.split())
        mark, web, script = float(fields["mark_ms"]), float(fields["web_ms"]), float(fields["script_ms"])
        rows.append((float(fields["window_ms"]), mark, script - web if script >= 0 else None, mark - web,
                     int(fields["pss_kib"]), int(fields["anon_kib"])))
    return rows

runs = int(sys.argv[4])
programs = {"meridot": load(sys.argv[1]), "static page": load(sys.argv[2]), "script page": load(sys.argv[5]),
            "MiniBrowser": load(sys.argv[3])}
# A run now and then loses its display under the shared virtual server; the medians take the runs that
# gave a result and say so.
for name, rows in programs.items():
    if not rows:
        sys.exit(f"startup: {name}: no run gave a result")
    if len(rows) < runs:
        print(f"startup: {name}: {len(rows)} of {runs} runs gave a result")

def med(rows, i):
    values = [r[i] for r in rows if r[i] is not None]
    return statistics.median(values) if values else None

def cell(v, width, scale=1, digits=0):
    return f"{'-':>{width}}" if v is None else f"{v / scale:>{width}.{digits}f}"

print(f"\nmedians of {runs} runs   window (ms)   ui (ms)   script after web (ms)   ui after web (ms)"
      f"   PSS (MiB)   anon (MiB)")
for name, rows in programs.items():
    print(f"{name:<22}{cell(med(rows, 0), 12)}{cell(med(rows, 1), 10)}{cell(med(rows, 2), 24)}"
          f"{cell(med(rows, 3), 20)}{cell(med(rows, 4), 12, 1024, 1)}{cell(med(rows, 5), 13, 1024, 1)}")
ours = programs["meridot"]
ratios = {}
for name in ("static page", "script page", "MiniBrowser"):
    other = programs[name]
    r = [None if med(ours, i) is None or not med(other, i) else med(ours, i) / med(other, i) for i in range(6)]
    ratios[name] = r
    print(f"{'ratio to ' + name:<22}{cell(r[0], 12, 1, 2)}{cell(r[1], 10, 1, 2)}{cell(r[2], 24, 1, 2)}"
          f"{cell(r[3], 20, 1, 2)}{cell(r[4], 12, 1, 2)}{cell(r[5], 13, 1, 2)}")
floor = [None if not med(programs["static page"], i) else med(programs["script page"], i) / med(programs["static page"], i)
         for i in (1, 4)]
print(f"script page to static page: ui time {cell(floor[0], 0, 1, 2)}, PSS {cell(floor[1], 0, 1, 2)}")
for what, r, goal in (("ui time", ratios["static page"][1], 1.25), ("memory (PSS)", ratios["static page"][4], 1.10)):
    print(f"goal {what} <= {goal:.2f} x static page: {'met' if r <= goal else 'NOT met'} ({r:.2f})")
PY
