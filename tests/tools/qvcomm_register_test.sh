#!/usr/bin/env bash
# qvcomm-register as a user runs it, on a system directory of its own:
#   qvcomm_register_test.sh TOOL GOOD_PLUGIN NO_TERMINATE_PLUGIN UNLOADABLE_LIBRARY WORK_DIR
set -euo pipefail
tool=$1 good=$2 no_terminate=$3 unloadable=$4 work=$5
rm -rf "$work" && mkdir -p "$work/system" "$work/plugins"
export QV_SYSTEM_DIR="$work/system" QV_TRACE_FILE="$work/trace.txt"
store="$work/system/Quorvex/QVCommDB.xml"
fail() { echo "FAILED: $*" >&2; exit 1; }

# No store: --list says so and makes none.
"$tool" --list | tee "$work/out"
grep -q '^no plug-ins registered (there is no store' "$work/out" || fail "--list without a store"
[ ! -e "$store" ] || fail "--list made a store"

# A relative path is stored absolute.
cp "$good" "$work/plugins/libgood.so"
(cd "$work/plugins" && "$tool" libgood.so) | tee "$work/out"
grep -qx "registered $work/plugins/libgood.so" "$work/out" || fail "the path was not made absolute"
grep -q "PATH=\"$work/plugins/libgood.so\"" "$store" || fail "the store holds another path"

# Libraries that do not register say why.
status=0; "$tool" "$unloadable" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "an unloadable library gave $status"
grep -q 'the library does not load: .*undefined symbol: qv_routine_nobody_defines' "$work/err" || fail "no loader reason: $(cat "$work/err")"
status=0; "$tool" "$no_terminate" 2>"$work/err" || status=$?
grep -q 'exports no "Terminate"' "$work/err" || fail "no missing entry point: $(cat "$work/err")"
status=0; "$tool" "$work/plugins/nothing.so" 2>"$work/err" || status=$?
grep -q 'there is no such file' "$work/err" || fail "no missing file: $(cat "$work/err")"

# A plug-in whose library has gone is removed by its path ...
rm "$work/plugins/libgood.so"
"$tool" --list | grep -q '(the library is gone)' || fail "--list does not tell the library is gone"
"$tool" --unregister "$work/plugins/libgood.so" | tee "$work/out"
grep -q '^removed pl_00C0FFEE-0000-4000-8000-000000000000 from the store' "$work/out" || fail "not removed by path"
"$tool" --list | grep -qx 'no plug-ins registered' || fail "still listed"
# ... or by its identifier.
cp "$good" "$work/plugins/libgood.so"
"$tool" "$work/plugins/libgood.so" >/dev/null
rm "$work/plugins/libgood.so"
"$tool" --unregister '{00c0ffee-0000-4000-8000-000000000000}' | grep -q '^removed ' || fail "not removed by identifier"
status=0; "$tool" --unregister "$work/plugins/libgood.so" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "removing twice gave $status"

# The same plug-in identifier at another path is not taken for registered: the old path stays
# until --replace is asked for.
mkdir -p "$work/plugins/new"
cp "$good" "$work/plugins/libgood.so"
cp "$good" "$work/plugins/new/libgood.so"
"$tool" "$work/plugins/libgood.so" >/dev/null
status=0; "$tool" "$work/plugins/new/libgood.so" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "a second path for one identifier gave $status"
grep -q "already registered for $work/plugins/libgood.so.*--replace $work/plugins/new/libgood.so" "$work/err" ||
  fail "the second path is not explained: $(cat "$work/err")"
grep -q "PATH=\"$work/plugins/libgood.so\"" "$store" || fail "the first path was lost"
"$tool" --replace "$work/plugins/new/libgood.so" | tee "$work/out"
grep -qx "registered $work/plugins/new/libgood.so" "$work/out" || fail "--replace did not register"
grep -q "PATH=\"$work/plugins/new/libgood.so\"" "$store" || fail "--replace left another path"
grep -q 'class0' "$store" || fail "--replace lost the classes"

# A store that cannot be written is named with the system's reason, and the plug-in is not blamed.
mkdir -p "$work/blocked"
touch "$work/blocked/Quorvex"   # a file where the store's directory belongs
status=0; QV_SYSTEM_DIR="$work/blocked" "$tool" "$work/plugins/libgood.so" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "an unwritable store gave $status"
grep -q "the store $work/blocked/Quorvex/QVCommDB.xml cannot be written: " "$work/err" ||
  fail "the store is not named: $(cat "$work/err")"
if grep -q 'the plug-in refused' "$work/err"; then fail "the plug-in was blamed for the store"; fi
echo "qvcomm-register: all cases passed"
