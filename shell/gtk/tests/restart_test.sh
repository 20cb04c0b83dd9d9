#!/usr/bin/env bash
# A running app asks for a restart: the first process ends with 0 and its windows gone, and the second one
# starts with the same arguments (it records itself in the same file, then quits).
set -euo pipefail
binary=$1
log="$WITH_DISPLAY_RUN/restarts"
"$binary" --restart-child "$log" &
first=$!
set +e; wait $first; code=$?; set -e
[ $code -eq 0 ] || { echo "FAIL: the first process exited $code"; exit 1; }
i=0
until [ "$(grep -c started "$log" 2>/dev/null)" = 2 ]; do
  i=$((i + 1)); [ $i -gt 200 ] && { echo "FAIL: no second start ($(cat "$log"))"; exit 1; }
  sleep 0.1
done
# The restarted process quits by itself; wait (bounded) until no window of either is left.
i=0
until ! xwininfo -root -tree | grep -q '"Ulvo"'; do
  i=$((i + 1)); [ $i -gt 200 ] && { echo "FAIL: a window stayed"; exit 1; }
  sleep 0.1
done
echo "ok: restarted once with the same arguments"
