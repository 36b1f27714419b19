#!/usr/bin/env bash
# Installs the Debian packages a job needs, by group. Idempotent: packages already present are
# not fetched again, and nothing runs when all are there.
#   demo   the compiler and build tools: enough for the two libraries and the demonstration
#   build  + what the two programs and the benchmarks are built with (Qt, the Firebird and
#          Samba client libraries, expat, SQLite, and pugixml for the benchmarks' comparison)
#   test   + the tests: GoogleTest, clang for the fuzzers, the 32-bit Windows cross compiler,
#          Wine, Xvfb and NSIS, and the servers the tests start instances of their own from
#          (a Firebird server and Samba; see the README for what their packages leave running)
#   package + what the Debian package is made and checked with (dpkg-dev, lintian, help2man)
# Without an argument: every group.
set -euo pipefail

group=${1:-all}
demo=(build-essential cmake ninja-build pkg-config)
build=(qt6-base-dev qt6-translations-l10n libgl-dev libsmbclient-dev firebird-dev libexpat1-dev libsqlite3-dev
       libpugixml-dev)
test=(
  googletest libgtest-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core iputils-ping iproute2
  firebird3.0-server firebird3.0-utils samba
  g++-mingw-w64-i686 mingw-w64-tools
  wine wine32:i386 wine64
  xvfb xauth fonts-wine netpbm nsis icoutils
  systemd
)
package=(dpkg-dev fakeroot lintian help2man file)
case "$group" in
  demo) packages=("${demo[@]}") ;;
  build) packages=("${demo[@]}" "${build[@]}") ;;
  test) packages=("${demo[@]}" "${build[@]}" "${test[@]}") ;;
  all) packages=("${demo[@]}" "${build[@]}" "${test[@]}" "${package[@]}") ;;
  *) echo "install-deps.sh: unknown group '$group' (demo, build, test or all)" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -qx firebird3.0-server; then
  # The database server's SYSDBA password, which the check's probes use, before it is installed.
  echo 'firebird3.0-server shared/firebird/sysdba_password/first_install password gulpatern' |
    as_root debconf-set-selections
fi
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
