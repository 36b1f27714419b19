#!/usr/bin/env bash
# The 32-bit Windows part of the tests, under Wine in a display of its own:
#   1. the Windows build (libraries, the four programs, the tests, the setup program),
#   2. every Windows test program (the two windows driven in their own processes, netcheck's
#      over the system's WNet functions walking a stand-in network provider, termbackup's against
#      a Linux terminal-sim over loopback TCP and over COM1),
#   3. screenshots of both windows into OUT/screenshots,
#   4. termbackup-cli.exe against the simulator over TCP and over COM1 (a pseudo-terminal mapped
#      through the prefix's HKLM\Software\Wine\Ports), reading what the Linux tool reads, through
#      the built-in client and through an installed terminal control (the tests' stand-in,
#      registered with regsvr32 under the control's class id, then removed),
#   5. the setup program: silent install, the programs and a COM client from the installed
#      place, silent uninstall leaving no file and no registration behind.
# Usage: tools/ci/windows.sh OUT (OUT/linux must hold the Linux build). It stops only what it
# started.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$1
linux_bin="$out/linux/bin"
win="$out/win32"
jobs=$(nproc)
work=$(mktemp -d)
sim_pid="" xvfb_pid=""

standin_registered=""
cleanup() {
  if [ -n "$standin_registered" ]; then wine regsvr32 /u /s "$standin_registered" >/dev/null 2>&1 || true; fi
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

started=$(date +%s)
cmake --preset win32 -B "$win" >/dev/null
cmake --build "$win" -j "$jobs"
(cd "$win" && cpack -G NSIS >/dev/null)
built=$(date +%s)

# A display of our own for the windows.
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"

export WINEPREFIX="$out/wine-prefix"
# shellcheck source=tools/ci/wine-prefix.sh
source tools/ci/wine-prefix.sh

# The terminal the Windows tools talk to: a Linux simulator on loopback TCP and a pseudo-terminal.
setsid "$linux_bin/terminal-sim" --tcp 127.0.0.1:0 --pty --users 12 --seed 4 >"$work/sim" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ "$(wc -l <"$work/sim")" -ge 2 ] && break; sleep 0.1; done
sim_tcp=$(sed -n 's/^tcp //p' "$work/sim")
sim_pty=$(sed -n 's/^pty //p' "$work/sim")
# COM1 is the simulator's pseudo-terminal, and the network is our stand-in network provider's;
# both take effect when the wine server starts.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$sim_pty" /f >/dev/null 2>&1
provider='HKLM\System\CurrentControlSet\Services\QVTestNet\NetworkProvider'
wine reg add "$provider" /v Name /d "QV Test Network" /f >/dev/null 2>&1
wine reg add "$provider" /v ProviderPath /d "$(winepath -w "$win/bin/standin/qvtestnp.dll")" /f >/dev/null 2>&1
wine reg add "$provider" /v Class /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg add 'HKLM\System\CurrentControlSet\Control\NetworkProvider\Order' /v ProviderOrder /d QVTestNet /f \
  >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

QV_TERMINAL_SIM="$sim_tcp" QV_TERMINAL_COM1=1 QV_WNET_STANDIN=1 ctest --test-dir "$win" --output-on-failure --timeout 300

# Every binary we ship carries a version block of its own (company, product, its file name) and
# nothing of a library linked into it; the two programs carry their icons.
for f in QVCommDB.dll QVComm.dll netcheck.exe netcheck-probe.exe netcheck-cli.exe termbackup.exe termbackup-cli.exe \
         qvcommdb-dump.exe qvcomm-register.exe; do
  block=$(wrestool -x --raw --type=16 "$win/bin/$f" | strings -el)
  for want in Quorvex QVSystem "$f"; do
    grep -qxF "$want" <<<"$block" || { echo "$f: no version block of ours ($want missing)"; exit 1; }
  done
  if grep -qi 'winpthread\|WinThreads' <<<"$block"; then echo "$f: the threads library's version block"; exit 1; fi
  test "$(wrestool -l --type=16 "$win/bin/$f" | wc -l)" -eq 1
done
for f in netcheck.exe termbackup.exe; do
  wrestool -l --type=14 --name=MAINICON "$win/bin/$f" | grep -q group_icon || { echo "$f: no icon"; exit 1; }
done
echo "version blocks of our own in every binary, icons in both programs"

# Screenshots of both windows, as PNG files.
mkdir -p "$out/screenshots"
shots=$(winepath -w "$out/screenshots")
LC_ALL=tr_TR.UTF-8 QV_SCREENSHOT_DIR="$shots" wine "$win/bin/netcheck_win32_window_tests.exe" --gtest_filter='*Screenshot*' >/dev/null
LC_ALL=tr_TR.UTF-8 QV_SCREENSHOT_DIR="$shots" wine "$win/bin/termbackup_win32_window_tests.exe" --gtest_filter='*Screenshot*' >/dev/null
for name in netcheck-windows termbackup-windows; do
  bmptopnm "$out/screenshots/$name.bmp" 2>/dev/null | pnmtopng >"$out/screenshots/$name.png"
  rm -f "$out/screenshots/$name.bmp"
