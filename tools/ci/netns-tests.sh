#!/usr/bin/env bash
# netcheck on networks of their own: a network namespace that this script makes (nothing it
# sends leaves the machine) with one Ethernet-like interface, 10.77.0.1/24, and
#   1. a browsing network: an smbd serving SMB1 and the browse list, and a name service
#      stand-in answering broadcasts; the stock client configuration of the machine must list
#      the workgroup's computer and its share, and a check of that computer must reach it by
#      the name service's address;
#   2. a network without browsing: an smbd speaking SMB2 and later only, no name service, and a
#      WS-Discovery stand-in announcing it; the listing must find it through WS-Discovery.
# Usage: netns-tests.sh BIN_DIR WORK_DIR. Needs root (unshare, ip).
set -euo pipefail
if [ "${QV_IN_NETNS:-}" != 1 ]; then
  exec env QV_IN_NETNS=1 unshare --net "$0" "$@"
fi
bin=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pids=()
}
trap stop EXIT

ip link set lo up
ip link add qv0 type veth peer name qv1
ip addr add 10.77.0.1/24 brd + dev qv0
ip link set qv1 up
ip link set qv0 up
ip route add 224.0.0.0/4 dev qv0
for _ in $(seq 1 50); do ip -o link show qv0 | grep -q LOWER_UP && break; sleep 0.1; done
# A stock client configuration: nothing but the directories where the client keeps its caches
# (~/.smb/smb.conf stands for the machine's one), so that nothing of the machine's is written.
unset QV_SMB_CONF
export HOME="$work/home"
mkdir -p "$HOME/.smb" "$work/client"
printf '[global]\n  lock directory = %s\n  state directory = %s\n  cache directory = %s\n  private dir = %s\n' \
  "$work/client" "$work/client" "$work/client" "$work/client" > "$HOME/.smb/smb.conf"

echo "--- a browsing network, the stock client configuration"
pids+=("$("$here/smbd.sh" "$work/browsing" 445 10.77.0.1 LOOPSRV NT1)")
setsid "$bin/nbns_responder" LOOPSRV TESTGROUP 10.77.0.1 >/dev/null 2>&1 &
pids+=("$!")
"$bin/netcheck-cli" --list | tee "$work/list-browsing.txt"
grep -qx '\\\\LOOPSRV' "$work/list-browsing.txt"
grep -qx '  \\\\LOOPSRV\\ders' "$work/list-browsing.txt"
# The check reaches LOOPSRV at the name service's address; the database port is closed in here,
# so it stops there (and patches a services file of its own, not the machine's).
cp /etc/services "$work/services"
QV_SERVICES_FILE="$work/services" "$bin/netcheck-cli" --check LOOPSRV | tee "$work/check-browsing.txt" || true
grep -qx 'TCP/IP bağlantısı LOOPSRV bilgisayarı ile \[10.77.0.1\] IP adresinden sağlandı' "$work/check-browsing.txt"
stop

echo "--- a network without browsing: WS-Discovery and SMB2"
pids+=("$("$here/smbd.sh" "$work/current" 445 10.77.0.1 WSDPC SMB2_10)")
setsid "$bin/wsd_responder" 10.77.0.1 WSDPC OKUL >/dev/null 2>&1 &
pids+=("$!")
sleep 0.2
started=$(date +%s%N)
"$bin/netcheck-cli" --list | tee "$work/list-discovery.txt"
echo "listing took $(( ($(date +%s%N) - started) / 1000000 )) ms"
grep -qx '\\\\WSDPC' "$work/list-discovery.txt"
grep -qx '  \\\\WSDPC\\ders' "$work/list-discovery.txt"
echo "network namespace tests passed"
