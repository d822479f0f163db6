#!/usr/bin/env bash
# What the tarnwell program itself holds when it opens a hostile 7z: a
# 2.5 KB archive whose packed header unpacks to 16.5 MB declaring 5.5
# million folders (bench/folders_7z.py), beside a tiny 7z that 7zz makes, in
# alternate runs. Each run starts the real program on a private X server
# (xvfb-run, with openbox when it is installed) in a fresh HOME, waits for
# the window log to show the archive's window (and, for the hostile one, the
# alert that ends its opening), and prints the program's own high-water mark
# (VmHWM) and the largest peak of the whole process tree (/usr/bin/time,
# which includes the readers it ran under their own ceilings).
#
#   bench/open-memory-bench.sh BUILD_DIR
#
# Settings: ROUNDS (default 3); WORK, where the files are made.
# Goal: the program's own peak on the hostile archive within 50 MB of its
# peak on the tiny one. Exits 1 when it is missed.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_program application/shell/tarnwell "$@"
app=$program
bench_need xvfb-run xdotool 7zz python3
bench_locale
bench_work open-memory-bench
rounds=${ROUNDS:-3}

python3 "$(dirname "$0")/folders_7z.py" "$WORK/folders.7z"
echo small >"$WORK/small.txt"
rm -f "$WORK/tiny.7z"
7zz a -bd "$WORK/tiny.7z" "$WORK/small.txt" >/dev/null

# The part of a run inside the X server: start, wait for the line, read the
# program's peak, quit.
cat >"$WORK/inside.sh" <<'SH'
#!/usr/bin/env bash
set -u
app=$1 archive=$2 want=$3 settle=$4 log=$5 out=$6
if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & wm=$!; fi
export TARNWELL_WINDOW_LOG=$log QT_QPA_PLATFORM=xcb
/usr/bin/time -f "%M" -o "$out.tree" "$app" "$archive" >/dev/null 2>&1 &
timed=$!
for _ in $(seq 600); do grep -qF "$want" "$log" && break; sleep 0.1; done
sleep "$settle"
pid=$(pgrep -P "$timed" | head -n 1)
awk '$1 == "VmHWM:" { print $2 }' "/proc/$pid/status" >"$out.self"
xdotool key --clearmodifiers Escape
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 100); do kill -0 "$timed" 2>/dev/null || break; sleep 0.1; done
kill -0 "$timed" 2>/dev/null && kill -TERM "$pid"
wait "$timed"
[ -n "${wm:-}" ] && kill "$wm"
exit 0
SH
chmod +x "$WORK/inside.sh"

# measure NAME ARCHIVE WANT SETTLE: one run; appends the program's peak and
# the tree's to $WORK/NAME.self and $WORK/NAME.tree.
measure() {
  local name=$1 archive=$2 want=$3 settle=$4 run="$WORK/run"
  rm -rf "$run"
  mkdir -p "$run/home" "$run/config" "$run/data" "$run/cache" "$run/tmp"
  chmod 700 "$run/tmp"
  : >"$run/log"
  HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_CACHE_HOME="$run/cache" \
    XDG_RUNTIME_DIR="$run/tmp" TMPDIR="$run/tmp" \
    xvfb-run -a -s "-screen 0 1280x900x24" "$WORK/inside.sh" "$app" "$archive" "$want" "$settle" \
    "$run/log" "$run/peak"
  if ! grep -qF "$want" "$run/log"; then
    echo "  $name: \"$want\" was not shown" >&2
    status=1
  fi
  cat "$run/peak.self" >>"$WORK/$name.self"
  tail -n 1 "$run/peak.tree" >>"$WORK/$name.tree"
  rm -rf "$run"
}

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
echo "folders.7z $(stat -c %s "$WORK/folders.7z") bytes, tiny.7z $(stat -c %s "$WORK/tiny.7z") bytes"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds…"
  # The tiny archive's window, given two seconds to list it.
  measure tiny "$WORK/tiny.7z" "tiny.7z — 7z" 2
  measure folders "$WORK/folders.7z" "Opening folders.7z did not finish." 0
done

tiny=$(median "$WORK/tiny.self")
folders=$(median "$WORK/folders.self")
echo
echo "medians of $rounds rounds, KB    program itself   whole tree"
printf "  tiny.7z                      %10d   %10d\n" "$tiny" "$(median "$WORK/tiny.tree")"
printf "  folders.7z                   %10d   %10d\n" "$folders" "$(median "$WORK/folders.tree")"
beyond=$((folders - tiny))
if [ "$beyond" -le $((50 * 1000)) ]; then
  echo "  goal met: the hostile 7z costs the program $beyond KB beyond the tiny one (at most 50 MB)"
else
  echo "  goal missed: the hostile 7z costs the program $beyond KB beyond the tiny one (more than 50 MB)"
  status=1
fi
exit $status
