#!/bin/bash
# The disk window's memory while the fan's pages turn, in the real program:
#
#   xvfb-run -a -s "-screen 0 1280x900x24" bench/fan_memory.sh <tobbin> [turns] [idle s] [delay s]
#
# Starts the program (openbox as window manager) with a private HOME and data
# folder holding 100 disks, turns the fan's pages with the status bar's page
# buttons (a pass: to the last page and back), one turn every `delay` seconds
# (default 0.8), and prints the web process's private memory (USS, from
# smaps_rollup) and resident memory after the first pass, every 12 turns and
# after `idle` seconds (default 60) of idle. Aim: the last private dirty
# figure within 10 % of the first pass's. USS also counts the pages of shared
# libraries (WebKit's, LLVM's) that no other process maps at that moment, so
# it jumps by tens of MiB as other WebKit programs start and end. Needs
# xdotool and python3; touches nothing outside a
# temporary folder.
#
# WebKit composites with Mesa under Xvfb, and compiles its shaders on the
# first run: to compare runs, keep them in one folder between runs by setting
# MESA_SHADER_CACHE_DIR. WEBKIT_DISABLE_COMPOSITING_MODE=1 measures without
# compositing. Both are passed on to the program when set; nothing else is.
set -eu
exe=$(realpath "$1"); turns=${2:-100}; idle=${3:-60}; delay=${4:-0.8}
dir=$(mktemp -d)
trap 'kill "$program" "$wm" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/home/.config" "$dir/home/.cache" "$dir/home/.local/share" "$dir/run" "$dir/data"
chmod 700 "$dir/run" "$dir/data"
python3 -c 'import json,sys; json.dump({"disks": [{"id": "disk-%03d" % i, "name": "Disk number %d" % (i + 1)} for i in range(100)]}, open(sys.argv[1], "w"))' "$dir/data/settings.json"
openbox >/dev/null 2>&1 & wm=$!
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 NO_AT_BRIDGE=1 HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
  XDG_CACHE_HOME="$dir/home/.cache" XDG_DATA_HOME="$dir/home/.local/share" XDG_RUNTIME_DIR="$dir/run" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/no-bus" GSETTINGS_BACKEND=memory \
  http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 TOBBIN_DIR="$dir/data" \
  DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" GDK_BACKEND=x11 \
  ${MESA_SHADER_CACHE_DIR:+MESA_SHADER_CACHE_DIR="$MESA_SHADER_CACHE_DIR"} \
  ${WEBKIT_DISABLE_COMPOSITING_MODE:+WEBKIT_DISABLE_COMPOSITING_MODE="$WEBKIT_DISABLE_COMPOSITING_MODE"} "$exe" >"$dir/out.log" 2>&1 & program=$!

# The program's web process: a WebKitWebProcess below it.
web_process() {
  python3 - "$program" <<'PY'
import os, sys
root = int(sys.argv[1]); parent = {}; name = {}
for d in filter(str.isdigit, os.listdir('/proc')):
    try: stat = open('/proc/%s/stat' % d).read()
    except OSError: continue
    name[int(d)] = stat[stat.index('(') + 1:stat.rindex(')')]
    parent[int(d)] = int(stat[stat.rindex(')') + 2:].split()[1])
for pid, comm in name.items():
    up = parent.get(pid, 0)
    while comm.startswith('WebKitWebProces') and up > 1:
        if up == root: print(pid); sys.exit()
        up = parent.get(up, 0)
PY
}
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Tobbin$' 2>/dev/null | head -1) || true
  web=$(web_process)
  [ -n "$window" ] && [ -n "$web" ] && break
  sleep 0.2
done
[ -n "$window" ] && [ -n "$web" ] || { echo "no disk window"; cat "$dir/out.log"; exit 1; }
sleep 5
mib() { awk -v f="$1" '$1 ~ f {s += $2} END {printf "%.1f", s / 1024}' "/proc/$web/smaps_rollup"; }
show() { echo "$1: USS $(mib '^Private_(Clean|Dirty):') MiB, private dirty $(mib '^Private_Dirty:') MiB, RSS $(mib '^Rss:') MiB"; }
# The page buttons, from the window's geometry (they sit at the status bar's right).
eval "$(xdotool getwindowgeometry --shell "$window")"
row=$((Y + HEIGHT - 14))
turn() {
  if [ "$1" = next ]; then xdotool mousemove $((X + 509)) $row click 1; else xdotool mousemove $((X + 403)) $row click 1; fi
  sleep "$delay"
}
pass() { for _ in 1 2 3 4 5 6; do turn next; done; for _ in 1 2 3 4 5 6; do turn previous; done; }
show start
pass; done_turns=12
show "after the first pass (12 turns)"
while [ $done_turns -lt "$turns" ]; do pass; done_turns=$((done_turns + 12)); show "after $done_turns turns"; done
sleep "$idle"
show "after $idle s idle"
