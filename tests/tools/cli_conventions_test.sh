#!/usr/bin/env bash
# Every command-line tool as a script meets it: --help on standard output with status 0,
# --version, and a wrong command line named on standard error after the tool's name with
# status 2 (netcheck-probe, netcheck's helper, answers "did not open", 1).
# Usage: cli_conventions_test.sh BIN_DIR VERSION
set -uo pipefail
bin=$1
version=$2
failed=0
check() {  # check WHAT EXPECTED_STATUS STDOUT_PATTERN STDERR_PATTERN -- COMMAND...
  local what=$1 want=$2 out_pattern=$3 err_pattern=$4
  shift 5
  local out err status
  out=$("$@" 2>/tmp/qv-cli-err.$$) && status=0 || status=$?
  err=$(cat /tmp/qv-cli-err.$$)
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$out_pattern" <<<"$out" || ! grep -qE -- "$err_pattern" <<<"$err"; then
    echo "FAILED: $what (status $status, wanted $want)"; echo "  stdout: $out" | head -3; echo "  stderr: $err" | head -3
    failed=1
  fi
}
for tool in termbackup-cli netcheck-cli netcheck-probe qvcomm-register qvcommdb-dump qvcommdb terminal-sim; do
  check "$tool --help" 0 "^usage: $tool" "^$" -- "$bin/$tool" --help
  check "$tool --version" 0 "^$tool $version\$" "^$" -- "$bin/$tool" --version
  bad=2
  [ "$tool" = netcheck-probe ] && bad=1
  check "$tool --bogus" "$bad" "^$" "^$tool: (unknown option --bogus|one database)" -- "$bin/$tool" --bogus x
done
check "termbackup-cli --password abc" 2 "^$" "^termbackup-cli: --password takes a number" -- \
  "$bin/termbackup-cli" --tcp 127.0.0.1:1 --password abc info
check "termbackup-cli without an operation" 2 "^$" "^termbackup-cli: no operation" -- "$bin/termbackup-cli" --tcp 127.0.0.1:1
check "termbackup-cli and an unreachable terminal" 1 "ConnectDevice ErrorNo.=-201" \
  "^termbackup-cli: -201 \(the terminal could not be reached\)" -- "$bin/termbackup-cli" --tcp 127.0.0.1:1 info
check "netcheck-cli without a command" 2 "^$" "^netcheck-cli: no command" -- "$bin/netcheck-cli"
rm -f /tmp/qv-cli-err.$$
[ "$failed" -eq 0 ] && echo "all tools follow the conventions"
exit "$failed"
