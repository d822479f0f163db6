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

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
bench_need unzip bsdtar bc
entries=${ZIP_ENTRIES:-200000}
tgzFiles=${TGZ_FILES:-512}
tgzMiB=${TGZ_MIB:-2}
rounds=${ROUNDS:-3}
if [ "$rounds" -lt 3 ]; then rounds=3; fi
cores=$(nproc)
bench_locale
bench_work open-unpack-bench
out="$WORK/out"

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
# run NAME COMMAND… : one timed run; session-bench's own report goes to
# NAME.report.
run() { bench_run "$1" "$WORK/$1.report" "${@:2}"; }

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
