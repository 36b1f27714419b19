#!/usr/bin/env bash
# Starts a Firebird server of the tests' own on 127.0.0.1:3050: a private instance with its own
# configuration, security database and the two databases the check probes under their names
# ("c:\ders\dershane.gdb" and "c:\ders\smart.gdb"), all in DIR. Nothing of the machine's
# configuration is read or changed but the installed programs and the security database copied
# from the package. Prints the server's process id. Needs root (the server runs as the user
# firebird). Usage: firebird.sh DIR (a new or empty directory; it is made readable by firebird).
set -euo pipefail
dir=$1
lib=/usr/lib/x86_64-linux-gnu/firebird/3.0
[ -d "$lib" ] || lib=$(dirname "$(find /usr/lib -path '*firebird/3.0/plugins/libEngine12.so' | head -n 1)")/..
if ss -ltn 2>/dev/null | grep -q ':3050 '; then
  echo "firebird.sh: port 3050 is taken by a server these tests did not start; stop it to run them" >&2
  exit 1
fi
mkdir -p "$dir"/{data,lock,tmp,intl}
cat > "$dir/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = 3050
UdfAccess = None
DatabaseAccess = Restrict $dir/data
CONF
cat > "$dir/databases.conf" <<CONF
security.db = $dir/security3.fdb
{
  RemoteAccess = false
}
c:\\ders\\dershane.gdb = $dir/data/dershane.fdb
c:\\ders\\smart.gdb = $dir/data/smart.fdb
CONF
cp "$lib/plugins.conf" "$lib/firebird.msg" "$dir/"
ln -sfn "$lib/plugins" "$dir/plugins"
# The character sets: a real copy (the server resolves its own directory from the library).
cp "$lib/intl/libfbintl.so" "$dir/intl/"
cp -L "$lib/intl/fbintl.conf" "$dir/intl/"
# SYSDBA's password as the package's installation set it.
cp /var/lib/firebird/3.0/system/security3.fdb "$dir/security3.fdb"
chown -R firebird:firebird "$dir"
export FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock FIREBIRD_TMP=$dir/tmp
setpriv --reuid=firebird --regid=firebird --init-groups /usr/sbin/firebird >"$dir/server.out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  ss -ltn 2>/dev/null | grep -q '127.0.0.1:3050 ' && break
  sleep 0.1
done
if ! ss -ltn 2>/dev/null | grep -q '127.0.0.1:3050 '; then
  echo "firebird.sh: the server did not start: $(cat "$dir/server.out")" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
for db in dershane smart; do
  echo "CREATE DATABASE '127.0.0.1:c:\\ders\\$db.gdb';" |
    isql-fb -user sysdba -password gulpatern -q >/dev/null
done
echo "$pid"
