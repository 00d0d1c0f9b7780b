#!/usr/bin/env bash
# Records bench/testdata/session.rec, the real session that the emulator
# benchmark replays: a shell in a private tmux server at 80x24 lists folders in
# colour, prints a coloured git log and grep output, pages through a file in
# less, scrolls through source in vim with syntax colours and watches top
# refresh; the bytes the programs wrote are captured from the pane with
# pipe-pane.
#
#   bench/testdata/record_session.sh
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
here="$(cd "$(dirname "$0")" && pwd)"
src="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
sock="benchrec$$"
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
T() { tmux -L "$sock" -f /dev/null "$@"; }

settle() {
  local last=-1 now
  for _ in $(seq 1 100); do
    sleep 0.4
    now=$(stat -c %s "$work/raw" 2>/dev/null || echo 0)
    if [ "$now" = "$last" ]; then return 0; fi
    last=$now
  done
}
run() { T send-keys -t rec "$1" Enter; settle; }
keys() { T send-keys -t rec "$@"; sleep 0.15; }

T new-session -d -s rec -x 80 -y 24 "env -i HOME=$work TERM=xterm-256color LANG=C.UTF-8 PATH=/usr/bin:/bin PS1='\\[\\e[1;32m\\]\\u@bench\\[\\e[0m\\]:\\[\\e[1;34m\\]\\w\\[\\e[0m\\]\\$ ' bash --norc -i"
T set -g -t rec default-terminal xterm-256color
sleep 0.5
T pipe-pane -t rec -o "cat >>'$work/raw'"
run "cd '$src'"
run "ls -la --color=always /usr/lib/x86_64-linux-gnu | head -400"
run "git --no-pager log --color=always --stat -n 120"
run "grep --color=always -rn 'Cell' headless-term | head -500"
run "less -R headless-term/parser.cc"
for _ in $(seq 1 25); do keys Space; done
keys q; settle
run "vim -u NONE -N -c 'syntax on' -c 'set number' headless-term/dispatch.cc"
for _ in $(seq 1 30); do keys C-f; done
for _ in $(seq 1 40); do keys j; done
keys Escape; keys ':q!' Enter; settle
T send-keys -t rec "top -d 0.3" Enter
sleep 4
keys q; settle
run "seq 1 3000 | column -c 80"
run exit || true
cp "$work/raw" "$here/session.rec"
echo "recorded $(stat -c %s "$here/session.rec") bytes"
