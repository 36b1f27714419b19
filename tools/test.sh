#!/usr/bin/env bash
# Runs every test of the project from a fresh machine: installs what is needed, then the presets
# of CMakePresets.json in a loop (configure, build, test):
#   linux  the build and its tests, then the same programs against real servers of the tests'
#          own (a private Firebird instance, an smbd, a name service stand-in, a network
#          namespace for the networks of netcheck);
#   asan   the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   tsan   the test programs that start threads (label "threads") under ThreadSanitizer;
# then the 32-bit Windows build, its tests, the two windows and the setup program under Wine
# (tools/ci/windows.sh), the load-path fuzzer for a bounded time (QV_FUZZ_SECONDS) and the
# input fuzzers for a shorter one each (QV_FUZZ_TARGET_SECONDS).
# Build trees go to out/<preset>. Only the servers this script starts are stopped, on every way
# out, and nothing of the machine's configuration is changed. After the packages are installed
# it runs in a network namespace of its own (root), so that no test reaches the real network.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/out
jobs=$(nproc)

tools/ci/install-deps.sh

# Everything below runs in a network namespace of its own with only loopback up (and the test
# networks netns-tests.sh makes inside it): nothing a test sends, the listing's broadcasts and
# multicasts above all, can leave the machine, and no name is looked up outside it.
if [ "${QV_TEST_NETNS:-}" != 1 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    exec env QV_TEST_NETNS=1 unshare --net -- "$0" "$@"
  fi
  echo "tools/test.sh: the tests run in a network namespace of their own, which needs root" >&2
  exit 1
fi
ip link set lo up

step() { printf '\n===== %s =====\n' "$*"; }

# The servers this script starts and the directories it made for them, removed on every way out
# (and only those).
started_pids=()
made_dirs=()
stop_started() {
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  started_pids=()
  for dir in "${made_dirs[@]}"; do rm -rf "$dir"; done
  made_dirs=()
}
trap stop_started EXIT

# netcheck against a private Firebird server on 127.0.0.1, the system's ping and services
# database, an smbd of its own with a disk and a printer share, and networks of its own.
real_server_tests() {
  step "linux: real servers"
  local fb_dir
  fb_dir=$(mktemp -d /tmp/qv-firebird.XXXXXX)
  made_dirs+=("$fb_dir")
  started_pids+=("$(tools/ci/firebird.sh "$fb_dir")")
  started_pids+=("$(tools/ci/smbd.sh "$out/smbd" 445)")
  setsid "$out/linux/bin/nbns_responder" LOOPSRV TESTGROUP >/dev/null 2>&1 &
  started_pids+=("$!")
  QV_FIREBIRD=1 QV_SMB_BROWSE=1 QV_SMB_CONF="$out/smbd/client.conf" "$out/linux/bin/netcheck_integration_tests"
  QV_FIREBIRD=1 QV_SMB_BROWSE=1 QV_SMB_CONF="$out/smbd/client.conf" \
    "$out/linux/bin/netcheck_window_tests" --gtest_filter='*RealServers*'
  # netcheck-cli on the same servers: the report lines of the window, exit 0 when every step
  # passed. LOOPSRV is a name only the network's name service knows (no hosts-file entry, no DNS).
  QV_SMB_CONF="$out/smbd/client.conf" "$out/linux/bin/netcheck-cli" --check LOOPSRV | tee "$out/netcheck-cli.txt"
  test "$(wc -l <"$out/netcheck-cli.txt")" -eq 4
  grep -qx 'TCP/IP bağlantısı LOOPSRV bilgisayarı ile \[127.0.0.1\] IP adresinden sağlandı' "$out/netcheck-cli.txt"
  grep -qx 'Smart.gdb ile bağlantı sağlandı' "$out/netcheck-cli.txt"
  # The same as a monitoring check: one status line with its performance data, status 0; a
  # computer that does not answer is CRITICAL (2).
  QV_SMB_CONF="$out/smbd/client.conf" "$out/linux/bin/netcheck-cli" --check LOOPSRV --monitoring | tee "$out/netcheck-monitoring.txt"
  grep -Eqx 'NETCHECK OK - LOOPSRV \[127\.0\.0\.1\] answers, the database port is named, Dershane\.gdb opens, Smart\.gdb opens \| ping=[0-9.]+ms;;;0 dershane_open=[0-9.]+s;;;0 smart_open=[0-9.]+s;;;0' \
    "$out/netcheck-monitoring.txt"
  status=0
  QV_SMB_CONF="$out/smbd/client.conf" "$out/linux/bin/netcheck-cli" --check 192.0.2.1 --monitoring >"$out/netcheck-monitoring.txt" || status=$?
  test "$status" -eq 2
  grep -q "^NETCHECK CRITICAL - 192.0.2.1 does not answer a ping" "$out/netcheck-monitoring.txt"
  QV_SMB_CONF="$out/smbd/client.conf" "$out/linux/bin/netcheck-cli" --list | tee "$out/netcheck-cli-list.txt"
  grep -qx '\\\\LOOPSRV' "$out/netcheck-cli-list.txt"
  # A network where nothing answers: an empty list, and a word of it on standard error.
  unshare --net -- sh -c "ip link set lo up; QV_SMB_CONF=/dev/null '$out/linux/bin/netcheck-cli' --list" \
    >"$out/netcheck-cli-empty.txt" 2>"$out/netcheck-cli-empty.err"
  test ! -s "$out/netcheck-cli-empty.txt"
  grep -qx 'netcheck-cli: no computer of the network answered' "$out/netcheck-cli-empty.err"
  # netcheck on networks of their own in a network namespace: a stock client configuration on a
  # browsing network, and a network without browsing found through WS-Discovery.
  tools/ci/netns-tests.sh "$out/linux/bin" "$out/netns"
  stop_started
  # The windows' screenshots, made from the build just tested.
  mkdir -p "$out/screenshots"
  QV_SCREENSHOT_DIR="$out/screenshots" "$out/linux/bin/termbackup_window_tests" --gtest_filter='*Screenshot*' >/dev/null
  QV_SCREENSHOT_DIR="$out/screenshots" "$out/linux/bin/netcheck_window_tests" --gtest_filter='*Screenshot*' >/dev/null
}

for preset in linux asan tsan; do
  step "$preset: build and tests"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = linux ]; then real_server_tests; fi
