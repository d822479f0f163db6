#!/usr/bin/env bash
# Making, changing and testing archives through the archive session
# (session-bench) beside the command-line tools on the same generated folder
# of files, each pair run alternately, medians of the rounds, ratios ours ÷
# tool:
#
#   make a tar.gz of the folder (check on)   --create --check    vs tar -I pigz -cf
#   delete one entry of the tar.gz, check on / off   --change    vs pigz -dc | tar --delete | pigz
#   delete one entry of the ZIP, check on / off      --change    vs zip -d (on a copy)
#   make a ZIP of the folder (check on)      --create --check    vs zip -qr -6
#   test the ZIP                             --test              vs unzip -tq
#   make a tar.bz2 of the folder (check on)  --create --check    vs tar -I lbzip2 -cf
#   make a tar.xz of part of it (check on)   --create --check    vs tar -I 'xz -T0' -cf
#
# Ours is the session's own time for the step (the archive already open for
# a change or a test), the tool's the wall time of its run. Then the sizes
# beside the one-thread output (session-bench --without-compressors, which
# leaves the compression to libarchive's own filters; ZIP beside zip -6), and
# every archive made or changed is read back by gzip -t, bzip2 -t, xz -t,
# unzip -tq and 7zz t. The machine's load is printed before and after.
#
#   bench/write-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench (a Release build with
# -DTARNWELL_BUILD_BENCH=ON). Settings:
#   WRITE_FILES  files in the generated folder   (default 512)
#   WRITE_MIB    MiB per file                    (default 2)
#   XZ_FILES     files of it in the tar.xz       (default 64: xz is slow)
#   ROUNDS       rounds of every pair, at least 3 (default 3)
#   WORK         where the inputs are made and kept; by default a new folder
#                in $TMPDIR, removed at the end
#
# Limits: make tar.gz ≤ 1.2, delete from the tar.gz with the check ≤ 1.5,
# delete from the ZIP with the check ≤ 3, make a ZIP ≤ 0.5, test the ZIP
# ≤ 0.3 (the other rows are for comparison only); sizes within 1 % of the
# one-thread output for tar.gz and tar.bz2 (tar.xz: printed; its blocks
# start without the dictionary of the one before, as xz -T0 makes them).
# Exits 1 when a limit is missed, a run failed or a tool refused an archive.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
bench_need tar pigz lbzip2 xz bzip2 gzip zip unzip bc
files=${WRITE_FILES:-512}
mib=${WRITE_MIB:-2}
xzFiles=${XZ_FILES:-64}
rounds=${ROUNDS:-3}
if [ "$rounds" -lt 3 ]; then rounds=3; fi
bench_locale
bench_work write-bench
failed=0

# ---- Inputs -------------------------------------------------------------------

tgz="$WORK/files.tar.gz"
zipFile="$WORK/files.zip"
folder="$WORK/folder"
small="$WORK/folder-xz"
if [ ! -f "$tgz" ]; then
  echo "Making $tgz ($files × $mib MiB, gzip -6)…"
  "$ours" --make-tgz "$tgz.part" "$files" "$mib" && mv "$tgz.part" "$tgz" || exit 1
fi
if [ ! -f "$zipFile" ]; then
  echo "Making $zipFile (the same files, deflated at 6)…"
  "$ours" --make-files-zip "$zipFile.part" "$files" "$mib" && mv "$zipFile.part" "$zipFile" || exit 1
fi
if [ ! -d "$folder/data" ]; then
  mkdir -p "$folder" && tar -C "$folder" -xzf "$tgz" || exit 1
fi
if [ ! -d "$small/data" ]; then
  mkdir -p "$small/data"
  for i in $(seq 0 $((xzFiles - 1))); do cp "$folder/data/part$i.txt" "$small/data/"; done
fi
entry="data/part$((files / 2)).txt"
mkdir -p "$WORK/o" "$WORK/t"

