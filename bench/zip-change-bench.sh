#!/usr/bin/env bash
# Changes one entry of a generated ZIP of 512 files of 2 MiB (1 GiB of
# text-like data, deflated) through the archive session (session-bench
# --change, the libarchive engine as ZIP's writer) and with Info-ZIP on a
# copy of the same file, in turn, three runs of each, and prints the medians
# and the ratios (ours ÷ tool):
#   delete one entry       against  zip -d
#   rename one entry       against  cp of the file + zipnote -w
#   add one small file     against  zip -g
# all with the check after the change off; then each change once more with
# the check on, its whole time printed beside unzip -tq of the result.
#
#   bench/zip-change-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench (configure with
# -DTARNWELL_BUILD_BENCH=ON, Release). Smaller for a quick run:
#   ZIP_FILES  files in the generated ZIP   (default 512)
#   ZIP_MIB    MiB per file                 (default 2)
#   WORK       where the files are made     (default: a new folder in $TMPDIR)
#
# Goals: each change within 1.5 times its tool (the line marked "limit -"
# is for comparison only). Exits 1 when a goal is missed or a run failed.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
bench_need zip zipnote unzip
files=${ZIP_FILES:-512}
mib=${ZIP_MIB:-2}
bench_work tarnwell-zip-change

big="$WORK/big.zip"
echo "Making $big ($files files of $mib MiB) …"
"$ours" --make-files-zip "$big" "$files" "$mib" || exit 1
printf 'a small file added to the archive\n' >"$WORK/small.txt"
entry="data/part$((files / 2)).txt"
renamed="data/renamed.txt"
failed=0
declare -A unchecked

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ours CHANGE… : the session's time for one change on a fresh copy.
ours_once() {
  cp -- "$big" "$WORK/ours.zip" && sync
  local out
  if ! out=$("$ours" --change "$WORK/ours.zip" "$@"); then
    echo "session-bench failed: $*" >&2
    failed=1
    echo 0
    return
  fi
  awk '$1 == "change" { print $2 }' <<<"$out"
}

# tool_once COPY-TIMED COMMAND… : the tool's time on a fresh copy (the copy
# itself timed too when COPY-TIMED is 1).
tool_once() {
  local timed_copy=$1
  shift
  rm -f -- "$WORK/tool.zip"
  local start
  if [ "$timed_copy" = 1 ]; then
    sync
    start=$(now)
    cp -- "$big" "$WORK/tool.zip"
  else
    cp -- "$big" "$WORK/tool.zip" && sync
    start=$(now)
  fi
  if ! (cd "$WORK" && "$@" >/dev/null); then
    echo "failed: $*" >&2
    failed=1
  fi
  elapsed "$start" "$(now)"
}

compare() {
  local name=$1 limit=$2 tool_name=$3 timed_copy=$4
  shift 4
  local -a ours_args=() tool_args=()
  while [ "$1" != "--" ]; do
    ours_args+=("$1")
    shift
  done
  shift
  tool_args=("$@")
  local -a o=() t=()
  for _ in 1 2 3; do
    o+=("$(ours_once "${ours_args[@]}")")
    t+=("$(tool_once "$timed_copy" "${tool_args[@]}")")
  done
  local om tm ratio
  om=$(median "${o[@]}")
  unchecked[$name]=$om
  tm=$(median "${t[@]}")
  ratio=$(awk -v a="$om" -v b="$tm" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-8s ours %7.3f s  %-22s %7.3f s  ratio %s (limit %s)  runs: ours %s; tool %s\n' "$name" "$om" \
    "$tool_name" "$tm" "$ratio" "$limit" "${o[*]}" "${t[*]}"
  if [ "$limit" != "-" ] && awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
    echo "  missed: $name takes more than $limit times $tool_name" >&2
    failed=1
  fi
}

echo "Check after the change off; medians of 3:"
compare delete 1.5 "zip -d" 0 delete "$entry" -- zip -q -d tool.zip "$entry"
compare rename 1.5 "cp + zipnote -w" 1 rename "$entry" "$renamed" -- \
  sh -c 'printf "@ %s\n@=%s\n" "$1" "$2" | zipnote -w tool.zip' sh "$entry" "$renamed"
compare add 1.5 "zip -g" 0 add "$WORK/small.txt" -- zip -q -g tool.zip small.txt
# zip -g writes into the archive itself; a change here leaves the archive
# untouched until the changed copy takes its place, so it costs a copy of the
# file at least. For comparison only:
compare add - "cp + zip -g" 1 add "$WORK/small.txt" -- zip -q -g tool.zip small.txt

echo "Check after the change on (once each):"
for change in "delete $entry" "rename $entry $renamed" "add $WORK/small.txt"; do
  cp -- "$big" "$WORK/ours.zip" && sync
  # shellcheck disable=SC2086
  out=$("$ours" --change --check "$WORK/ours.zip" $change) || { echo "session-bench failed" >&2; failed=1; }
  took=$(awk '$1 == "change" { print $2 }' <<<"$out")
  start=$(now)
  unzip -tq "$WORK/ours.zip" >/dev/null || { echo "unzip -t failed" >&2; failed=1; }
  tested=$(elapsed "$start" "$(now)")
  name=${change%% *}
  check=$(awk -v a="${took:-0}" -v b="${unchecked[$name]:-0}" 'BEGIN { printf "%.3f", a - b }')
  printf '%-8s whole change with check %7.3f s (the check about %s s)   unzip -tq of the result %7.3f s\n' \
    "$name" "${took:-0}" "$check" "$tested"
done
exit $failed
