#!/usr/bin/env bash
# What hostile and very large archives cost: lists (and, for the archives
# with large dictionaries, unpacks) each one through the archive session
# (session-bench) and through the tools, and prints the wall time and the
# peak memory of every process of the run: session-bench's own and its
# helpers' and tools' (getrusage of the process and of its children), and
# each tool's (/usr/bin/time).
#
#   bench/costly-archives-bench.sh BUILD_DIR
#
# BUILD_DIR holds bench/session-bench/session-bench. Settings:
#   ENTRIES  entries of the generated tar.gz       (default 1000000)
#   BIG=1    also the archives with large dictionaries: a 7z of 1.6 GB with
#            a 1536 MiB dictionary, a RAR with a 1 GiB window (when rar is
#            there) and an xz -9e, unpacked; needs about 12 GB of memory
#            while 7zz packs, and 5 GB of disk
#   WORK     where the files are made (default: a new folder in $TMPDIR)
#
# Goals: listing 1,000,000 entries within 300 MB for session-bench and its
# helper together; session-bench itself within 50 MB and no process above
# 2 GiB for the hostile archives; the
# archives with large dictionaries unpack. Exits 1 when one is missed.
set -uo pipefail

. "$(dirname "$0")/bench-lib.sh"
bench_ours "$@"
entries=${ENTRIES:-1000000}
bench_locale
bench_work costly-bench
# A fresh HOME: no settings of the user's.
export HOME="$WORK/home"
mkdir -p "$HOME"
status=0

# ---- Inputs -------------------------------------------------------------------

python3 - "$WORK" "$entries" <<'PY'
import os, struct, sys, zipfile, zlib, gzip
work, entries = sys.argv[1], int(sys.argv[2])
deep = "/".join(["a"] * 32000)
p = os.path.join(work, "deep1.zip")
if not os.path.exists(p):
    with zipfile.ZipFile(p, "w") as z:
        z.writestr(deep + "/leaf", b"x")
p = os.path.join(work, "deep4.zip")
if not os.path.exists(p):
    with zipfile.ZipFile(p, "w") as z:
        for top in "abcd":
            z.writestr(top + deep[1:] + "/leaf", b"x")

# A tar.gz of small files, written header by header.
def header(name, size):
    h = bytearray(512)
    n = name.encode()
    h[0:len(n)] = n
    h[100:108] = b"0000644\0"
    h[108:116] = b"0000000\0"
    h[116:124] = b"0000000\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"14537334400\0"
    h[148:156] = b"        "
    h[156] = ord("0")
    h[257:263] = b"ustar\0"
    h[263:265] = b"00"
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)
p = os.path.join(work, "entries-%d.tar.gz" % entries)
if not os.path.exists(p):
    data = b"small file\n"
    block = data + b"\0" * (512 - len(data))
    with gzip.open(p, "wb", compresslevel=1) as out:
        chunk = []
        for i in range(entries):
            chunk.append(header("files/d%04d/f%07d.txt" % (i // 1000, i), len(data)))
            chunk.append(block)
            if len(chunk) >= 20000:
                out.write(b"".join(chunk)); chunk = []
        chunk.append(b"\0" * 1024)
        out.write(b"".join(chunk))

# A gzip member whose extra field runs past the data, 293 bytes.
gz = bytes.fromhex("1f8b0804000000000003ffff") + b"AB\x04\x00xxxx"
open(os.path.join(work, "extra.gz"), "wb").write(gz + b"z" * (293 - len(gz)))

# A 7z whose header claims 2^31 files and holds none.
def le(n, k): return n.to_bytes(k, "little")
files = 1 << 31
hdr = bytes.fromhex("0105ff") + le(files, 8) + bytes.fromhex("0eff") + le(files // 8, 8) + b"\0" * 64 + b"\0\0"
nxt = le(0, 8) + le(len(hdr), 8) + le(zlib.crc32(hdr), 4)
open(os.path.join(work, "claims.7z"), "wb").write(bytes.fromhex("377abcaf271c0004") + le(zlib.crc32(nxt), 4) + nxt + hdr)
PY
python3 "$(dirname "$0")/folders_7z.py" "$WORK/folders.7z"

# ---- Measuring ------------------------------------------------------------------

# ours ARCHIVE [DEST]: session-bench's wall time and the peaks of it and of
# its children.
ours_run() {
  local archive=$1 dest=${2:-} out start end
  start=$(date +%s.%N)
  out=$("$ours" "$archive" $dest 2>"$WORK/err")
  local rc=$?
  end=$(date +%s.%N)
  local self child
  self=$(echo "$out" | awk '$1 == "peakKB" { print $2 }')
  child=$(echo "$out" | awk '$1 == "childPeakKB" { print $2 }')
  local what
  if [ $rc -eq 0 ]; then
    what="$(echo "$out" | awk '$1 == "entries" { print $2 " entries" }') by $(echo "$out" | awk '$1 == "listedBy" { $1 = ""; print substr($0, 2) }')"
  else
    what="failed: $(head -c 200 "$WORK/err" | tr '\n' ' ')"
  fi
  printf "  session  %8.2f s  peak %7d KB, children %7d KB, together %7d KB  %s\n" \
    "$(echo "$end - $start" | bc -l)" "${self:-0}" "${child:-0}" "$(( ${self:-0} + ${child:-0} ))" "$what"
  LAST_TOGETHER=$(( ${self:-0} + ${child:-0} ))
  LAST_CHILD=${child:-0}
  LAST_SELF=${self:-0}
  LAST_RC=$rc
}

# tool NAME COMMAND…: wall time and peak of the tool.
tool_run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$WORK/time" timeout 120 "$@" >/dev/null 2>&1
  local rc=$?
  # The last line: a failed tool's status comes before it.
  local secs kb
  secs=$(tail -n 1 "$WORK/time" | awk '{ print $1 }')
  kb=$(tail -n 1 "$WORK/time" | awk '{ print $2 }')
  printf "  %-12s %6s s  peak %7s KB  (status %d)\n" "$name" "$secs" "$kb" "$rc"
}

gib2=$((2 * 1024 * 1024))
hostile() {  # hostile FILE TOOLS…
  local file=$1
  shift
  echo
  echo "== $(basename "$file") ($(stat -c %s "$file") bytes)"
  ours_run "$file"
  if [ "$LAST_SELF" -gt $((50 * 1000)) ]; then
    echo "  goal missed: session-bench itself above 50 MB"
    status=1
  fi
  if [ "$LAST_CHILD" -gt "$gib2" ]; then
    echo "  goal missed: a process of the run above 2 GiB"
    status=1
  fi
  for t in "$@"; do
    case $t in
      bsdtar) tool_run "bsdtar -tf" bsdtar -tf "$file" ;;
      unzip) tool_run "unzip -l" unzip -l "$file" ;;
      7zz) tool_run "7zz l" 7zz l "$file" ;;
      lsar) have lsar && tool_run "lsar" lsar "$file" ;;
    esac
  done
}

