#!/bin/sh
# Writes a sample of terminal output that exercises both report scanners:
# status reports and queries, notify-only reports, titles, prompt marks, a
# terminal reset, sequences at and over the length limits, resume reports,
# and terminators broken by a stray ESC. Record it under a pty with
#   script -q -E never -c 'sh record_terminal_output.sh' /dev/null > terminal_output.bin
# (the pty turns each line feed into CR LF, as a session's output has it).
e=$(printf '\033')
st="$e\\"
bel=$(printf '\007')
printf '%s\n' "plain text $e[1;31mred$e[0m and $e[38;5;200mmore$e[m"
printf '%s' "$e]0;a window title$bel"
printf '%s' "$e]2;other title$st"
printf '%s' "$e]133;A$st$ $e]133;A;cl=m$bel"
printf '%s\n' "ls -l"
printf '%s' "$e]7501;state=working:progress=42:app=claude:id=top/sub$st"
printf '%s' "$e]7501;state=blocked:kind=question:msg=aXMgaXQgb2s/$bel"
printf '%s' "$e]7501;?$st"
printf '%s' "$e]7501;notify=answered:ref=2026-01-02-site$st"
printf '%s' "$e]7501;state=nonsense$st"
printf '%s' "$e]7502;not ours$bel"
printf '%s\n' "after reset:"
printf '%s' "${e}c"
# A report cut by a stray ESC, then a good one.
printf '%s' "$e]7501;state=done$e[0m$e]7501;state=done$st"
# The largest status report kept whole (4096 bytes), then one byte more.
pad=$(head -c 4075 /dev/zero | tr '\0' 'x')
printf '%s' "$e]7501;state=idle:x=$pad$bel"
printf '%s' "$e]7501;state=idle:x=${pad}y$bel"
# Resume reports: signed-looking, a query, a clear, one too long to keep.
mac=$(head -c 64 /dev/zero | tr '\0' 'a')
printf '%s' "$e]7577;pid=42:time=1700000000:argv=L2Jpbi9zaA==:mac=$mac$st"
printf '%s' "$e]7577;?$bel"
printf '%s' "$e]7577;pid=42:time=1700000000:clear=1:mac=$mac$bel"
long=$(head -c 2041 /dev/zero | tr '\0' 'z')
printf '%s' "$e]7577;$long$bel"
printf '%s' "$e]7577;cut$e]7577;pid=1:mac=$mac$st"
printf '%s' "$e]757x"
printf '%s\n' "$e[Kend of output"
