# Messages and long steps, shared by every part of ./dev.

say() { printf '[dev] %s\n' "$*" >&2; }
die() { printf '[dev] error: %s\n' "$*" >&2; exit 1; }

# Runs one long step with its output in a log; on failure names the step and the log.
# With QUIET set, a step that succeeds says nothing. $step_log names the step's log.
step() {
  local name=$1; shift
  mkdir -p "$logs"
  local slug=${name//[^A-Za-z0-9._]/-}
  local log="$logs/$(date +%Y%m%d-%H%M%S)-${slug:0:60}.log"
  step_log=$log
  [ -n "${QUIET:-}" ] || say "$name (log: $log)"
  if ! "$@" >"$log" 2>&1; then
    tail -n 25 "$log" >&2 || true
    die "step '$name' failed; full log: $log"
  fi
}

# One writer at a time for what lives under $toolchains; later callers reuse it.
with_toolchains_lock() {
  mkdir -p "$toolchains"
  (
    flock 8
    "$@"
  ) 8>"$toolchains/.lock"
}