hostile "$WORK/deep1.zip" bsdtar unzip 7zz
hostile "$WORK/deep4.zip" bsdtar unzip 7zz
hostile "$WORK/extra.gz" bsdtar 7zz lsar
hostile "$WORK/claims.7z" bsdtar 7zz lsar
hostile "$WORK/folders.7z" bsdtar 7zz lsar
hostile "$WORK/entries-$entries.tar.gz" bsdtar 7zz
if [ "$entries" -ge 1000000 ]; then
  if [ "$LAST_TOGETHER" -le $((300 * 1000)) ]; then
    echo "  goal met: 1,000,000 entries listed within 300 MB ($LAST_TOGETHER KB)"
  else
    echo "  goal missed: 1,000,000 entries listed in $LAST_TOGETHER KB, more than 300 MB"
    status=1
  fi
fi

# ---- Large dictionaries ------------------------------------------------------------

if [ "${BIG:-0}" = 1 ]; then
  big="$WORK/big.bin"
  if [ ! -f "$big" ]; then
    # 1.6 GB of one random mebibyte over and over: a dictionary of 1536 MiB
    # stays one (7-Zip and RAR make it smaller for smaller inputs), and it
    # packs fast.
    head -c 1048576 /dev/urandom >"$WORK/block"
    for _ in $(seq 1600); do cat "$WORK/block"; done >"$big"
  fi
  unpack() {  # unpack ARCHIVE
    echo
    echo "== $(basename "$1") ($(stat -c %s "$1") bytes), unpacked"
    fresh
    ours_run "$1" "$WORK/out"
    if [ "$LAST_RC" -ne 0 ] || ! cmp -s "$WORK/out/$(basename "$big")" "$big"; then
      echo "  goal missed: not unpacked whole"
      status=1
    else
      echo "  goal met: unpacked whole"
    fi
    fresh
  }
  [ -f "$WORK/big.7z" ] || 7zz a -bd -mx=1 -md=1536m -mmt=1 "$WORK/big.7z" "$big" >/dev/null
  7zz l -slt "$WORK/big.7z" | grep -m1 '^Method'
  unpack "$WORK/big.7z"
  [ -f "$WORK/big.bin.xz" ] || head -c 50000000 "$big" | xz -9e -T1 >"$WORK/big.bin.xz"
  mv "$big" "$big.full" && head -c 50000000 "$big.full" >"$big"
  unpack "$WORK/big.bin.xz"
  mv "$big.full" "$big"
  if have rar; then
    [ -f "$WORK/big.rar" ] || (cd "$WORK" && rar a -idq -m1 -md1g big.rar big.bin)
    rar lt "$WORK/big.rar" | grep -m1 'Compression'
    unpack "$WORK/big.rar"
  fi
fi

exit $status
