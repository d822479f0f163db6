#!/usr/bin/env bash
# Listing a big tar.xz that looks like a program's source tree (80,000 files
# of source-like text in nested folders, made by source_tree_tar.py and
# xz -T0, so in blocks that several threads decompress) through the archive
# session (session-bench) against bsdtar -tf, alternately, medians of the
# rounds: the seconds, and the summed peak memory of every process of the
# run (session-bench, the libarchive helper and the decompressor; each one's
# VmHWM, by tree_peak.py). Run on every CPU this script may use, then pinned
# to four of them (taskset -c 0-3); a summary table closes the report, with
# the machine's load (uptime).
#
#   bench/list-txz-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench (a Release build with
# -DTARNWELL_BUILD_BENCH=ON). Settings:
#   TXZ_FILES  files of the generated tree          (default 80000)
#   TXZ_KB     their mean size in KB                 (default 16)
#   ROUNDS     rounds of every pair, at least 3      (default 3)
#   PINNED     the CPUs of the second run, for taskset -c; "none" for no
#              second run                            (default 0-3)
#   WORK       where the input is made and kept; by default a new folder in
#              $TMPDIR, removed at the end
#
# The archive is compressed with xz's fast mode at preset 6's dictionary
# (8 MiB, so 24 MiB blocks, as xz -T0 -6 makes them): the same blocks to
# decompress, made several times faster.
#
# A third run of each round lists it the way it was listed before its
# blocks were decoded in the helper: xz -T0 (within half of the helper's
# 1 GiB data ceiling) piped into bsdtar -tf.
#
# Limits: the summed peak of the listing ≤ 300 MB, and its seconds ≤ 1.2 ×
# the piped listing's. Exits 1 when one is missed or a run failed.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
bench_need bsdtar bc xz python3
here=$(cd "$(dirname "$0")" && pwd)
files=${TXZ_FILES:-80000}
meanKB=${TXZ_KB:-16}
rounds=${ROUNDS:-3}
if [ "$rounds" -lt 3 ]; then rounds=3; fi
pinned=${PINNED:-0-3}
if [ "$pinned" != none ]; then bench_need taskset; fi
bench_locale
bench_work list-txz-bench
loadBefore=$(uptime)
began=$(date +%s)

txz="$WORK/source-tree-$files.tar.xz"
if [ ! -f "$txz" ]; then
  echo "Making $txz ($files files of $meanKB KB on average, xz -T0)…"
  python3 "$here/source_tree_tar.py" "$files" "$meanKB" |
    xz -T0 --lzma2=preset=6,mode=fast,mf=hc4 >"$txz.part" && mv "$txz.part" "$txz" || exit 1
fi
echo "tar.xz $(stat -L -c %s "$txz") bytes, $(xz --robot -l "$txz" | awk '$1 == "totals" { print $3 " blocks, " $5 " bytes unpacked" }')"
echo "load   $loadBefore"

status=0
summary="$WORK/summary"
# The way such a listing went before it was decoded in the helper: the xz
# program on every thread, within half of the helper's 1 GiB data ceiling
# as the helper gave it, into a TAR reader.
piped='xz -dc -T0 -q --memlimit-mt=536870912 "$1" | bsdtar -tf -'
: >"$summary"

# run NAME COMMAND… : one timed run under tree_peak.py; its summed peak is
# appended to NAME.peaks, what it holds process by process to NAME.tree.
run() {
  local name=$1
  shift
  bench_run "$name" "$WORK/$name.report" python3 "$here/tree_peak.py" "$WORK/$name.processes" "$@"
  if [ -f "$WORK/$name.processes" ]; then
    awk '$1 == "treePeakKB" { print $2 }' "$WORK/$name.processes" >>"$WORK/$name.peaks"
    mv "$WORK/$name.processes" "$WORK/$name.tree"
  fi
}