done

# netcheck-cli.exe: the listing through the system's WNet functions (our stand-in provider), and
# a check that stops at its first step (no database server is installed in the prefix).
wine "$win/bin/netcheck-cli.exe" --list | tr -d '\r' >"$work/list"
grep -x '\\\\ALPHA' "$work/list" >/dev/null
grep -x '  \\\\ALPHA\\ders' "$work/list" >/dev/null
status=0
wine "$win/bin/netcheck-cli.exe" --check | tr -d '\r' >"$work/check" || status=$?
test "$status" -eq 1
grep '^\[error\] Interbase veya FireBird' "$work/check" >/dev/null
echo "netcheck-cli.exe: the stand-in network listed, the check stopped at its first step"

# The Windows command-line tool reads the same users and templates as the Linux one.
wine "$win/bin/termbackup-cli.exe" --tcp "$sim_tcp" backup-users "$(winepath -w "$work/windows-tcp.dat")" >"$work/log"
wine "$win/bin/termbackup-cli.exe" --serial COM1 backup-users "$(winepath -w "$work/windows-com1.dat")" >>"$work/log"
"$linux_bin/termbackup-cli" --tcp "$sim_tcp" backup-users "$work/linux.dat" >>"$work/log"
cmp "$work/linux.dat" "$work/windows-tcp.dat"
cmp "$work/linux.dat" "$work/windows-com1.dat"
test "$(grep -c '^\[Users_' "$work/linux.dat")" -eq 12
echo "termbackup-cli.exe over TCP and COM1: the same $(wc -c <"$work/linux.dat")-byte user file as the Linux tool"
# As the scheduled task of docs/scheduled-backups.md runs it: nothing printed, a dated backup.
mkdir -p "$work/scheduled"
wine "$win/bin/termbackup-cli.exe" --tcp "$sim_tcp" --quiet --keep 14 --max-time 1800 backup-users \
  "$(winepath -w "$work/scheduled/users.dat")" >"$work/scheduled.out"
test ! -s "$work/scheduled.out"
cmp "$work/linux.dat" "$work"/scheduled/users-2*.dat
echo "termbackup-cli.exe as a scheduled task: quiet, into $(basename "$work"/scheduled/users-2*.dat)"

# qvcommdb.exe: every command against a real store, watch among them.
bash tests/tools/qvcommdb_cli_test.sh "$win/bin/qvcommdb.exe" "$work/qvcommdb" wine

# The same through the terminal control a site installs: a COM class registered under the
# control's class id (our stand-in, which passes the calls of the dual interface on to the
# simulator). The tool finds it by itself and says so on its first line.
standin_registered=$(winepath -w "$win/bin/standin/qvtestcontrol.dll")
wine regsvr32 /s "$standin_registered"
wine "$win/bin/termbackup-cli.exe" --tcp "$sim_tcp" backup-users "$(winepath -w "$work/installed-tcp.dat")" |
  tr -d '\r' >"$work/log"
head -1 "$work/log" | grep -x 'Terminal control: installed (Stand-in 1.0.0.1)' >/dev/null
wine "$win/bin/termbackup-cli.exe" --control installed --serial COM1 backup-users \
  "$(winepath -w "$work/installed-com1.dat")" >/dev/null
cmp "$work/linux.dat" "$work/installed-tcp.dat"
cmp "$work/linux.dat" "$work/installed-com1.dat"
wine "$win/bin/termbackup-cli.exe" --control installed --tcp "$sim_tcp" restore-users \
  "$(winepath -w "$work/installed-tcp.dat")" | tr -d '\r' | grep '^Restore Users: 12 users, ' >/dev/null
wine "$win/bin/termbackup-cli.exe" --control installed --tcp "$sim_tcp" backup-data "$(winepath -w "$work/d.dbin")" |
  tr -d '\r' | grep '^Backup Data to File: ' >/dev/null
wine "$win/bin/termbackup-cli.exe" --control installed --tcp "$sim_tcp" restore-data "$(winepath -w "$work/d.dbin")" |
  tr -d '\r' | grep '^Restore Data from File: ' >/dev/null
# A failed call of the control ends the operation with the control's own text, exit status 1.
status=0
QV_STANDIN_FAIL=ReadAllUsers wine "$win/bin/termbackup-cli.exe" --control installed --tcp "$sim_tcp" backup-users \
  "$(winepath -w "$work/failed.dat")" >/dev/null 2>"$work/err" || status=$?
