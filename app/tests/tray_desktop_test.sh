#!/usr/bin/env bash
# The product binary on a private display and session bus: its tray item, its menu and what closing the
# main window does with a tray host (it hides) and without one (it quits: nothing records here).
#   tray_desktop_test.sh CASE ULVO WITH_DISPLAY WATCHER
# CASE: tray | close-without-host | close-without-watcher | host-gone | no-display
set -euo pipefail
case_name=$1 ulvo=$2 with_display=$3 watcher=$4
icon_rgba=$(cd "$(dirname "$0")/.." && pwd)/icon/ulvo-32.rgba

if [ "${INSIDE_DISPLAY:-}" != 1 ]; then
  export INSIDE_DISPLAY=1
  case $case_name in
    no-display)
      set +e
      err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$ulvo" 2>&1 >/dev/null)
      code=$?
      set -e
      [ $code -eq 101 ] || { echo "FAIL: exit $code, not 101 ($err)"; exit 1; }
      grep -qx "running the application failed: cannot open a display" <<<"$err" ||
        { echo "FAIL: stderr was: $err"; exit 1; }
      echo "ok: no display gives 101 with the display text"
      exit 0 ;;
    tray|host-gone) exec "$with_display" --watcher "$watcher" "$0" "$@" ;;
    close-without-host) exec "$with_display" --watcher "$watcher" --no-host "$0" "$@" ;;
    close-without-watcher) exec "$with_display" "$0" "$@" ;;
    *) echo "unknown case $case_name"; exit 2 ;;
  esac
fi

fail() { echo "FAIL: $*"; exit 1; }
# wait_for SECONDS COMMAND...: polls every 0.1 s until the command succeeds.
wait_for() {
  local limit=$(( $1 * 10 )) i=0; shift
  until "$@" >/dev/null 2>&1; do i=$((i + 1)); [ $i -gt $limit ] && return 1; sleep 0.1; done
}