# ---- Timing -------------------------------------------------------------------

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
medianOf() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ours STEP ARGS… : session-bench's own time for its step (create, change or
# test), nan when it failed.
ours() {
  local step=$1 out
  shift
  if ! out=$("$ours" "$@" 2>"$WORK/err"); then
    echo "failed: session-bench $* ($(head -c 300 "$WORK/err"))" >&2
    failed=1
    echo nan
    return
  fi
  awk -v s="$step" '$1 == s { print $2 }' <<<"$out"
}

# tool COMMAND… : the wall time of the command (a shell text), nan when it failed.
tool() {
  local start
  start=$(now)
  if ! bash -c "$1" >/dev/null 2>"$WORK/err"; then
    echo "failed: $1 ($(head -c 300 "$WORK/err"))" >&2
    failed=1
    echo nan
    return
  fi
  elapsed "$start" "$(now)"
}

# compare NAME LIMIT TOOL-NAME PREPARE OURS-FUNCTION TOOL-COMMAND: rounds of
# prepare, ours, prepare, tool; prints the medians and the ratio.
compare() {
  local name=$1 limit=$2 toolName=$3 prepare=$4 oursFn=$5 toolCommand=$6
  local -a o=() t=()
  for _ in $(seq 1 "$rounds"); do
    $prepare
    sync
    o+=("$($oursFn)")
    $prepare
    sync
    t+=("$(tool "$toolCommand")")
  done
  local om tm r
  # A failed run (in a subshell) shows as nan.
  case " ${o[*]} ${t[*]} " in *" nan "*) failed=1 ;; esac
  om=$(medianOf "${o[@]}")
  tm=$(medianOf "${t[@]}")
  r=$(ratio "$om" "$tm")
  printf '%-34s ours %8.3f s  %-30s %8.3f s  ratio %6s (limit %s)  runs: %s | %s\n' "$name" "$om" "$toolName" \
    "$tm" "$r" "$limit" "${o[*]}" "${t[*]}"
  if [ "$limit" != "-" ] && { [ "$r" = nan ] || [ "$(echo "$r > $limit" | bc -l)" = 1 ]; }; then
    echo "  missed: $name takes more than $limit times $toolName" >&2
    failed=1
  fi
}

