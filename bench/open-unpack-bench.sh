#!/usr/bin/env bash
# Opening big archives through the archive session (session-bench) against
# the tools on the same generated files, every pair run alternately, medians
# of the rounds:
#
#   list the ZIP                  session-bench ZIP                vs unzip -Z1 ZIP > /dev/null
#   open and unpack the ZIP       session-bench --open-and-unpack  vs bsdtar -xf
#   open and unpack the tree tgz  (the ZIP's 200,000 files as a tar.gz, bsdtar -czf @ZIP)
#                                 session-bench --open-and-unpack  vs bsdtar -xf
#   open and unpack the tar.gz    (1 GiB of 2 MiB files)
#                                 session-bench --open-and-unpack  vs bsdtar -xf
#
# and the peak memory of the listing (this process and its helper). Every
# tree our side unpacked in the last round is compared with bsdtar's (paths,
# types, modes, mtimes, link targets, contents; not the dates of folders the
# archive does not name, which are the moment they were made): identical,
# or the script says what differs. All of it runs twice: on every CPU this script may use,
# then pinned to four of them (taskset -c 0-3), and a summary table closes
# the report, with the machine's load (uptime) before and after.
#
#   bench/open-unpack-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench (a Release build with
# -DTARNWELL_BUILD_BENCH=ON). Settings:
#   ZIP_ENTRIES  entries of the generated ZIP, in 2,000 folders  (default 200000)
#   TGZ_FILES    files of the generated tar.gz                   (default 512)
#   TGZ_MIB      MiB per file                                    (default 2)
#   ROUNDS       rounds of every pair, at least 3                (default 3)
#   PINNED       the CPUs of the second run, for taskset -c; "none" for no
#                second run                                      (default 0-3)
#   WORK         where the inputs are made and kept; by default a new folder
#                in $TMPDIR, removed at the end
#
# Limits (ratio = ours ÷ tool): listing ≤ 0.7, ZIP unpacking ≤ 0.4, tree
# tar.gz ≤ 0.5 (these two enforced on 8 or more cores), the 1 GiB tar.gz ≤ 1.1,
# peak memory of the listing ≤ 270 MB, every tree identical. Exits 1 when
# one is missed or a run failed.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
bench_need unzip bsdtar bc
entries=${ZIP_ENTRIES:-200000}
tgzFiles=${TGZ_FILES:-512}
tgzMiB=${TGZ_MIB:-2}
rounds=${ROUNDS:-3}
if [ "$rounds" -lt 3 ]; then rounds=3; fi
pinned=${PINNED:-0-3}
if [ "$pinned" != none ]; then bench_need taskset; fi
bench_locale
bench_work open-unpack-bench
out="$WORK/out"
loadBefore=$(uptime)
began=$(date +%s)
big="$((tgzFiles * tgzMiB)) MiB tar.gz"

zip="$WORK/window-$entries.zip"
tree="$WORK/window-$entries.tar.gz"
tgz="$WORK/files-${tgzFiles}x${tgzMiB}M.tar.gz"
if [ ! -f "$zip" ]; then
  echo "Making $zip ($entries entries)…"
  "$ours" --make-zip "$zip.part" "$entries" && mv "$zip.part" "$zip" || exit 1
fi
if [ ! -f "$tree" ]; then
  echo "Making $tree (the ZIP's tree, bsdtar -czf)…"
  bsdtar -czf "$tree.part" --format pax @"$zip" && mv "$tree.part" "$tree" || exit 1
fi
if [ ! -f "$tgz" ]; then
  echo "Making $tgz ($tgzFiles × $tgzMiB MiB, gzip -6)…"
  "$ours" --make-tgz "$tgz.part" "$tgzFiles" "$tgzMiB" && mv "$tgz.part" "$tgz" || exit 1
fi
echo "ZIP         $(stat -L -c %s "$zip") bytes"
echo "tree tar.gz $(stat -L -c %s "$tree") bytes"
echo "tar.gz      $(stat -L -c %s "$tgz") bytes"
echo "load        $loadBefore"

status=0
summary="$WORK/summary"
: >"$summary"

# run NAME COMMAND… : one timed run; session-bench's own report goes to
# NAME.report. In the last round the unpacked tree is kept as kept-NAME.
run() {
  bench_run "$1" "$WORK/$1.report" "${@:2}"
  if [ "$round" -eq "$rounds" ] && [ -d "$out" ]; then
    rm -rf "$WORK/kept-$1"
    mv "$out" "$WORK/kept-$1"
  fi
}

# row WORK CORES OURS TOOL RATIO LIMIT VERDICT : a line of the summary.
row() { printf "%-42s %5s %9s %9s %7s %7s  %s\n" "$@" >>"$summary"; }