test "$status" -eq 1
tr -d '\r' <"$work/err" | grep -x 'termbackup-cli: The stand-in control failed in ReadAllUsers.' >/dev/null
test ! -e "$work/failed.dat"
wine regsvr32 /u /s "$standin_registered"
standin_registered=""
# Without it, "installed" names the class it looked for; "auto" takes the built-in client.
status=0
wine "$win/bin/termbackup-cli.exe" --control installed --tcp "$sim_tcp" info >/dev/null 2>"$work/err" || status=$?
test "$status" -eq 1
grep -F '{00853A19-BD51-419B-9269-2DABE57EB61F}' "$work/err" >/dev/null
wine "$win/bin/termbackup-cli.exe" --tcp "$sim_tcp" info | tr -d '\r' | head -1 |
  grep -x 'Terminal control: built-in (no terminal control is registered)' >/dev/null
echo "termbackup-cli.exe through an installed terminal control (COM): the same user file over TCP and COM1," \
  "users and data restored, the control's error text on a failed call"

# The setup program, installed and removed silently: the programs alone by default, the kit with
# /KIT; a program of the installation that runs stops the setup before it changes anything.
setup=$(ls "$win"/QVSystem-*-setup.exe)
installed="$WINEPREFIX/drive_c/Program Files/QVSystem"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
programs="bin/netcheck.exe bin/netcheck-probe.exe bin/termbackup.exe bin/termbackup-cli.exe bin/QVCommDB.dll bin/QVComm.dll"
kit="include/qvcomm/qvcomm.h lib/QVComm.dll.a lib/cmake/qvcomm/QVCommPlugin.cmake lib/pkgconfig/qvcomm.pc"
wine "$setup" /S  # returns when the silent installation has ended
for f in $programs; do test -f "$installed/$f"; done
for f in $kit; do
  if [ -e "$installed/$f" ]; then echo "the development kit was installed without being chosen: $f"; exit 1; fi
done
ls "$menu"/QVSystem/"KOVI Ağ Kontrol.lnk" "$menu"/QVSystem/"Tarvelek Yedekleyici.lnk" >/dev/null
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QVSystem' /v DisplayIcon | tr -d '\r' |
  grep -F 'QVSystem\bin\netcheck.exe' >/dev/null
wine "$win/bin/qvcommdb-com-client.exe" | tr -d '\r' | grep -x 'com client: ok'
wine "C:\\Program Files\\QVSystem\\bin\\termbackup-cli.exe" --tcp "$sim_tcp" info | tr -d '\r' | grep -x 'Tatal users: 12'
# A program of the installation runs: the setup says so and stops, the installation stays whole.
wine "C:\\Program Files\\QVSystem\\bin\\termbackup.exe" >/dev/null 2>&1 &
running=$!
sleep 3
status=0
wine "$setup" /S /KIT || status=$?
kill "$running" 2>/dev/null || true
wait "$running" 2>/dev/null || true
test "$status" -eq 2
for f in $programs; do test -f "$installed/$f"; done
wine "$win/bin/qvcommdb-com-client.exe" | tr -d '\r' | grep -x 'com client: ok'
# Again with the kit chosen: the earlier version is removed first, then both components come.
wine "$setup" /S /KIT
for f in $programs $kit; do test -f "$installed/$f"; done
# The uninstaller runs a copy of itself and returns at once: wait for its work to show.
wine "C:\\Program Files\\QVSystem\\Uninstall.exe" /S
for _ in $(seq 300); do [ -e "$installed" ] || break; sleep 0.1; done
if [ -e "$installed" ]; then
  echo "the uninstall left these behind:"; find "$installed"; exit 1
fi
if ls "$menu"/QVSystem* >/dev/null 2>&1; then
  echo "the Start-menu entries are still there after the uninstall"; exit 1
fi
if wine "$win/bin/qvcommdb-com-client.exe" >"$work/after" 2>&1; then
  echo "the COM server is still registered after the uninstall"; exit 1
fi
if wine reg query 'HKLM\Software\Quorvex' >/dev/null 2>&1; then
  echo "the uninstall left HKLM\Software\Quorvex behind"; exit 1
fi
echo "setup program: programs and kit installed, refused while a program runs, removed without a trace"

# A plug-in built without the CMake helper, from an installed kit's headers and example: the
# compiler alone, exports under their plain names (--kill-at), registered, listed and
# unregistered with that kit's tool.
cmake --install "$win" --prefix "$work/kit" >/dev/null
i686-w64-mingw32-g++ -std=c++20 -O2 -shared -static -I"$work/kit/include" \
  "$work/kit/share/qvcomm/example_plugin/example_plugin.cpp" -Wl,--kill-at -luuid -o "$work/handmade.dll"
wine "$work/kit/bin/qvcomm-register.exe" "$(winepath -w "$work/handmade.dll")" | tr -d '\r' | grep -q '^registered '
wine "$work/kit/bin/qvcomm-register.exe" --list | tr -d '\r' | grep -q 'qv.example Greeter'
wine "$work/kit/bin/qvcomm-register.exe" --unregister "$(winepath -w "$work/handmade.dll")" | tr -d '\r' |
  grep -q '^unregistered '
echo "a plug-in built by hand with the installed kit: registered, listed and unregistered"

finished=$(date +%s)
echo "Windows part: build $((built - started)) s, tests $((finished - built)) s"
