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
