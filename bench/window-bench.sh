#!/usr/bin/env bash
# Times the archive window's Extract All and a drag-out against the same
# work without a window (window-bench), on a generated ZIP of 200,000
# entries in 2,000 folders, or on the archive given.
#
#   bench/window-bench.sh BUILD_DIR [ARCHIVE]
#
# BUILD_DIR holds bench/window-bench/window-bench (configure with
# -DTARNWELL_BUILD_BENCH=ON). ZIP_ENTRIES makes a smaller input for a quick
# run; WORK is where it is made (default: a new folder in $TMPDIR).
#
# Goals: Extract All through the window within 1.1 times the session's own
# extraction; a drag-out of the last entry within 1.5 times bsdtar -xOf.
# Exits 1 when a goal is missed or a run failed.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [ARCHIVE]" >&2
  exit 2
fi
ours="$1/bench/window-bench/window-bench"
if [ ! -x "$ours" ]; then
  echo "No $ours: configure with -DTARNWELL_BUILD_BENCH=ON and build window-bench first." >&2
  exit 1
fi
if locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
  export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
else
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
fi
export TZ=${TZ:-:/etc/localtime}
export QT_QPA_PLATFORM=offscreen

archive=${2:-}
made_work=0
if [ -z "$archive" ]; then
  if [ -z "${WORK:-}" ]; then
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/window-bench-XXXXXX")
    made_work=1
  fi
  mkdir -p "$WORK"
  trap '[ $made_work -eq 1 ] && rm -rf "$WORK"' EXIT
  entries=${ZIP_ENTRIES:-200000}
  archive="$WORK/window-$entries.zip"
  if [ ! -f "$archive" ]; then
    echo "Making $archive ($entries entries in $((entries / 100)) folders)…"
    python3 - "$archive" "$entries" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(count):
        z.writestr(f"project/dir{i // 100:04d}/file{i:06d}.txt", f"line {i}\n" * 4)
PY
  fi
fi

exec "$ours" "$archive"
