# Shared pieces of the bench scripts; source it after `set -uo pipefail`:
#   . "$(dirname "$0")/bench-lib.sh"

# bench_program PATH "$@" : the script's one argument is BUILD_DIR; sets
# program to BUILD_DIR/PATH, or ends the script when there is none.
bench_program() {
  local path=$1
  shift
  if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
  fi
  program="$1/$path"
  if [ ! -x "$program" ]; then
    echo "No $program: configure with -DTARNWELL_BUILD_BENCH=ON and build it first." >&2
    exit 1
  fi
}

# bench_ours "$@" : sets ours to BUILD_DIR's session-bench.
bench_ours() {
  bench_program bench/session-bench/session-bench "$@"
  ours=$program
}

# bench_need TOOL… : ends the script when one of them is not on PATH.
bench_need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool is needed." >&2
      exit 1
    fi
  done
}

have() { command -v "$1" >/dev/null 2>&1; }

# bench_locale : the tools' locale, English and UTF-8, as the application
# runs them. Without TZ, glibc looks at /etc/localtime again for every date
# it converts (one stat per ZIP entry, for every program alike); a fixed TZ
# makes it read the zone once.
bench_locale() {
  if locale -a 2>/dev/null | grep -qix 'en_US.utf-\?8'; then
    export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
  else
    export LANG=C.UTF-8 LC_ALL=C.UTF-8
  fi
  export TZ=${TZ:-:/etc/localtime}
}

# bench_work PREFIX : WORK (a new folder in $TMPDIR named after PREFIX when
# the caller gave none); at the end $WORK/out goes, and WORK too when it was
# made here.
bench_work() {
  made_work=0
  if [ -z "${WORK:-}" ]; then
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX") || exit 1
    made_work=1
  fi
  mkdir -p "$WORK"
  trap bench_cleanup EXIT
}
bench_cleanup() {
  rm -rf "$WORK/out"
  if [ "$made_work" -eq 1 ]; then rm -rf "$WORK"; fi
}

# fresh : an empty $WORK/out.
fresh() { rm -rf "$WORK/out"; mkdir -p "$WORK/out"; }

# bench_run NAME REPORT COMMAND… : the wall time of one run after fresh,
# appended to the file $WORK/NAME.times; the command's output goes to REPORT.
# A failed run sets status to 1 and adds no time.
bench_run() {
  local name=$1 report=$2 start end
  shift 2
  fresh
  sync
  start=$(date +%s.%N)
  if ! "$@" >"$report" 2>"$WORK/err"; then
    echo "failed: $* ($(head -c 300 "$WORK/err"))" >&2
    status=1
    return
  fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l >>"$WORK/$name.times"
}

# median NAME : the median of $WORK/NAME.times, nan when there is none.
median() { sort -g "$WORK/$1.times" 2>/dev/null | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ratio A B : A ÷ B to three places, nan when either is nan.
ratio() { if [ "$1" = nan ] || [ "$2" = nan ]; then echo nan; else echo "scale=3; $1 / $2" | bc -l; fi; }

# tree_manifest FOLDER [NAMED] : one line per path below FOLDER, sorted:
# path, type, mode, mtime (to the nanosecond), link target, and the size of
# a file. Given NAMED (a file of the paths an archive names, one a line),
# a folder not in it has no mtime: the archive gives it none, so it carries
# the moment it was made.
tree_manifest() {
  (cd "$1" && find . -mindepth 1 -printf '%P\t%y\t%#m\t%T@\t%l\t%s\n') |
    awk -F'\t' -v named="${2:-}" 'BEGIN {
        OFS = "\t"
        if (named != "") while ((getline line < named) > 0) { sub(/^\.\//, "", line); sub(/\/$/, "", line); has[line] = 1 }
      }
      { if ($2 != "f") $6 = ""; if (named != "" && $2 == "d" && !($1 in has)) $4 = "-"; print }' |
    LC_ALL=C sort
}

# same_tree OURS THEIRS [ARCHIVE] : whether the two trees unpacked from
# ARCHIVE hold the same paths with the same types, modes, mtimes, link
# targets and contents (the mtimes of folders ARCHIVE does not name are not
# compared). Prints "identical (N paths)" or what differs (a count, then the
# first lines of the difference); returns 1 when they differ.
same_tree() {
  local ours=$1 theirs=$2 archive=${3:-} a b n named="" content
  a=$(mktemp "$WORK/manifest-XXXXXX")
  b=$(mktemp "$WORK/manifest-XXXXXX")
  if [ -n "$archive" ]; then
    named=$(mktemp "$WORK/named-XXXXXX")
    bsdtar -tf "$archive" >"$named"
  fi
  tree_manifest "$ours" "$named" >"$a"
  tree_manifest "$theirs" "$named" >"$b"
  n=$(wc -l <"$a")
  if ! cmp -s "$a" "$b"; then
    echo "DIFFERENT: $(diff "$a" "$b" | grep -c '^[<>]') manifest lines differ"
    echo "  (< ours, > bsdtar's: path, type, mode, mtime, link target, size)"
    diff "$a" "$b" | grep '^[<>]' | head -n 8 | sed 's/^/    /'
    rm -f "$a" "$b" "$named"
    return 1
  fi
  rm -f "$a" "$b" "$named"
  # Same names and sizes: the bytes of every file, links compared as links.
  if ! content=$(diff -rq --no-dereference "$ours" "$theirs" 2>&1); then
    echo "DIFFERENT contents of $(echo "$content" | wc -l) files"
    echo "$content" | head -n 5 | sed 's/^/    /'
    return 1
  fi
  echo "identical ($n paths)"
}