"$ulvo" >"$WITH_DISPLAY_RUN/ulvo.out" 2>&1 &
app=$!
# Ends the program by its PID: SIGTERM (a clean exit), then SIGKILL if it is still there after 10 s.
stop_app() {
  kill $app 2>/dev/null || return 0
  for i in $(seq 1 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  if kill -0 $app 2>/dev/null; then
    echo "FAIL: ulvo did not end within 10 s of SIGTERM"; kill -9 $app 2>/dev/null; wait $app 2>/dev/null; exit 1
  fi
  wait $app 2>/dev/null || true
}
trap stop_app EXIT

gone() { ! kill -0 $app 2>/dev/null; }
# expect_exit CODE WHAT: the program has ended (gone) with CODE.
expect_exit() {
  local code
  set +e; wait $app; code=$?; set -e
  trap - EXIT
  [ $code -eq "$1" ] || fail "$2 exited $code, not $1"
}

main_window() { xdotool search --onlyvisible --name '^Ulvo$' 2>/dev/null | head -n1; }
has_main() { [ -n "$(main_window)" ]; }
wait_for 30 has_main || fail "the main window did not appear"
win=$(main_window)
hexwin=$(printf '0x%x' "$win")
item="org.kde.StatusNotifierItem-$app-1"

wm_state() { xprop -id "$win" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
mapped() { xwininfo -id "$win" | grep -q 'Map State: IsViewable'; }
unmapped() { xwininfo -id "$win" | grep -q 'Map State: IsUnMapped'; }
iconic() { [ "$(wm_state)" = Iconic ]; }
normal() { [ "$(wm_state)" = Normal ]; }
active() { xprop -root _NET_ACTIVE_WINDOW | grep -qi "# $hexwin\$"; }
menu() { gdbus call --session -d "$item" -o /MenuBar -m com.canonical.dbusmenu."$@"; }
item_id() {  # the D-Bus menu id of the entry with this label
  menu GetLayout -- 0 -1 "[]" | grep -o "([0-9]*, {'label': <'$1'>" | grep -o '^([0-9]*' | tr -d '('
}
click() { menu Event "$(item_id "$1")" clicked "<int32 0>" 0 >/dev/null 2>&1 || true; }

case $case_name in
  tray)
    wait_for 10 grep -q "^registered $item " "$WATCHER_LOG" || fail "the watcher got no registration"
    props=$(gdbus call --session -d "$item" -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.GetAll \
      org.kde.StatusNotifierItem)
    for want in "'Id': <'ulvo'>" "'ItemIsMenu': <false>" "'Title': <''>" "'Status': <'Active'>" \
        "'Category': <'ApplicationStatus'>" "'Menu': <objectpath '/MenuBar'>"; do
      grep -qF "$want" <<<"$props" || fail "no $want in $props"
    done
    # IconPixmap: the window icon as ARGB (A, R, G, B per pixel).
    got=$(grep -o "'IconPixmap': <\[(32, 32, \[[^]]*\]" <<<"$props" | grep -o '0x[0-9a-f][0-9a-f]' | tr '\n' ' ')
    want=$(od -An -v -tx1 "$icon_rgba" | tr -s ' \n' '\n' | grep . |
      awk '{p[NR%4]=$1} NR%4==0 {printf "0x%s 0x%s 0x%s 0x%s ", p[0], p[1], p[2], p[3]}')
    [ "$got" = "$want" ] || fail "IconPixmap is not the converted window icon"

    layout=$(menu GetLayout -- 0 -1 "[]")
    entries=$(grep -o "<([0-9]*, {[^}]*}" <<<"$layout" | sed "s/^<([0-9]*, //")
    expected="{'label': <'Отвори Улво'>
{'label': <'Запиши среща'>
{'label': <'Спри записа'>
{'type': <'separator'>
{'label': <'Провери за обновления…'>
{'type': <'separator'>
{'label': <'Изход'>"
    [ "$(sed 's/}$//' <<<"$entries")" = "$expected" ] || fail "menu layout: $entries"
    ! grep -q "'enabled': <false>" <<<"$layout" || fail "a disabled entry: $layout"
    echo "ok: item properties, icon and menu"

    wmctrl -c Ulvo
    wait_for 10 unmapped || fail "closing did not hide main"
    gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
      "$item" | grep -q true || fail "the item left the bus"
    kill -0 $app || fail "the program ended on close"
    click "Отвори Улво"
    wait_for 10 mapped || fail "Open did not map main"
    wait_for 10 active || fail "Open did not make main active"
    echo "ok: close hides, Open shows and focuses"

    xdotool windowminimize "$win"
    wait_for 10 iconic || fail "main did not minimize"
    gdbus call --session -d "$item" -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
    wait_for 10 normal || fail "Activate did not restore main"
    echo "ok: Activate restores main"

    click "Изход"
    wait_for 10 gone || fail "Quit did not end the program"
    expect_exit 0 "Quit"
    echo "ok: Quit exits 0" ;;

  close-without-host|close-without-watcher)
    if [ "$case_name" = close-without-host ]; then
      wait_for 10 grep -q "^registered $item " "$WATCHER_LOG" || fail "the watcher got no registration"
    fi
    wmctrl -c Ulvo
    wait_for 10 gone || fail "with no tray host, closing main did not end the program"
    expect_exit 0 "with no tray host, closing main"
    echo "ok: no tray host: closing main quits with 0" ;;

  host-gone)
    wait_for 10 grep -q "^registered $item " "$WATCHER_LOG" || fail "the watcher got no registration"
    wmctrl -c Ulvo
    wait_for 10 unmapped || fail "closing did not hide main"
    kill -0 $app || fail "the program ended on close while the host was there"
    kill -USR1 "$WATCHER_PID"
    wait_for 10 iconic || fail "after the host left, main was not shown minimized (state $(wm_state))"
    echo "ok: a hidden main comes back minimized when the host leaves"
    # The window manager may list the window again a moment after it maps it minimized: until then there is no
    # window to close by name.
    wait_for 10 wmctrl -c Ulvo || fail "after the host left, main could not be asked to close"
    wait_for 10 gone || fail "after the host left, closing main did not end the program"
    expect_exit 0 "after the host left, closing main"
    echo "ok: after the host left, closing main quits with 0" ;;
esac