done

step "The main job: tools/demo.sh"
QV_OUT="$out" tools/demo.sh >"$out/demo.txt"
grep -q '^QVComm system demonstration$' "$out/demo.txt"
test "$(grep -c ': object created$' "$out/demo.txt")" -eq 3
demo_home=$(sed -n 's/^The store lives in a temporary directory for this run: //p' "$out/demo.txt")
test -n "$demo_home" && test ! -e "$demo_home"

step "Installed library and headers, used by a client of their own"
rm -rf "$out/prefix"
cmake --install "$out/linux" --prefix "$out/prefix" >/dev/null
test -f "$out/prefix/lib/libQVCommDB.so"
c++ -std=c++17 -Wall -Wextra -Werror -I"$out/prefix/include" tests/install/client.cpp \
  -L"$out/prefix/lib" -lQVCommDB -Wl,-rpath,"$out/prefix/lib" -o "$out/installed-client"
# A plug-in built with the installed kit alone, registered and listed with the installed tool.
cmake -S tests/install/plugin -B "$out/kit-plugin" -G Ninja -DQV_PREFIX="$out/prefix" >/dev/null
cmake --build "$out/kit-plugin" >/dev/null
kit_home=$(mktemp -d); made_dirs+=("$kit_home")
mkdir -p "$kit_home/Quorvex"
QV_SYSTEM_DIR="$kit_home" QV_TRACE_FILE="$kit_home/trace" "$out/prefix/bin/qvcomm-register" "$out/kit-plugin/libkitexample.so"
QV_SYSTEM_DIR="$kit_home" QV_TRACE_FILE="$kit_home/trace" "$out/prefix/bin/qvcomm-register" --list | tee "$kit_home/list"
grep -q "qv.example Greeter" "$kit_home/list"
rm -rf "$kit_home"
"$out/installed-client"
# The kit as a package: find_package(QVComm) with its imported targets and plug-in helper, and
# pkg-config.
cmake -S tests/install/consumer -B "$out/kit-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$out/prefix" >/dev/null
cmake --build "$out/kit-consumer" >/dev/null
kit_home=$(mktemp -d); made_dirs+=("$kit_home")
QV_SYSTEM_DIR="$kit_home" "$out/kit-consumer/consumer" "$out/kit-consumer/libconsumerplugin.so" | grep -qx 'consumer: ok'
rm -rf "$kit_home"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror tests/install/consumer/consumer.cpp \
  $(PKG_CONFIG_PATH="$out/prefix/lib/pkgconfig" pkg-config --cflags --libs qvcomm) \
  -Wl,-rpath,"$out/prefix/lib" -o "$out/pkg-config-consumer"
