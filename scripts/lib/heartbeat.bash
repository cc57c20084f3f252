# Sourced by the scripts whose steps run for minutes with their output in a log: a line every
# KV_HEARTBEAT_SECONDS (default 30) naming the step and its time so far, so that a terminal or a
# CI log is never silent for long.
#
#   heartbeat_start NAME    before the step
#   heartbeat_stop          after it (and on exit: the script's EXIT trap calls it too)

heartbeat_pid=""
heartbeat_start() {
  heartbeat_stop
  local name=$1 began parent=$$
  began=$(date +%s)
  (
    # Ends with the script should that be killed before it stops this; sleep's output is not
    # the terminal's, so that no pipe stays open behind it.
    while sleep "${KV_HEARTBEAT_SECONDS:-30}" </dev/null >/dev/null 2>&1 && kill -0 "$parent" 2>/dev/null; do
      local took=$(($(date +%s) - began))
      printf '     %-20s %8s  running\n' "$name" "$(printf '%dm%02ds' $((took / 60)) $((took % 60)))"
    done
  ) &
  heartbeat_pid=$!
}
heartbeat_stop() {
  if [ -n "$heartbeat_pid" ]; then
    kill "$heartbeat_pid" 2>/dev/null || true
    wait "$heartbeat_pid" 2>/dev/null || true
    heartbeat_pid=""
  fi
}
trap heartbeat_stop EXIT
