#!/usr/bin/env bash
# Compressed TARs through the archive session (session-bench) against
# bsdtar on the same generated files, every pair run alternately, medians of
# the rounds:
#
#   open and unpack the tar.gz    session-bench --open-and-unpack  vs bsdtar -xf
#   open and unpack the tar.xz    (the same TAR, xz -T0 -6)        vs bsdtar -xf
#   open and unpack the tar.bz2   (the same TAR, bzip2 -9)         vs bsdtar -xf
#   list the tar.gz               session-bench ARCHIVE            vs bsdtar -tf > /dev/null
#
# each once with the decompressors (gzip inflated by ISA-L in the helper;
# xz and lbzip2) and once with them hidden from the reader (session-bench
# --without-decompressors), which then decompresses as libarchive alone
# does.
#
#   bench/decompress-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench (a Release build with
# -DTARNWELL_BUILD_BENCH=ON). Settings:
#   TGZ_FILES    files of the generated TAR      (default 512)
#   TGZ_MIB      MiB per file                    (default 2)
#   ROUNDS       rounds of every pair, at least 3 (default 3)
#   WORK         where the inputs are made and kept; by default a new folder
#                in $TMPDIR, removed at the end
#
# Limits (ratio = ours ÷ bsdtar), with the programs: tar.gz ≤ 0.6, listing
# the tar.gz ≤ 0.5, and on 8 or more cores tar.xz ≤ 0.35 and tar.bz2 ≤ 0.3.
# Without them the ratios are printed for comparison with the landed reader
# (open-unpack-bench.sh's tar.gz limit, 1.1). Exits 1 when a limit is missed
# or a run failed.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
bench_need bsdtar bc xz bzip2 gzip
tgzFiles=${TGZ_FILES:-512}
tgzMiB=${TGZ_MIB:-2}
rounds=${ROUNDS:-3}
if [ "$rounds" -lt 3 ]; then rounds=3; fi
cores=$(nproc)
bench_locale
bench_work decompress-bench
out="$WORK/out"

base="$WORK/files-${tgzFiles}x${tgzMiB}M"
tgz="$base.tar.gz"
txz="$base.tar.xz"
tbz="$base.tar.bz2"
if [ ! -f "$tgz" ]; then
  echo "Making $tgz ($tgzFiles × $tgzMiB MiB, gzip -6)…"
  "$ours" --make-tgz "$tgz.part" "$tgzFiles" "$tgzMiB" && mv "$tgz.part" "$tgz" || exit 1
fi
if [ ! -f "$txz" ]; then
  echo "Making $txz (xz -T0 -6)…"
  gzip -dc "$tgz" | xz -T0 -6 >"$txz.part" && mv "$txz.part" "$txz" || exit 1
fi
if [ ! -f "$tbz" ]; then
  echo "Making $tbz (bzip2 -9)…"
  gzip -dc "$tgz" | bzip2 -9 >"$tbz.part" && mv "$tbz.part" "$tbz" || exit 1
fi
for f in "$tgz" "$txz" "$tbz"; do echo "$(basename "$f") $(stat -L -c %s "$f") bytes"; done
echo "cores  $cores"
for t in igzip pigz xz lbzip2 zstd; do printf "%-7s %s\n" "$t" "$(command -v $t || echo '-')"; done

status=0
# run NAME COMMAND… : one timed run, output discarded.
run() { bench_run "$1" /dev/null "${@:2}"; }

rm -f "$WORK"/*.times
hide=--without-decompressors
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds…"
  # Ours (with the programs, without them) and the tool, in an order that
  # turns from round to round.
  trio() {  # NAME OURS-ARGS… -- TOOL-ARGS…
    local name=$1 mine=() tool=()
    shift
    while [ "$1" != -- ]; do mine+=("$1"); shift; done
    shift
    tool=("$@")
    case $((round % 3)) in
      1) run "$name" "$ours" "${mine[@]}"; run "$name-hidden" "$ours" $hide "${mine[@]}"; run "$name-tool" "${tool[@]}" ;;
      2) run "$name-tool" "${tool[@]}"; run "$name" "$ours" "${mine[@]}"; run "$name-hidden" "$ours" $hide "${mine[@]}" ;;
      0) run "$name-hidden" "$ours" $hide "${mine[@]}"; run "$name-tool" "${tool[@]}"; run "$name" "$ours" "${mine[@]}" ;;
    esac
  }
  trio tgz --open-and-unpack "$tgz" "$out" -- bsdtar -xf "$tgz" -C "$out"
  trio txz --open-and-unpack "$txz" "$out" -- bsdtar -xf "$txz" -C "$out"
  trio tbz --open-and-unpack "$tbz" "$out" -- bsdtar -xf "$tbz" -C "$out"
  trio list "$tgz" -- bsdtar -tf "$tgz"
done

goal() {  # goal LABEL OURS TOOL LIMIT [ENFORCED]
  local r
  r=$(ratio "$2" "$3")
  printf "%-34s ours %8.3f s  tool %8.3f s  ratio %s" "$1" "$2" "$3" "$r"
  if [ "$r" = nan ]; then
    echo "  failed"
    status=1
  elif [ -z "$4" ]; then
    echo
  elif [ "$(echo "$r <= $4" | bc -l)" = 1 ]; then
    echo "  (limit $4) met"
  elif [ "${5:-1}" = 1 ]; then
    echo "  (limit $4) MISSED"
    status=1
  else
    echo "  (limit $4) missed (not enforced below 8 cores)"
  fi
}

many=$([ "$cores" -ge 8 ] && echo 1 || echo 0)
echo
echo "medians of $rounds rounds, $cores cores"
goal "open+unpack tar.gz vs bsdtar -xf" "$(median tgz)" "$(median tgz-tool)" 0.6
goal "open+unpack tar.xz vs bsdtar -xf" "$(median txz)" "$(median txz-tool)" 0.35 "$many"
goal "open+unpack tar.bz2 vs bsdtar -xf" "$(median tbz)" "$(median tbz-tool)" 0.3 "$many"
goal "list tar.gz vs bsdtar -tf" "$(median list)" "$(median list-tool)" 0.5
echo "without the decompressing programs:"
goal "  open+unpack tar.gz" "$(median tgz-hidden)" "$(median tgz-tool)" ""
goal "  open+unpack tar.xz" "$(median txz-hidden)" "$(median txz-tool)" ""
goal "  open+unpack tar.bz2" "$(median tbz-hidden)" "$(median tbz-tool)" ""
goal "  list tar.gz" "$(median list-hidden)" "$(median list-tool)" ""
exit $status
