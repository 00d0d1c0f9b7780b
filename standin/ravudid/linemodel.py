"""The small line model of a terminal's output, for texts read from a ring.

CR returns to the row's start, LF moves down a row, BS moves back one
column, every other control byte and every escape sequence is dropped; a
row holds at most `cols` cells. session.screen, harness.read and the
history of a pty session read their rings through it.
"""

import re

_ESCAPE = re.compile(rb"\x1b(\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[@-Z\\-_]|.)", re.S)


def render(data, cols, rows):
    """(lines shown, cursor_x, cursor_y) of the line model of data."""
    data = _ESCAPE.sub(b"", data)
    lines = [[]]
    row, col = 0, 0
    for b in data:
        if b == 0x0D:
            col = 0
        elif b == 0x0A:
            row += 1
            while len(lines) <= row:
                lines.append([])
        elif b == 0x08:
            col = max(0, col - 1)
        elif b < 0x20 or b == 0x7F:
            continue
        else:
            line = lines[row]
            if col >= cols:
                continue
            while len(line) < col:
                line.append(0x20)
            if col < len(line):
                line[col] = b
            else:
                line.append(b)
            col += 1
    top = max(0, len(lines) - rows)
    shown = [bytes(l).rstrip(b" ") for l in lines[top:]]
    return shown, col, row - top
