#!/bin/bash
# Runs "tarnwell --selftest" on a fresh folder with a private home and
# settings, and passes when the run ends "0 failed", exits 0, shows every
# group in its order, finds every tool an installed machine has, and leaves
# the user's settings file byte for byte as it was.
set -u
program=${1:?usage: run-selftest.sh PATH-TO-TARNWELL}

root=$(mktemp -d "${TMPDIR:-/tmp}/tarnwell-selftest-run-XXXXXX") || exit 1
trap 'chmod -R u+rwx "$root" 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config/tarnwell" "$root/data" "$root/cache" "$root/state" "$root/tmp" "$root/run"
chmod 700 "$root/run"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/run" TMPDIR="$root/tmp"

# The user's settings: choices the run itself changes, so that a change
# written back would show.
settings="$root/config/tarnwell/com.orbelinworks.tarnwell.json"
cat > "$settings" <<'JSON'
{
    "carriedOverFromFerrivan": true,
    "memoryMode": "alwaysTemp",
    "showHiddenFiles": true,
    "verifyAfterEdit": false,
    "someoneElsesKey": "kept"
}
JSON
before=$(sha256sum < "$settings")
listing_before=$(ls -A "$root/config/tarnwell")

folder=$(mktemp -d "$root/folder-XXXXXX")
out="$root/output.txt"
"$program" --selftest "$folder" > "$out" 2> "$root/stderr.txt"
status=$?
cat "$out"
cat "$root/stderr.txt" >&2

problems=()
[ "$status" -eq 0 ] || problems+=("exit status $status, not 0")
last=$(tail -n 1 "$out")
[[ "$last" =~ ^SELFTEST\ DONE:\ [0-9]+\ passed,\ 0\ failed$ ]] || problems+=("last line is \"$last\"")
[ -z "$(tail -n 2 "$out" | head -n 1)" ] || problems+=("no empty line before the summary")
grep -q '^FAIL  ' "$out" && problems+=("FAIL lines in the output")

# Every line is one of the run's own forms.
if grep -Evq '^(TOOL|PASS|FAIL|SKIP)  |^$|^SELFTEST DONE: ' "$out"; then
  problems+=("stray lines: $(grep -Ev '^(TOOL|PASS|FAIL|SKIP)  |^$|^SELFTEST DONE: ' "$out" | head -n 3 | tr '\n' '|')")
fi

for tool in libarchive bsdtar infozip 7zz unar rar; do
  grep -q "^TOOL  $tool: available at " "$out" || problems+=("$tool is not available")
done
grep -qx 'TOOL  ditto: not available' "$out" || problems+=("ditto is not reported as not available")
grep -q '^SKIP  ' "$out" && problems+=("a group was skipped")

# The groups, in the order the run has them: a pattern that matches the
# group's check lines (and its failure line).
groups=(
  "formats|^(PASS|FAIL)  (create [a-z0-9]+ with|list [a-z0-9]+: )"
  "passwords|^(PASS|FAIL)  password "
  "edits|^(PASS|FAIL)  ((open|add|rename folder|delete|new folder|replace|drag out) [a-z0-9]+ via|edit )"
  "split rows|^(PASS|FAIL)  (open )?split [a-z0-9]+ via "
  "split parts|^(PASS|FAIL)  (7z volumes found|zip -s made parts|numbered parts of a plain file|old RAR volumes|split parts  )"
  "RAR|^(PASS|FAIL)  (Settings ▸ unrar:|rar and unrar  )"
  "whole-archive|^(PASS|FAIL)  whole-archive mode"
  "recompress|^(PASS|FAIL)  recompress"
  "hidden files|^(PASS|FAIL)  (hidden kept in|hidden files  )"
  "inner archive|^(PASS|FAIL)  (archive inside an archive|change inside an inner)"
  "unsafe paths|^(PASS|FAIL)  zip-slip"
)
previous=0
for entry in "${groups[@]}"; do
  name=${entry%%|*}
  pattern=${entry#*|}
  line=$(grep -En "$pattern" "$out" | head -n 1 | cut -d: -f1)
  if [ -z "$line" ]; then
    problems+=("the $name group printed nothing")
  elif [ "$line" -le "$previous" ]; then
    problems+=("the $name group came out of order")
  else
    previous=$line
  fi
done

after=$(sha256sum < "$settings" 2>/dev/null)
[ "$before" = "$after" ] || problems+=("the user's settings file changed")
[ "$listing_before" = "$(ls -A "$root/config/tarnwell")" ] || problems+=("files appeared beside the user's settings")

if [ ${#problems[@]} -gt 0 ]; then
  printf 'selftest_run: %s\n' "${problems[@]}" >&2
  exit 1
fi
echo "selftest_run: all groups present, 0 failed, settings untouched"
