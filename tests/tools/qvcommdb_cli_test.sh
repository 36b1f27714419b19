#!/usr/bin/env bash
# qvcommdb, every command against a real store, as a table of command lines with the exit status
# and the output each must give:
#   qvcommdb_cli_test.sh TOOL WORK_DIR [RUNNER]   (RUNNER: e.g. wine, for the Windows tool)
set -euo pipefail
tool=$1 work=$2 runner=${3:-}
rm -rf "$work" && mkdir -p "$work/home/Quorvex"
fail() { echo "FAILED: $*" >&2; exit 1; }
native() { if [ -n "$runner" ]; then winepath -w "$1"; else echo "$1"; fi; }
store=$(native "$work/s.xml")
QV_SYSTEM_DIR=$(native "$work/home")
export QV_SYSTEM_DIR

# status | expected output (an extended regular expression, the whole output) | arguments...
cases=(
  '0||--store|S|set|Settings/Display|Title|Front desk'
  '0||--store|S|set|Settings/Display|Width|--dword|4294967295'
  '0||--store|S|set|Settings/Display|Key|--binary|AP8Q'
  '0|Settings/|--store|S|list'
  '0|Key = "AP8Q"\nTitle = "Front desk"\nWidth = "-1"|--store|S|list|Settings/Display'
  '0|Front desk|--store|S|get|Settings/Display|Title'
  '1||--store|S|get|Settings/Display|Nope'
  '1||--store|S|list|No/Such/Node'
  '1||--store|S|get|a\b|x'
  '0||--store|S|export|Settings|E'
  '0||--store|S|delete|Settings/Display|Key'
  '1||--store|S|delete|Settings/Display|Key'
  '0||--store|S|delete|Settings/Display'
  '1||--store|S|delete|Settings/Display'
  '0|QVCDB:QVCommDB\n  Settings|--store|S|dump'
  '0||--store|S|import|E'
  '0|QVCDB:QVCommDB\n  Settings\n    Display\n      Key = "AP8Q"\n      Title = "Front desk"\n      Width = "-1"|--store|S|dump'
  '1||--store|S|import|NOFILE'
  '0||set|Default|v|1'
  '0|v = "1"|list|Default'
  '2||--store|S|set|A|B|--dword|12x'
  '2||--store|S|set|A|B|--binary|A='
  '2||--store|S|frobnicate'
  '2||--bogus|list'
  '2||get|OnlyOne'
  '2||'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$entry"
  want_status=${fields[0]} want_out=${fields[1]}
  args=()
  for a in "${fields[@]:2}"; do
    case "$a" in
      S) args+=("$store") ;;
      E) args+=("$(native "$work/export.xml")") ;;
      NOFILE) args+=("$(native "$work/none.xml")") ;;
      *) args+=("$a") ;;
    esac
  done
  status=0
  out=$($runner "$tool" "${args[@]}" 2>"$work/err" | tr -d '\r') || status=$?
  [ "$status" = "$want_status" ] || fail "qvcommdb ${fields[*]:2}: status $status, not $want_status: $(cat "$work/err")"
  if [ -n "$want_out" ]; then
    [ "$out" = "$(printf '%b' "$want_out")" ] || fail "qvcommdb ${fields[*]:2}: printed [$out]"
  fi
  if [ "$want_status" != 0 ] && [ ! -s "$work/err" ]; then fail "qvcommdb ${fields[*]:2}: no reason given"; fi
done
grep -q '<Display Key="AP8Q" Title="Front desk" Width="-1"/>' "$work/export.xml" || fail "the export: $(cat "$work/export.xml")"
grep -q '<Default v="1"/>' "$work/home/Quorvex/QVCommDB.xml" || fail "the default store was not used"

# watch: the changes another process saves, as they happen; another subtree's are not shown.
$runner "$tool" --store "$store" watch Settings >"$work/watch" 2>&1 &
watcher=$!
for _ in $(seq 1 100); do grep -q '^watching' "$work/watch" && break; sleep 0.1; done
$runner "$tool" --store "$store" set Settings/Display Title Lobby
$runner "$tool" --store "$store" set Elsewhere x 1
$runner "$tool" --store "$store" delete Settings/Display Key
for _ in $(seq 1 100); do grep -q '^- Settings/Display/Key' "$work/watch" && break; sleep 0.1; done
kill -INT "$watcher" 2>/dev/null || true
for _ in $(seq 1 30); do kill -0 "$watcher" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$watcher" 2>/dev/null || true  # a runner that does not pass the interruption on
wait "$watcher" 2>/dev/null || true
tr -d '\r' <"$work/watch" >"$work/watch.txt"
grep -qx '~ Settings/Display/Title = "Lobby"' "$work/watch.txt" || fail "watch: $(cat "$work/watch.txt")"
grep -qx -- '- Settings/Display/Key' "$work/watch.txt" || fail "watch: $(cat "$work/watch.txt")"
if grep -q Elsewhere "$work/watch.txt"; then fail "watch showed another subtree"; fi
echo "qvcommdb: all commands passed"