# medianOf FILE : the median of the numbers in FILE.
medianOf() { sort -n "$1" 2>/dev/null | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'; }

row() { printf "%-26s %5s %9s %9s %7s %11s %11s  %s\n" "$@" >>"$summary"; }

measure() {
  local pin=("$@") cores round
  cores=$("${pin[@]}" nproc)
  rm -f "$WORK"/*.times "$WORK"/*.peaks
  echo
  echo "== $cores cores${pin[*]:+ (${pin[*]})}, load: $(uptime | sed 's/.*load average: //')"
  for round in $(seq 1 "$rounds"); do
    echo "round $round of $rounds…"
    if [ $((round % 2)) -eq 1 ]; then
      run list "${pin[@]}" "$ours" "$txz"
      run list-tool "${pin[@]}" bsdtar -tf "$txz"
      run list-piped "${pin[@]}" sh -c "$piped" sh "$txz"
    else
      run list-piped "${pin[@]}" sh -c "$piped" sh "$txz"
      run list-tool "${pin[@]}" bsdtar -tf "$txz"
      run list "${pin[@]}" "$ours" "$txz"
    fi
  done
  local ours_s tool_s piped_s r rp peakKB toolKB pipedKB verdict=met
  ours_s=$(median list)
  tool_s=$(median list-tool)
  piped_s=$(median list-piped)
  r=$(ratio "$ours_s" "$tool_s")
  rp=$(ratio "$ours_s" "$piped_s")
  peakKB=$(medianOf "$WORK/list.peaks")
  toolKB=$(medianOf "$WORK/list-tool.peaks")
  pipedKB=$(medianOf "$WORK/list-piped.peaks")
  if [ "$ours_s" = nan ] || [ "$peakKB" -eq 0 ]; then
    verdict=failed
    status=1
  elif [ "$peakKB" -gt $((300 * 1000)) ] || { [ "$rp" != nan ] && [ "$(echo "$rp > 1.2" | bc)" = 1 ]; }; then
    verdict=MISSED
    status=1
  fi
  echo "medians of $rounds rounds, $cores cores, load now: $(uptime | sed 's/.*load average: //')"
  printf "list tar.xz: ours %.3f s, %d MB summed peak; bsdtar -tf %.3f s, %d MB; ratio %s  (peak limit 300 MB) %s\n" \
    "$ours_s" $((peakKB / 1000)) "$tool_s" $((toolKB / 1000)) "$r" "$verdict"
  echo "  our processes in the last run (KB of VmHWM):"
  grep -v treePeakKB "$WORK/list.tree" 2>/dev/null | awk '{ printf "    %-18s %8d\n", $2, $3 }'
  printf "             xz -T0 piped to bsdtar -tf %.3f s, %d MB; ratio %s  (limit 1.2)\n" \
    "$piped_s" $((pipedKB / 1000)) "$rp"
  row "list tar.xz vs bsdtar -tf" "$cores" "$(printf %.3f "$ours_s")" "$(printf %.3f "$tool_s")" "$r" \
    "$((peakKB / 1000)) MB" "$((toolKB / 1000)) MB" "$verdict (peak ≤ 300 MB, ≤ 1.2 × piped)"
  row "  vs xz -T0 | bsdtar -tf" "$cores" "" "$(printf %.3f "$piped_s")" "$rp" "" "$((pipedKB / 1000)) MB" ""
  row "  load after these runs" "$cores" "" "" "" "" "" "$(uptime | sed 's/.*load average: //')"
}

measure
if [ "$pinned" != none ]; then measure taskset -c "$pinned"; fi

echo
echo "Summary (medians of $rounds rounds, seconds; ratio = ours ÷ bsdtar; summed peaks of all processes)"
echo "load before: $loadBefore"
printf "%-26s %5s %9s %9s %7s %11s %11s  %s\n" work cores ours bsdtar ratio "ours peak" "bsdtar peak" verdict
cat "$summary"
echo "load after:  $(uptime)"
echo "took $(($(date +%s) - began)) s"
exit $status
