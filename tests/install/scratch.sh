# Sourced by the install tests: a scratch directory removed at exit, with
# the one background program a test may start (its PID in background_pid)
# ended first, and fail, which says why and ends the test.
scratch=$(mktemp -d)
background_pid=
end_scratch() {
  if [ -n "$background_pid" ]; then kill "$background_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap end_scratch EXIT
fail() {
  echo "$*"
  exit 1
}
