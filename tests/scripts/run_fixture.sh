# Shared by the scripts/run tests: a copy of the run script in a tree of its own
# whose build steps do nothing and whose stand-in is the real one.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# make_run_tree ROOT SOURCE_DIR DEVSERVER_BINARY
make_run_tree() {
  local root=$1 source_dir=$2 devserver=$3
  mkdir -p "$root/scripts" "$root/build/devserver" "$root/build/bin" "$root/fakebin"
  cp "$source_dir/scripts/run" "$root/scripts/run"
  printf '#!/usr/bin/env bash\n' >"$root/scripts/bootstrap"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$root/fakebin/cmake"
  chmod +x "$root/fakebin/cmake"
  ln -s "$devserver" "$root/build/devserver/kavrion-devserver"
}
