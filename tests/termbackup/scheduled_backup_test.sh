#!/usr/bin/env bash
# termbackup-cli as a timer or cron job runs it, against terminal-sim:
#   scheduled_backup_test.sh BIN_DIR SOURCE_DIR WORK_DIR
# --quiet, the password from a file and from the environment, owner-only backup files, --keep,
# and the systemd units of docs/systemd (verified with the tool's path put in).
set -euo pipefail
bin=$1 src=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

"$bin/terminal-sim" --tcp 127.0.0.1:0 --users 4 --seed 3 --password 4321 >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do grep -q '^tcp ' "$work/sim.out" && break; sleep 0.05; done
tcp=$(sed -n 's/^tcp //p' "$work/sim.out")
[ -n "$tcp" ] || fail "terminal-sim did not start"
cli=("$bin/termbackup-cli" --tcp "$tcp")

# The password from a file (its first line, blanks around it dropped); --quiet says nothing.
printf ' 4321 \nsecond line\n' >"$work/password"
umask 022
"${cli[@]}" --password-file "$work/password" --quiet backup-users "$work/users.dat" >"$work/out" 2>"$work/err"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "--quiet printed: $(cat "$work/out" "$work/err")"
# Readable by the owner only, whatever the umask the job was started with.
[ "$(stat -c %a "$work/users.dat")" = 600 ] || fail "the backup file is $(stat -c %a "$work/users.dat")"
grep -q '^\[' "$work/users.dat" || fail "no users were written"

# The password from the environment; a wrong one fails, and --quiet then shows the status lines
# and the reason on standard error.
QV_TERMINAL_PASSWORD=4321 "${cli[@]}" info >"$work/out" || fail "the password from the environment was not used"
grep -q '^Device Connected\.$' "$work/out" || fail "no connection: $(cat "$work/out")"
status=0
QV_TERMINAL_PASSWORD=1 "${cli[@]}" --quiet backup-data "$work/data.dat" >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "a wrong password gave $status"
[ ! -s "$work/out" ] || fail "--quiet printed on standard output when it failed"
grep -q '^! ConnectDevice ErrorNo.=-205$' "$work/err" || fail "no status lines on failure: $(cat "$work/err")"
grep -q 'the connection password was refused' "$work/err" || fail "no reason on failure: $(cat "$work/err")"
[ ! -e "$work/data.dat" ] || fail "a failed backup left a file"

# --keep: the backup goes to a dated name; the oldest generations go until N are left, and
# other files beside them stay.
touch "$work/users-20200101-000000.dat" "$work/users-20200102-000000.dat" "$work/users-notes.dat"
"${cli[@]}" --password-file "$work/password" --quiet --keep 2 backup-users "$work/users.dat"
mapfile -t kept < <(cd "$work" && ls users-2*.dat)
[ "${#kept[@]}" = 2 ] || fail "--keep 2 left ${kept[*]}"
[ "${kept[0]}" = users-20200102-000000.dat ] || fail "not the oldest was removed: ${kept[*]}"
[[ "${kept[1]}" =~ ^users-[0-9]{8}-[0-9]{6}\.dat$ ]] || fail "no dated name: ${kept[1]}"
[ -s "$work/${kept[1]}" ] || fail "the dated backup is empty"
[ -e "$work/users-notes.dat" ] && [ -e "$work/users.dat" ] || fail "--keep removed a file that is no generation"
status=0; "${cli[@]}" --keep 2 restore-users "$work/users.dat" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "--keep with a restore gave $status"
status=0; "${cli[@]}" --password 4321 --password-file "$work/password" info >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "two passwords gave $status"

# The documentation's units, with this build's tool in their command lines.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  for unit in termbackup-nightly.service termbackup-nightly.timer; do
    sed "s|/usr/bin/termbackup-cli|$bin/termbackup-cli|" "$src/docs/systemd/$unit" >"$work/units/$unit"
  done
  systemd-analyze verify "$work/units/termbackup-nightly.service" "$work/units/termbackup-nightly.timer" ||
    fail "the systemd units do not verify"
fi
echo "scheduled backups: all cases passed"
