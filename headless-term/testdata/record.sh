#!/usr/bin/env bash
# Records the golden screens: each scenario runs a real program in a private
# tmux server at 80x24; the bytes the program wrote are captured from the
# pane with pipe-pane (NAME.raw), and what tmux made of them with
# capture-pane -e (NAME.screen: the rows with their SGR attributes and the
# SO/SI marks of line-drawing cells) and its cursor (NAME.cursor: "row col", 0-based,
# then "alternate" when the alternate screen is on). The expectations always
# come from tmux, never from our own emulator.
#
#   headless-term/testdata/record.sh [SCENARIO...]
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
sock="vtrec$$-0"
n=0
trap 'tmux -L "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
T() { tmux -L "$sock" -f /dev/null "$@"; }

# Waits until the pane's output has been still for a while.
settle() {
  local f="$1" last=-1 now
  for _ in $(seq 1 100); do
    sleep 0.3
    now=$(stat -c %s "$f" 2>/dev/null || echo 0)
    if [ "$now" = "$last" ]; then return 0; fi
    last=$now
  done
}

capture() {
  local name="$1"
  cp "$work/raw" "$here/$name.raw"
  T capture-pane -p -e -t rec >"$here/$name.screen"
  {
    T display -p -t rec '#{cursor_y} #{cursor_x}'
    if [ "$(T display -p -t rec '#{alternate_on}')" = 1 ]; then echo alternate; fi
  } >"$here/$name.cursor"
  echo "recorded $name"
}

# Starts CMD in a fresh 80x24 pane, piping its output to $work/raw.
start() {
  T kill-server 2>/dev/null || true
  # A fresh server per scenario: the old one may still be shutting down.
  n=$((n + 1))
  sock="vtrec$$-$n"
  rm -f "$work/raw"
  T new-session -d -s rec -x 80 -y 24 \
    "cd '$work' && tmux -L '$sock' wait-for go && $1; sleep 1000"
  T set -g status off
  T pipe-pane -t rec -o "cat > '$work/raw'"
  sleep 0.3
  T wait-for -S go
  settle "$work/raw"
}

mkdir -p "$work/dir/sub"
touch "$work/dir/plain.txt" "$work/dir/notes.md"
printf '#!/bin/sh\n' >"$work/dir/run.sh"
chmod +x "$work/dir/run.sh"
ln -s plain.txt "$work/dir/link"
{
  echo "The quick brown fox jumps over the lazy dog."
  printf '\tindented with a tab\n'
  printf '%s\n' "wide: 中文字符 and an emoji 😀"
  for i in $(seq 1 6); do echo "line $i of the sample file"; done
  printf '%0.s-' $(seq 1 120); echo
  echo "after the long line"
} >"$work/sample.txt"

scenario_ls() {
  start "ls --color=always -F dir; ls --color=always -la dir | sed 's/ [A-Z][a-z][a-z] .[0-9] [0-9:]*//'"
  capture ls_color
}

scenario_vi() {
  start "vi -u NONE -i NONE -N sample.txt"
  capture vi_open
  T send-keys -t rec ':q' Enter
  settle "$work/raw"
  capture vi_quit
}

scenario_dialog() {
  start "dialog --title 'Box' --msgbox 'Hello from a real dialog box.' 8 40"
  capture dialog_box
}

scenario_seq() {
  start "seq 1 60"
  capture seq_scroll
}

scenario_sgr() {
  start "printf '\\033[1;31mbold red\\033[0m \\033[4munder\\033[24m \\033[7mrev\\033[27m \\033[38;5;200mindexed\\033[m \\033[38;2;10;20;30mrgb\\033[m\\r\\n\\033[42;30m green bg \\033[49m default\\033[K\\033[m\\r\\nafter\\r\\n'"
  capture sgr_colours
}

scenario_wide() {
  start "printf 'ab中文cd\\r\\n😀x\\r\\n%78s中文\\r\\n中文X\\r\\033[Ca\\r\\n中文X\\r\\033[Cb\\033[Dc\\r\\nend'"
  capture wide_chars
}

scenario_region() {
  start "printf '\\033[2J\\033[H'; for i in \$(seq 1 24); do printf 'row %02d\\r\\n' \$i; done | head -c 191; printf '\\033[5;15r\\033[15;1H'; for i in 1 2 3 4; do printf '\\nnew %d' \$i; done; printf '\\033[5;1H\\033M\\033[r\\033[20;1Hdone'"
  capture scroll_region
}

scenario_alt() {
  start "printf 'primary text\\r\\n\\033[1;32mgreen\\033[m\\033[?1049h\\033[Halternate screen\\033[5;5Hmore\\033[?1049l after'"
  capture alt_screen
}

scenario_linedraw() {
  start "printf '\\033(0lqqqqk\\r\\nx    x\\r\\nmqqqqj\\033(B\\r\\n\\033)0\\016tqu\\017 ascii\\r\\n'"
  capture line_drawing
}

scenario_edit() {
  start "printf 'abcdefghij\\r\\n0123456789\\r\\nABCDEFGHIJ\\r\\nkeep\\033[1;3H\\033[2@\\033[2;3H\\033[3P\\033[3;2H\\033[2X\\033[2;1H\\033[L\\033[4;1H\\033[M\\033[6;1Hxyz\\033[1K\\033[7;1Hend'"
  capture insert_delete
}

all=(ls vi dialog seq sgr wide region alt linedraw edit)
for s in "${@:-${all[@]}}"; do "scenario_$s"; done
