#!/usr/bin/env bash
# Opening big archives through the archive session (session-bench) against
# the tools on the same generated files, every pair run alternately, medians
# of the rounds:
#
#   list the ZIP                  session-bench ZIP           vs unzip -Z1 ZIP > /dev/null
#   open and unpack the tar.gz    session-bench --open-and-unpack  vs bsdtar -xf
#   open and unpack the ZIP       session-bench --open-and-unpack  vs bsdtar -xf
#
# and the peak memory of the listing (this process and its helper).
#
#   bench/open-unpack-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench (a Release build with
# -DTARNWELL_BUILD_BENCH=ON). Settings:
#   ZIP_ENTRIES  entries of the generated ZIP, in 2,000 folders  (default 200000)
#   TGZ_FILES    files of the generated tar.gz                   (default 512)
#   TGZ_MIB      MiB per file                                    (default 2)
#   ROUNDS       rounds of every pair, at least 3                (default 3)
#   WORK         where the inputs are made and kept; by default a new folder
#                in $TMPDIR, removed at the end
#
# Limits (ratio = ours ÷ tool): listing ≤ 0.7, tar.gz ≤ 1.1, ZIP unpacking
# ≤ 0.6 (on 8 or more cores), peak memory of the listing ≤ 270 MB. Exits 1
# when one is beyond its limit or a run failed.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
ours="$1/bench/session-bench/session-bench"
if [ ! -x "$ours" ]; then
  echo "No $ours: configure with -DTARNWELL_BUILD_BENCH=ON and build session-bench first." >&2
  exit 1
fi
for tool in unzip bsdtar bc; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is needed." >&2
    exit 1
  fi
done
entries=${ZIP_ENTRIES:-200000}
tgzFiles=${TGZ_FILES:-512}
tgzMiB=${TGZ_MIB:-2}
rounds=${ROUNDS:-3}
if [ "$rounds" -lt 3 ]; then rounds=3; fi
cores=$(nproc)
# The tools' locale: English and UTF-8, as the application runs them.
if locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
  export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
else
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
fi
export TZ=${TZ:-:/etc/localtime}

made_work=0
if [ -z "${WORK:-}" ]; then
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/open-unpack-bench-XXXXXX")
  made_work=1
fi
mkdir -p "$WORK"
out="$WORK/out"
cleanup() {
  rm -rf "$out"
  if [ $made_work -eq 1 ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT

zip="$WORK/window-$entries.zip"
tgz="$WORK/files-${tgzFiles}x${tgzMiB}M.tar.gz"
if [ ! -f "$zip" ]; then
  echo "Making $zip ($entries entries)…"
  "$ours" --make-zip "$zip.part" "$entries" && mv "$zip.part" "$zip" || exit 1
fi
if [ ! -f "$tgz" ]; then
  echo "Making $tgz ($tgzFiles × $tgzMiB MiB, gzip -6)…"
  "$ours" --make-tgz "$tgz.part" "$tgzFiles" "$tgzMiB" && mv "$tgz.part" "$tgz" || exit 1
fi
echo "ZIP    $(stat -L -c %s "$zip") bytes"
echo "tar.gz $(stat -L -c %s "$tgz") bytes"
echo "cores  $cores"

status=0
fresh() { rm -rf "$out"; mkdir -p "$out"; }

# run NAME COMMAND… : the wall time of one run, output discarded, appended to
# the file NAME.times; session-bench's own report goes to NAME.report.
run() {
  local name=$1 start end
  shift
  fresh
  sync
  start=$(date +%s.%N)
  if ! "$@" >"$WORK/$name.report" 2>"$WORK/err"; then
    echo "failed: $* ($(head -c 300 "$WORK/err"))" >&2
    status=1
    return
  fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l >>"$WORK/$name.times"
}

median() { sort -g "$WORK/$1.times" 2>/dev/null | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { if [ "$1" = nan ] || [ "$2" = nan ]; then echo nan; else echo "scale=3; $1 / $2" | bc -l; fi; }

rm -f "$WORK"/*.times
peakKB=0
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds…"
  # Which of a pair goes first changes from round to round.
  pair() {
    if [ $((round % 2)) -eq 1 ]; then
      run "$1" "${@:3:$2}"
      run "$1-tool" "${@:$(($2 + 3))}"
    else
      run "$1-tool" "${@:$(($2 + 3))}"
      run "$1" "${@:3:$2}"
    fi
  }
  pair list 2 "$ours" "$zip" unzip -Z1 "$zip"
  if [ -f "$WORK/list.report" ]; then
    self=$(awk '$1 == "peakKB" { print $2 }' "$WORK/list.report")
    child=$(awk '$1 == "childPeakKB" { print $2 }' "$WORK/list.report")
    total=$((${self:-0} + ${child:-0}))
    if [ "$total" -gt "$peakKB" ]; then peakKB=$total; fi
  fi
  pair tgz 4 "$ours" --open-and-unpack "$tgz" "$out" bsdtar -xf "$tgz" -C "$out"
  pair zipx 4 "$ours" --open-and-unpack "$zip" "$out" bsdtar -xf "$zip" -C "$out"
done

goal() {  # goal LABEL OURS TOOL LIMIT [ENFORCED]
  local r
  r=$(ratio "$2" "$3")
  printf "%-30s ours %8.3f s  tool %8.3f s  ratio %s (limit %s)" "$1" "$2" "$3" "$r" "$4"
  if [ "$r" = nan ]; then
    echo "  failed"
    status=1
  elif [ "$(echo "$r <= $4" | bc -l)" = 1 ]; then
    echo "  met"
  elif [ "${5:-1}" = 1 ]; then
    echo "  MISSED"
    status=1
  else
    echo "  missed (not enforced below 8 cores)"
  fi
}

echo
echo "medians of $rounds rounds, $cores cores"
goal "list ZIP vs unzip -Z1" "$(median list)" "$(median list-tool)" 0.7
goal "open+unpack tar.gz vs bsdtar" "$(median tgz)" "$(median tgz-tool)" 1.1
goal "open+unpack ZIP vs bsdtar" "$(median zipx)" "$(median zipx-tool)" 0.6 "$([ "$cores" -ge 8 ] && echo 1 || echo 0)"
peakMB=$((peakKB / 1024))
printf "%-30s %s MB (limit 270 MB)" "peak memory of the listing" "$peakMB"
if [ "$peakMB" -le 270 ]; then echo "  met"; else
  echo "  MISSED"
  status=1
fi
exit $status
