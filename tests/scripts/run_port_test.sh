#!/usr/bin/env bash
# scripts/run against a port another program holds: a message naming the port, the
# application not started, the previous stand-in log kept. Then a free port: the
# application starts. Build steps and the application are stand-ins; the back-end
# stand-in is the real one.
# Usage: run_port_test.sh SOURCE_DIR DEVSERVER_BINARY
set -uo pipefail
source_dir=$1
devserver=$2
command -v python3 >/dev/null || { echo "python3 missing: skipped"; exit 77; }
. "$(dirname "$0")/run_fixture.sh"

root=$(mktemp -d)
holder=""
cleanup() {
  [[ -n "$holder" ]] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
make_run_tree "$root" "$source_dir" "$devserver"
cat >"$root/build/bin/Kavrion" <<'APP'
#!/usr/bin/env bash
touch "$(dirname "$0")/started"
APP
chmod +x "$root/build/bin/Kavrion"
# The application is started through the launcher.
cp "$root/build/bin/Kavrion" "$root/build/bin/kavrion-launcher"

# A program that holds a free loopback port and prints it.
python3 -u -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(4)
print(s.getsockname()[1]); sys.stdout.flush()
time.sleep(3600)' >"$root/port" &
holder=$!
# Held until this script lets it go; its start may take long on a busy machine.
while [[ ! -s "$root/port" ]] && kill -0 "$holder" 2>/dev/null; do sleep 0.1; done
port=$(cat "$root/port")
[[ -n "$port" ]] || fail "no port held"
echo "KAVRION_API_BASE_URL:STRING=http://127.0.0.1:$port/" >"$root/build/CMakeCache.txt"
logs="$root/data/Kavrion/devserver"
mkdir -p "$logs"
echo "an earlier run" >"$logs/devserver.log"

export XDG_DATA_HOME="$root/data" PATH="$root/fakebin:$PATH"
status=0
bash "$root/scripts/run" >"$root/out" 2>"$root/err" || status=$?
[[ $status -ne 0 ]] || fail "the run succeeded although port $port is held"
grep -q "port $port" "$root/err" || fail "the message does not name port $port: $(cat "$root/err")"
[[ ! -e "$root/build/bin/started" ]] || fail "the application was started"
grep -q "starting against" "$root/out" && fail "the run claims the application runs"
grep -q "an earlier run" "$logs/devserver.log.1" || fail "the previous log was not kept"
grep -q "cannot listen" "$logs/devserver.log" || fail "this run's log lacks the stand-in's reason"

# Released: the stand-in comes up, the application starts, the stand-in stops after it.
kill "$holder"
wait "$holder" 2>/dev/null
holder=""
bash "$root/scripts/run" >"$root/out" 2>"$root/err" || fail "the run failed on a free port: $(cat "$root/err")"
[[ -e "$root/build/bin/started" ]] || fail "the application was not started"
grep -q "cannot listen" "$logs/devserver.log.1" || fail "the previous log was not kept"
grep -q "listening on http://127.0.0.1:$port" "$logs/devserver.log" || fail "no stand-in in this run's log"
echo "ok"
