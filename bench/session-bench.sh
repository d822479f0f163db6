#!/usr/bin/env bash
# Opens, lists and unpacks generated archives through the archive session
# (session-bench) and through the tools on the same files, and prints the
# ratios (ours ÷ tool; below 1 is faster than the tool).
#
#   bench/session-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench (configure with
# -DTARNWELL_BUILD_BENCH=ON). Sizes, smaller for a quick run:
#   ZIP_ENTRIES  entries of the generated ZIP      (default 200000)
#   TGZ_MB       MiB of data in the generated .tar.gz (default 1024)
#   WORK         where the files are made          (default: a new folder in $TMPDIR)
#
# Goals: listing no slower than bsdtar -tf; unpacking within 1.1 times the
# fastest tool. Exits 1 when a goal is missed or a run failed.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
entries=${ZIP_ENTRIES:-200000}
tgzMB=${TGZ_MB:-1024}
bench_locale
bench_work session-bench

# ---- Inputs -------------------------------------------------------------------

zip="$WORK/entries-$entries.zip"
if [ ! -f "$zip" ]; then
  echo "Making $zip ($entries entries)…"
  python3 - "$zip" "$entries" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(count):
        z.writestr(f"project/dir{i // 1000:04d}/file{i:06d}.txt", f"line {i}\n" * 4)
PY
fi

tgz="$WORK/data-${tgzMB}M.tar.gz"
if [ ! -f "$tgz" ]; then
  echo "Making $tgz (${tgzMB} MiB of data)…"
  src="$WORK/tgz-src"
  rm -rf "$src"
  mkdir -p "$src/data"
  # Files of 16 MiB (smaller when the total is small) of base64 text, which
  # compresses about as well as ordinary documents.
  per=16
  if [ "$tgzMB" -lt 64 ]; then per=1; fi
  files=$(( (tgzMB + per - 1) / per ))
  for i in $(seq 1 "$files"); do
    head -c $(( per * 1024 * 1024 * 3 / 4 )) /dev/urandom | base64 -w 76 | head -c $(( per * 1024 * 1024 )) \
      > "$src/data/part$i.txt"
  done
  tar -C "$src" -czf "$tgz" data
  rm -rf "$src"
fi

# ---- Timing -------------------------------------------------------------------

status=0

# seconds COMMAND… : runs it with output discarded, prints the wall time.
seconds() {
  local start end
  start=$(date +%s.%N)
  if ! "$@" >/dev/null 2>"$WORK/err"; then
    echo "failed: $* ($(head -c 300 "$WORK/err"))" >&2
    status=1
    echo "nan"
    return
  fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# ours_time ARCHIVE [DEST] NAME : session-bench's own measurement of one step.
ours_time() {
  local archive=$1 dest=$2 name=$3 out
  if ! out=$("$ours" "$archive" $dest 2>"$WORK/err"); then
    echo "failed: session-bench $archive ($(head -c 300 "$WORK/err"))" >&2
    status=1
    echo "nan"
    return
  fi
  echo "$out" | awk -v n="$name" '$1 == n { print $2 }'
}

goal() {  # goal LABEL RATIO LIMIT
  if [ "$2" = "nan" ]; then return; fi
  if [ "$(echo "$2 <= $3" | bc -l)" = "1" ]; then
    echo "  goal met: $1 ($2 ≤ $3)"
  else
    echo "  goal missed: $1 ($2 > $3)"
    status=1
  fi
}

bench_one() {  # bench_one ARCHIVE KIND
  local archive=$1 kind=$2
  echo
  echo "== $(basename "$archive")"
  local count
  count=$("$ours" "$archive" | awk '$1 == "entries" { print $2 }')
  echo "entries: $count"

  # Listing: the whole run of each program, start to finish.
  local ol bl
  ol=$(seconds "$ours" "$archive")
  bl=$(seconds bsdtar -tf "$archive")
  printf "list    ours %8.3f s  bsdtar -tf %8.3f s  ratio %s\n" "$ol" "$bl" "$(ratio "$ol" "$bl")"
  if [ "$kind" = zip ] && have unzip; then
    local ul; ul=$(seconds unzip -Z1 "$archive")
    printf "                          unzip -Z1  %8.3f s  ratio %s\n" "$ul" "$(ratio "$ol" "$ul")"
  fi
  if have 7zz; then
    local sl; sl=$(seconds 7zz l "$archive")
    printf "                          7zz l      %8.3f s  ratio %s\n" "$sl" "$(ratio "$ol" "$sl")"
  fi
  goal "listing no slower than bsdtar" "$(ratio "$ol" "$bl")" 1.0

  # Unpacking everything into an empty folder.
  local ox bx fastest
  fresh; ox=$(seconds "$ours" "$archive" "$WORK/out")
  fresh; bx=$(seconds bsdtar -xf "$archive" -C "$WORK/out")
  fastest=$bx
  printf "extract ours %8.3f s  bsdtar -xf %8.3f s  ratio %s\n" "$ox" "$bx" "$(ratio "$ox" "$bx")"
  if [ "$kind" = zip ] && have unzip; then
    local ux; fresh; ux=$(seconds unzip -q "$archive" -d "$WORK/out")
    printf "                          unzip -q   %8.3f s  ratio %s\n" "$ux" "$(ratio "$ox" "$ux")"
    if [ "$ux" != nan ] && [ "$(echo "$ux < $fastest" | bc -l)" = 1 ]; then fastest=$ux; fi
  fi
  if have 7zz; then
    local sx; fresh; sx=$(seconds 7zz x -y "-o$WORK/out" "$archive")
    printf "                          7zz x      %8.3f s  ratio %s\n" "$sx" "$(ratio "$ox" "$sx")"
    if [ "$sx" != nan ] && [ "$(echo "$sx < $fastest" | bc -l)" = 1 ]; then fastest=$sx; fi
  fi
  goal "unpacking within 1.1 × the fastest tool" "$(ratio "$ox" "$fastest")" 1.1
  fresh
  # The session's own split of the times (open and list, then unpack).
  local inner_list inner_extract
  inner_list=$(ours_time "$archive" "" list)
  fresh; inner_extract=$(ours_time "$archive" "$WORK/out" extract)
  echo "inside session-bench: list $inner_list s, extract $inner_extract s" \
    "(extract step ÷ fastest tool run: $(ratio "$inner_extract" "$fastest"))"
  fresh
}

bench_one "$zip" zip
# 7-Zip reads a .tar.gz as a gzip file holding one tar: it lists that tar and
# unpacks it as one file (the same decompression and amount of writing, not
# the files themselves).
bench_one "$tgz" tgz

exit $status