kit_home=$(mktemp -d); made_dirs+=("$kit_home")
QV_SYSTEM_DIR="$kit_home" "$out/pkg-config-consumer" "$out/kit-consumer/libconsumerplugin.so" | grep -qx 'consumer: ok'
rm -rf "$kit_home"
# The database client of docs/using-the-database.md, as the installed documentation shows it,
# built with pkg-config qvcommdb, on a store of its own and on the default store.
test -f "$out/prefix/share/doc/qvsystem-dev/examples/database_client.cpp"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror "$out/prefix/share/doc/qvsystem-dev/examples/database_client.cpp" \
  $(PKG_CONFIG_PATH="$out/prefix/lib/pkgconfig" pkg-config --cflags --libs qvcommdb) \
  -Wl,-rpath,"$out/prefix/lib" -o "$out/database-client"
kit_home=$(mktemp -d); made_dirs+=("$kit_home")
"$out/database-client" "$kit_home/settings.xml" | grep -qx 'Title = Front desk, Width = 1024'
grep -q '<Display Title="Front desk" Width="1024"/>' "$kit_home/settings.xml"
mkdir "$kit_home/Quorvex"
QV_SYSTEM_DIR="$kit_home" "$out/database-client" | grep -qx 'Title = Front desk, Width = 1024'
test -f "$kit_home/Quorvex/QVCommDB.xml"
rm -rf "$kit_home"

step "Debian packages: built, checked with lintian, unpacked into a clean directory and run"
cmake --preset package >/dev/null
cmake --build --preset package -j "$jobs"
rm -f "$out"/package/*.deb
(cd "$out/package" && cpack -G DEB >/dev/null)
lintian --fail-on error "$out"/package/*.deb 2>&1 | { grep -v "^running with root privileges" || true; }
deb_root=$(mktemp -d); made_dirs+=("$deb_root")
# Only the run-time package: the libraries without their development links.
dpkg-deb -x "$out"/package/qvsystem_*.deb "$deb_root"
libdir=$(dirname "$(find "$deb_root/usr/lib" -name 'libQVComm.so.1' | head -n 1)")
test ! -e "$libdir/libQVCommDB.so"
test -x "$deb_root/usr/libexec/qvsystem/netcheck-probe"
zcat "$deb_root/usr/share/man/man1/termbackup-cli.1.gz" | grep -q 'termbackup-cli'
if objdump -p "$deb_root/usr/bin/qvcomm-register" | grep -q 'R\(UN\)\?PATH'; then
  echo "qvcomm-register carries a RUNPATH" >&2; exit 1
fi
deb_home=$(mktemp -d); made_dirs+=("$deb_home")
mkdir "$deb_home/Quorvex"
LD_LIBRARY_PATH="$libdir" QV_SYSTEM_DIR="$deb_home" "$deb_root/usr/bin/qvcomm-register" "$out/linux/bin/libqvexample.so"
LD_LIBRARY_PATH="$libdir" QV_SYSTEM_DIR="$deb_home" "$deb_root/usr/bin/qvcomm-register" --list | grep -q 'qv.example Greeter'
"$deb_root/usr/bin/termbackup-cli" --version | grep -qx 'termbackup-cli 1.0'

step "32-bit Windows build and tests under Wine"
tools/ci/windows.sh "$out"

step "Load-path fuzzer"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
corpus="$out/fuzz-corpus"
mkdir -p "$corpus"
"$out/fuzz/bin/store_load_fuzzer" -max_total_time="${QV_FUZZ_SECONDS:-60}" -max_len=4096 \
  -dict=fuzz/xml.dict -print_final_stats=1 "$corpus" fuzz/corpus 2>&1 | tail -n 12

step "Input fuzzers: what the network and the terminal send, the user and data files"
# Each for a bounded time, from its seeds (fuzz/seeds/<name>); the discovery scan with inputs of
# a few hundred KiB, where its old scan was quadratic.
for target in name_answer:4096 ws_discovery:300000 terminal_answers:65536 user_file:65536 data_file:65536; do
  name=${target%%:*}
  corpus="$out/fuzz-corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  if ! "$out/fuzz/bin/${name}_fuzzer" -max_total_time="${QV_FUZZ_TARGET_SECONDS:-10}" -max_len="${target##*:}" \
      -len_control=0 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "${seeds[@]}" >"$out/fuzz-$name.log" 2>&1; then
    tail -n 40 "$out/fuzz-$name.log"
    exit 1
  fi
  echo "$name: $(grep -E '^Done' "$out/fuzz-$name.log")"
done

step "all tests passed"
