#!/usr/bin/env bash
# Prepares a fresh 32-bit Wine prefix for running the Windows tests headless, and starts a
# persistent wine server in it. Source it: it exports WINEPREFIX, WINEARCH and WINEDEBUG.
set -euo pipefail
export WINEARCH=win32
export WINEDEBUG=-all
# Wine's menu builder would write .desktop and .menu files under the home directory whenever a
# setup makes Start-menu entries: CI must not change the machine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/qv-wine-prefix}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# The fonts a Windows user has: Wine's own Tahoma and MS Sans Serif (Debian's fonts-wine), not
# the fallback DejaVu Sans, so that screenshots and the width checks of the window tests measure
# what users see.
fonts="$WINEPREFIX/drive_c/windows/Fonts"
for f in /usr/share/wine/fonts/tahoma*.ttf /usr/share/wine/fonts/sserife*.fon /usr/share/wine/fonts/marlett.ttf; do
  if [ -f "$f" ] && [ ! -f "$fonts/$(basename "$f")" ]; then
    mkdir -p "$fonts"
    cp "$f" "$fonts/"
  fi
done
# Windows draw their own title bars: the test display has no window manager.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
# A persistent server, then one warm-up run, so that Wine's background services do not hold
# on to the output pipe of the first test.
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
