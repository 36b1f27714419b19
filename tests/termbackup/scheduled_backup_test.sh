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

# A site of several terminals: a second simulator, one on a port where nothing answers. Each
# terminal's backups go into its own directory; the summary names each; one failure fails the run.
"$bin/terminal-sim" --tcp 127.0.0.1:0 --users 2 --seed 5 >"$work/sim2.out" 2>&1 &
sim2=$!
trap 'kill $sim $sim2 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do grep -q '^tcp ' "$work/sim2.out" && break; sleep 0.05; done
tcp2=$(sed -n 's/^tcp //p' "$work/sim2.out")
mkdir -p "$work/site/gate" "$work/site/store" "$work/site/gone"
cat >"$work/site.ini" <<SITE
[Giriş kapısı]
connection = tcp:$tcp
password-file = $work/password
directory = $work/site/gate

[Depo]
connection = tcp:$tcp2
directory = $work/site/store

[Kapalı]
connection = tcp:127.0.0.1:1
directory = $work/site/gone
SITE
status=0
"$bin/termbackup-cli" --site "$work/site.ini" --keep 3 >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "a site with a dead terminal gave $status"
grep -qx 'Giriş kapısı: 4 users, [0-9]* templates, [0-9]* bytes of data' "$work/out" || fail "no summary of the gate: $(cat "$work/out")"
grep -qx 'Depo: 2 users, [0-9]* templates, [0-9]* bytes of data' "$work/out" || fail "no summary of the store: $(cat "$work/out")"
grep -qx 'Kapalı: failed: -201 (the terminal could not be reached)' "$work/out" || fail "no failure in the summary: $(cat "$work/out")"
grep -q '^\[Depo\] Backup Users OK: 2 users' "$work/out" || fail "no status lines after the terminal's name"
for dir in gate store; do
  ls "$work/site/$dir"/users-2*.dat "$work/site/$dir"/data-2*.dbin >/dev/null || fail "no dated backups in $dir"
  [ "$(stat -c %a "$work/site/$dir"/users-2*.dat)" = 600 ] || fail "the site's backups are readable by others"
done
[ -z "$(ls "$work/site/gone")" ] || fail "a failed terminal left files"
# Quiet: nothing when all went well; when one fails, its lines and the summary on standard error.
sed -i '/^\[Kapalı\]/,$d' "$work/site.ini"
"$bin/termbackup-cli" --site "$work/site.ini" --quiet >"$work/out" 2>"$work/err" || fail "a good site failed: $(cat "$work/err")"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "--quiet printed for a good site"
printf '[Kapalı]\nconnection = tcp:127.0.0.1:1\ndirectory = %s\n' "$work/site/gone" >>"$work/site.ini"
status=0; "$bin/termbackup-cli" --site "$work/site.ini" --quiet >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] && [ ! -s "$work/out" ] || fail "a quiet failed site gave $status with $(cat "$work/out")"
grep -q '^\[Kapalı\] ! ConnectDevice ErrorNo.=-201$' "$work/err" || fail "no lines of the failed terminal: $(cat "$work/err")"
if grep -q '^\[Depo\]' "$work/err"; then fail "a good terminal's lines were shown"; fi
grep -qx 'Kapalı: failed: -201 (the terminal could not be reached)' "$work/err" || fail "no summary on failure"
# A site file with a section that cannot be used runs nothing.
printf '[Broken]\ndirectory = /tmp\n' >"$work/bad.ini"
status=0; "$bin/termbackup-cli" --site "$work/bad.ini" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "a broken site file gave $status"
grep -q '\[Broken\]: connection = ' "$work/err" || fail "the broken section is not named: $(cat "$work/err")"
# The documentation's example site file is a usable one.
sed "s|/var/backups/termbackup|$work/doc-site|; s|/etc/termbackup/giris.password|$work/password|" \
  "$src/docs/systemd/site.ini" >"$work/doc-site.ini"
status=0; "$bin/termbackup-cli" --site "$work/doc-site.ini" --max-time 60 >"$work/out" 2>&1 || status=$?
[ "$(grep -c ': failed: ' "$work/out")" = 4 ] || fail "the documented site file does not read: $(cat "$work/out")"
status=0; "$bin/termbackup-cli" --site "$work/site.ini" --tcp "$tcp" info 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "--site with a terminal on the command line gave $status"

# The documentation's units, with this build's tool in their command lines.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  for unit in termbackup-nightly.service termbackup-nightly.timer termbackup-site.service termbackup-site.timer; do
    sed "s|/usr/bin/termbackup-cli|$bin/termbackup-cli|" "$src/docs/systemd/$unit" >"$work/units/$unit"
    systemd-analyze verify "$work/units/$unit" || fail "the systemd unit $unit does not verify"
  done
fi
echo "scheduled and site backups: all cases passed"