# goal LABEL OURS TOOL LIMIT [ENFORCED]
goal() {
  local r verdict
  r=$(ratio "$2" "$3")
  if [ "$r" = nan ]; then
    verdict=failed
    status=1
  elif [ "$(echo "$r <= $4" | bc -l)" = 1 ]; then
    verdict=met
  elif [ "${5:-1}" = 1 ]; then
    verdict=MISSED
    status=1
  else
    verdict="missed (not enforced below 8 cores)"
  fi
  printf "%-42s ours %8.3f s  tool %8.3f s  ratio %s (limit %s)  %s\n" "$1" "$2" "$3" "$r" "$4" "$verdict"
  row "$1" "$cores" "$(printf %.3f "$2")" "$(printf %.3f "$3")" "$r" "$4" "$verdict"
}

# compare LABEL NAME ARCHIVE : the kept trees of NAME and NAME-tool.
compare() {
  local said
  if [ ! -d "$WORK/kept-$2" ] || [ ! -d "$WORK/kept-$2-tool" ]; then
    said="not compared: a run failed"
    status=1
  elif ! said=$(same_tree "$WORK/kept-$2" "$WORK/kept-$2-tool" "$3"); then
    status=1
  fi
  echo "$1 against bsdtar's: $said"
  row "$1 = bsdtar's tree" "$cores" "" "" "" "" "$(echo "$said" | head -n 1)"
  rm -rf "$WORK/kept-$2" "$WORK/kept-$2-tool"
}

# measure PREFIX… : every pair, ROUNDS times, each command run under PREFIX
# (nothing, or taskset); then the goals and the comparisons.
measure() {
  local pin=("$@") peakKB=0 self child total
  # The cores a run gets: those taskset leaves it (nproc counts them).
  cores=$("${pin[@]}" nproc)
  rm -f "$WORK"/*.times
  echo
  echo "== ${cores} cores${pin[*]:+ (${pin[*]})}, load: $(uptime | sed 's/.*load average: //')"
  for round in $(seq 1 "$rounds"); do
    echo "round $round of $rounds…"
    # Which of a pair goes first changes from round to round.
    pair() {
      if [ $((round % 2)) -eq 1 ]; then
        run "$1" "${pin[@]}" "${@:3:$2}"
        run "$1-tool" "${pin[@]}" "${@:$(($2 + 3))}"
      else
        run "$1-tool" "${pin[@]}" "${@:$(($2 + 3))}"
        run "$1" "${pin[@]}" "${@:3:$2}"
      fi
    }
    pair list 2 "$ours" "$zip" unzip -Z1 "$zip"
    rm -rf "$WORK/kept-list" "$WORK/kept-list-tool"
    if [ -f "$WORK/list.report" ]; then
      self=$(awk '$1 == "peakKB" { print $2 }' "$WORK/list.report")
      child=$(awk '$1 == "childPeakKB" { print $2 }' "$WORK/list.report")
      total=$((${self:-0} + ${child:-0}))
      if [ "$total" -gt "$peakKB" ]; then peakKB=$total; fi
    fi
    pair zipx 4 "$ours" --open-and-unpack "$zip" "$out" bsdtar -xf "$zip" -C "$out"
    pair tree 4 "$ours" --open-and-unpack "$tree" "$out" bsdtar -xf "$tree" -C "$out"
    pair tgz 4 "$ours" --open-and-unpack "$tgz" "$out" bsdtar -xf "$tgz" -C "$out"
  done
  local enforced
  enforced=$([ "$cores" -ge 8 ] && echo 1 || echo 0)
  echo
  echo "medians of $rounds rounds, $cores cores, load now: $(uptime | sed 's/.*load average: //')"
  goal "list ZIP vs unzip -Z1" "$(median list)" "$(median list-tool)" 0.7
  goal "open+unpack ZIP vs bsdtar" "$(median zipx)" "$(median zipx-tool)" 0.4 "$enforced"
  goal "open+unpack tree tar.gz vs bsdtar" "$(median tree)" "$(median tree-tool)" 0.5 "$enforced"
  goal "open+unpack $big vs bsdtar" "$(median tgz)" "$(median tgz-tool)" 1.1
  local peakMB=$((peakKB / 1024)) verdict=met
  if [ "$peakMB" -gt 270 ]; then
    verdict=MISSED
    status=1
  fi
  printf "%-42s %s MB (limit 270 MB)  %s\n" "peak memory of the ZIP listing" "$peakMB" "$verdict"
  row "peak memory of the ZIP listing" "$cores" "${peakMB} MB" "" "" "270 MB" "$verdict"
  compare "ZIP unpacked" zipx "$zip"
  compare "tree tar.gz unpacked" tree "$tree"
  compare "$big unpacked" tgz "$tgz"
  row "load after these runs" "$cores" "" "" "" "" "$(uptime | sed 's/.*load average: //')"
}

measure
if [ "$pinned" != none ]; then measure taskset -c "$pinned"; fi

echo
echo "Summary (medians of $rounds rounds, seconds; ratio = ours ÷ tool)"
echo "load before: $loadBefore"
printf "%-42s %5s %9s %9s %7s %7s  %s\n" work cores ours tool ratio limit verdict
cat "$summary"
echo "load after:  $(uptime)"
echo "took $(($(date +%s) - began)) s"
exit $status
