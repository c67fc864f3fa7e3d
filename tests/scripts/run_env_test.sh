#!/usr/bin/env bash
# scripts/run with the first account in the environment: the stand-in creates it,
# and the application process sees neither variable. Build steps and the
# application are stand-ins; the back-end stand-in is the real one.
# Usage: run_env_test.sh SOURCE_DIR DEVSERVER_BINARY
set -uo pipefail
source_dir=$1
devserver=$2
command -v python3 >/dev/null || { echo "python3 missing: skipped"; exit 77; }
. "$(dirname "$0")/run_fixture.sh"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
make_run_tree "$root" "$source_dir" "$devserver"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "KAVRION_API_BASE_URL:STRING=http://127.0.0.1:$port/" >"$root/build/CMakeCache.txt"

# The application: keeps its environment as the kernel shows it and signs in with
# the first account while the stand-in runs.
cat >"$root/build/bin/kavrion-launcher" <<APP
#!/usr/bin/env bash
tr '\0' '\n' </proc/\$\$/environ >"$root/environ"
python3 - >"$root/login" <<'PY'
import json, urllib.request
body = json.dumps({"email": "ilk@kavrion.test", "password": "Ilk-Sifre1!", "device_id": "d-1",
                   "device_name": "deneme"}).encode()
request = urllib.request.Request("http://127.0.0.1:$port/api/v1/auth/login", body,
                                 {"Content-Type": "application/json"})
try:
    print(urllib.request.urlopen(request, timeout=120).status)
except Exception as error:
    print(error)
PY
APP
chmod +x "$root/build/bin/kavrion-launcher"

export XDG_DATA_HOME="$root/data" PATH="$root/fakebin:$PATH"
KAVRION_ADMIN_EMAIL=ilk@kavrion.test KAVRION_ADMIN_PASSWORD='Ilk-Sifre1!' \
  bash "$root/scripts/run" >"$root/out" 2>"$root/err" || fail "the run failed: $(cat "$root/err")"
[[ -s "$root/environ" ]] || fail "the application was not started"
grep -q '^PATH=' "$root/environ" || fail "the environment was not read"
if grep -E '^KAVRION_(DEVSERVER_)?ADMIN_(EMAIL|PASSWORD)=' "$root/environ"; then
  fail "the application's environment holds the first account"
fi
grep -q 'Ilk-Sifre1!' "$root/environ" && fail "the password is in the application's environment"
[[ "$(cat "$root/login")" == 200 ]] || fail "the first account cannot sign in: $(cat "$root/login")"
echo "ok"