fresh() { rm -rf "$WORK/o"/* "$WORK/o"/.tarnwell-* "$WORK/t"/*; }
copies() {
  rm -rf "$WORK/o"/ch.* "$WORK/o"/.tarnwell-* "$WORK/t"/ch.*
  cp -- "$tgz" "$WORK/o/ch.tar.gz"
  cp -- "$zipFile" "$WORK/o/ch.zip"
  cp -- "$zipFile" "$WORK/t/ch.zip"
}

makeTgz() { ours create --create --check "$WORK/o/new.tar.gz" "$folder/data"; }
changeTgz() { ours change --change --check "$WORK/o/ch.tar.gz" delete "$entry"; }
changeTgzUnchecked() { ours change --change "$WORK/o/ch.tar.gz" delete "$entry"; }
changeZip() { ours change --change --check "$WORK/o/ch.zip" delete "$entry"; }
changeZipUnchecked() { ours change --change "$WORK/o/ch.zip" delete "$entry"; }
makeZip() { ours create --create --check "$WORK/o/new.zip" "$folder/data"; }
testZip() { ours test --test "$zipFile"; }
makeTbz() { ours create --create --check "$WORK/o/new.tar.bz2" "$folder/data"; }
makeTxz() { ours create --create --check "$WORK/o/new.tar.xz" "$small/data"; }

echo "Load before: $(uptime)"
echo "Folder: $files files of $mib MiB; $(nproc) cores; medians of $rounds rounds, ours and the tool in turn."
compare "make a tar.gz (check on)" 1.2 "tar -I pigz -cf" fresh makeTgz \
  "tar -C '$folder' -I pigz -cf '$WORK/t/new.tar.gz' data"
compare "delete from the tar.gz, check on" 1.5 "pigz -dc | tar --delete | pigz" copies changeTgz \
  "pigz -dc '$tgz' | tar --delete -f - '$entry' | pigz > '$WORK/t/ch.tar.gz'"
compare "delete from the tar.gz, check off" - "pigz -dc | tar --delete | pigz" copies changeTgzUnchecked \
  "pigz -dc '$tgz' | tar --delete -f - '$entry' | pigz > '$WORK/t/ch.tar.gz'"
compare "delete from the ZIP, check on" 3 "zip -d" copies changeZip "cd '$WORK/t' && zip -q -d ch.zip '$entry'"
compare "delete from the ZIP, check off" - "zip -d" copies changeZipUnchecked \
  "cd '$WORK/t' && zip -q -d ch.zip '$entry'"
compare "make a ZIP (check on)" 0.5 "zip -qr -6" fresh makeZip "cd '$folder' && zip -qr -6 '$WORK/t/new.zip' data"
compare "test the ZIP" 0.3 "unzip -tq" : testZip "unzip -tq '$zipFile'"
compare "make a tar.bz2 (check on)" - "tar -I lbzip2 -cf" fresh makeTbz \
  "tar -C '$folder' -I lbzip2 -cf '$WORK/t/new.tar.bz2' data"
compare "make a tar.xz of $xzFiles files (check on)" - "tar -I 'xz -T0' -cf" fresh makeTxz \
  "tar -C '$small' -I 'xz -T0' -cf '$WORK/t/new.tar.xz' data"
echo "Load after: $(uptime)"

# ---- Sizes and read-backs ---------------------------------------------------------

echo
echo "Sizes beside the one-thread output, and the tools reading back what was written:"
fresh
mkdir -p "$WORK/one"
rm -rf "$WORK/one"/*
"$ours" --create "$WORK/o/new.tar.gz" "$folder/data" >/dev/null &&
  "$ours" --create "$WORK/o/new.tar.bz2" "$folder/data" >/dev/null &&
  "$ours" --create "$WORK/o/new.tar.xz" "$small/data" >/dev/null &&
  "$ours" --create "$WORK/o/new.zip" "$folder/data" >/dev/null || failed=1
"$ours" --without-compressors --create "$WORK/one/new.tar.gz" "$folder/data" >/dev/null &&
  "$ours" --without-compressors --create "$WORK/one/new.tar.bz2" "$folder/data" >/dev/null &&
  "$ours" --without-compressors --create "$WORK/one/new.tar.xz" "$small/data" >/dev/null || failed=1
(cd "$folder" && zip -qr -6 "$WORK/one/new.zip" data) || failed=1
size() { stat -c %s "$1" 2>/dev/null || echo nan; }
for kind in tar.gz tar.bz2 tar.xz zip; do
  a=$(size "$WORK/o/new.$kind")
  b=$(size "$WORK/one/new.$kind")
  r=$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f", a / b; else print "nan" }')
  against="one thread (libarchive alone)"
  [ "$kind" = zip ] && against="zip -6"
  printf '  %-8s ours %12s bytes  %-30s %12s bytes  ratio %s\n' "$kind" "$a" "$against" "$b" "$r"
  case $kind in
    tar.gz | tar.bz2)
      if [ "$r" = nan ] || [ "$(echo "$r > 1.01" | bc -l)" = 1 ]; then
        echo "  missed: the $kind is more than 1 % larger than one thread's" >&2
        failed=1
      fi
      ;;
  esac
done
copies
[ "$(changeTgz)" != nan ] && [ "$(changeZip)" != nan ] || failed=1
check() {  # check TOOL ARGS… : reads back, says so
  if "$@" >/dev/null 2>&1; then
    echo "  read back: $*"
  else
    echo "  refused: $*" >&2
    failed=1
  fi
}
check gzip -t "$WORK/o/new.tar.gz"
check gzip -t "$WORK/o/ch.tar.gz"
check bzip2 -t "$WORK/o/new.tar.bz2"
check xz -t "$WORK/o/new.tar.xz"
check unzip -tq "$WORK/o/new.zip"
check unzip -tq "$WORK/o/ch.zip"
if have 7zz; then
  for f in new.tar.gz ch.tar.gz new.tar.bz2 new.tar.xz new.zip ch.zip; do check 7zz t "$WORK/o/$f"; done
fi
exit $failed
