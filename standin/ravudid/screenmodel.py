"""The screen a pty session's program has drawn, kept from its output.

The daemon answers a repaint request, and the first replay of a reattach it
cannot continue, by drawing the session's screen afresh. This model follows
every byte the program writes (with pyte, an emulator of its own, so that a
client's emulator is never checked against itself) and draws what it holds
as bytes that, written to a blank terminal of the same size, show the same
screen: the rows with their attributes, the lines scrolled off above it
when asked, the alternate screen when the program is in it, the scroll
region, the cursor and its visibility.

pyte knows fewer sequences than a terminal, and reads some it does not know
wrongly (an unknown string's body as text, a CSI with a private prefix as a
plain one): a filter in front of it drops what it would misread, and the
model adds what the programs we run use that it lacks (the alternate screen,
history, scrolling by CSI S and T, repeat). Nothing the program writes may
end the session: a failure inside pyte starts its parser afresh.
"""

import re
from collections import defaultdict, deque, namedtuple

import pyte
from pyte import modes as mo
from pyte.screens import StaticDefaultDict

# Lines scrolled off the top of the primary screen that the model keeps.
HISTORY_LINES = 2000
# A five-screen drawing: the screen and the four screens of lines above it.
SCREENS = 5
# Private modes that switch to the alternate screen, and whether the switch
# saves and restores the cursor.
ALT_MODES = {1049: True, 1047: False, 47: False}
# SGR 4:N (an underline style) as pyte is given it: this plus N.
UNDERLINE_STYLE = 9000
# A sequence longer than this is not a terminal's; it is dropped.
MAX_SEQUENCE = 512

Cell = namedtuple("Cell", "data fg bg bold italics underscore strikethrough reverse dim blink hidden")
BLANK = Cell(" ", "default", "default", False, False, False, False, False, False, False, False)

# SGR flags: the parameter that sets each and the cell field it sets.
_FLAG_ON = {1: "bold", 2: "dim", 3: "italics", 4: "underscore", 5: "blink", 6: "blink", 7: "reverse",
            8: "hidden", 9: "strikethrough", 21: "underscore"}
_FLAG_OFF = {22: ("bold", "dim"), 23: ("italics",), 24: ("underscore",), 25: ("blink",), 27: ("reverse",),
             28: ("hidden",), 29: ("strikethrough",)}
_FLAG_SGR = (("bold", "1"), ("dim", "2"), ("italics", "3"), ("underscore", "4"), ("blink", "5"),
             ("reverse", "7"), ("hidden", "8"), ("strikethrough", "9"))


class _Screen(pyte.Screen):
    """pyte's screen with what a terminal has beside: the alternate screen,
    lines scrolled into history, one saved cursor, erases that keep only the
    background, colours kept as the program gave them."""

    def __init__(self, columns, lines):
        self.history = deque(maxlen=HISTORY_LINES)
        self.alt = False
        self.primary = None      # the primary screen's rows while alt is on
        self.primary_size = None  # and the size they keep meanwhile (lines, columns)
        self.alt_cursor = None   # the cursor 1049 saved
        self.last_char = None    # for REP
        super().__init__(columns, lines)

    @property
    def default_char(self):
        return BLANK._replace(reverse=mo.DECSCNM in self.mode)

    def reset(self):
        if self.alt:
            self.buffer, self.primary, self.alt = self.primary, None, False
        super().reset()
        self.buffer.clear()
        self.cursor.attrs = self.default_char
        self.alt_cursor = None

    def _blank(self):
        return self.default_char._replace(bg=self.cursor.attrs.bg)

    def select_graphic_rendition(self, *attrs, private=False):
        if private:
            return
        attrs = list(attrs) or [0]
        pen = self.cursor.attrs._asdict()
        i = 0
        while i < len(attrs):
            a = attrs[i]
            i += 1
            if a == 0:
                pen = self.default_char._asdict()
            elif a in _FLAG_ON:
                pen[_FLAG_ON[a]] = True
            elif UNDERLINE_STYLE <= a <= UNDERLINE_STYLE + 5:
                style = a - UNDERLINE_STYLE
                pen["underscore"] = "4:%d" % style if style > 1 else style == 1
            elif a in _FLAG_OFF:
                for name in _FLAG_OFF[a]:
                    pen[name] = False
            elif 30 <= a <= 37 or 90 <= a <= 97:
                pen["fg"] = str(a)
            elif 40 <= a <= 47 or 100 <= a <= 107:
                pen["bg"] = str(a)
            elif a == 39:
                pen["fg"] = "default"
            elif a == 49:
                pen["bg"] = "default"
            elif a in (38, 48):
                key = "fg" if a == 38 else "bg"
                if i < len(attrs) and attrs[i] == 5 and i + 1 < len(attrs):
                    pen[key] = "%d;5;%d" % (a, min(attrs[i + 1], 255))
                    i += 2
                elif i < len(attrs) and attrs[i] == 2 and i + 3 < len(attrs):
                    r, g, b = (min(v, 255) for v in attrs[i + 1:i + 4])
                    pen[key] = "%d;2;%d;%d;%d" % (a, r, g, b)
                    i += 4
                else:
                    i = len(attrs)
        self.cursor.attrs = Cell(**pen)

    def draw(self, data):
        super().draw(data)
        if data:
            self.last_char = data[-1]

    def repeat_char(self, count=None):
        if self.last_char is not None:
            self.draw(self.last_char * min(count or 1, self.columns * self.lines))

    def index(self):
        # A line leaving the top of the primary screen's scroll region,
        # whatever the region, goes to history, as tmux keeps it.
        top, bottom = self.margins or (0, self.lines - 1)
        if self.cursor.y == bottom and not self.alt:
            self.history.append(dict(self.buffer[top]))
        super().index()

    def scroll_up(self, count=None):
        saved_y = self.cursor.y
        top, bottom = self.margins or (0, self.lines - 1)
        self.cursor.y = bottom
        for _ in range(min(count or 1, self.lines)):
            self.index()
        self.cursor.y = saved_y

    def scroll_down(self, count=None):
        saved_y = self.cursor.y
        top, bottom = self.margins or (0, self.lines - 1)
        self.cursor.y = top
        for _ in range(min(count or 1, self.lines)):
            self.reverse_index()
        self.cursor.y = saved_y

    def cursor_back(self, count=None):
        # Past the last column means a wrap is pending; the cursor shows,
        # and moves from, the last column.
        self.cursor.x = min(self.cursor.x, self.columns - 1)
        super().cursor_back(count)

    def set_margins(self, top=None, bottom=None, private=False):
        # A missing or zero parameter is the screen's own edge (pyte keeps
        # the old bottom for "CSI r" and "CSI 0 r"); a region of one row is
        # ignored, as tmux ignores it.
        if private:
            return
        top = min(top or 1, self.lines)
        bottom = min(bottom or self.lines, self.lines)
        if bottom <= top:
            return
        self.margins = None if (top, bottom) == (1, self.lines) else pyte.screens.Margins(top - 1, bottom - 1)
        self.cursor_position()

    def save_cursor(self):
        del self.savepoints[:]  # a terminal keeps one
        super().save_cursor()

    def restore_cursor(self):
        kept = list(self.savepoints)
        super().restore_cursor()
        self.savepoints[:] = kept

    def erase_characters(self, count=None):
        self._with_blank(super().erase_characters, count)

    def erase_in_line(self, how=0, private=False):
        self._with_blank(super().erase_in_line, how)

    def erase_in_display(self, how=0, private=False):
        if how == 3:
            self.history.clear()
            return
        if how == 2:
            self.buffer.clear()
        self._with_blank(super().erase_in_display, how)

    def _with_blank(self, erase, arg):
        pen = self.cursor.attrs
        self.cursor.attrs = self._blank()
        try:
            erase(arg)
        finally:
            self.cursor.attrs = pen

    def set_mode(self, *modes, **kwargs):
        private = kwargs.get("private")
        if private:
            for m in modes:
                if m in ALT_MODES:
                    self._alt_on(ALT_MODES[m])
            modes = [m for m in modes if m not in ALT_MODES and m != 3]  # 132 columns: a terminal's size is its own
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        private = kwargs.get("private")
        if private:
            for m in modes:
                if m in ALT_MODES:
                    self._alt_off(ALT_MODES[m])
            modes = [m for m in modes if m not in ALT_MODES and m != 3]
        super().reset_mode(*modes, **kwargs)

    def _alt_on(self, cursor):
        if cursor:
            self.alt_cursor = (self.cursor.x, self.cursor.y, self.cursor.attrs)
        if self.alt:
            return
        self.primary, self.alt = self.buffer, True
        self.primary_size = (self.lines, self.columns)
        self.buffer = self._rows()

    def _alt_off(self, cursor):
        was_alt = self.alt
        if self.alt:
            self.buffer, self.primary, self.alt = self.primary, None, False
        if cursor and self.alt_cursor is not None:
            self.cursor.x, self.cursor.y, self.cursor.attrs = self.alt_cursor
        if was_alt:
            # The primary screen kept its size; as a terminal does, it is
            # fitted to the screen's now, from where its cursor is.
            lines, columns = self.primary_size
            self.cursor.y = min(self.cursor.y, lines - 1)
            self.cursor.y = self._fit(self.buffer, lines, columns, self.cursor.y, self.history)
        self.cursor.x = min(self.cursor.x, self.columns - 1)
        self.cursor.y = min(self.cursor.y, self.lines - 1)

    def primary_now(self):
        """(rows, history, cursor row): the primary screen as it would be
        if the program left the alternate screen now, and the lines above
        it. While alt is on the primary screen keeps the size it had."""
        if not self.alt:
            return self.buffer, self.history, self.cursor.y
        lines, columns = self.primary_size
        rows = self._rows()
        for y, row in self.primary.items():
            rows[y].update(row)
        history = list(self.history)
        y = self.alt_cursor[1] if self.alt_cursor is not None else self.cursor.y
        y = self._fit(rows, lines, columns, min(y, lines - 1), history)
        return rows, history, y

    def _rows(self):
        return defaultdict(lambda: StaticDefaultDict(self.default_char))

    def resize(self, lines=None, columns=None):
        """As a terminal does: fewer rows drop blank rows below the cursor
        first, then move the top rows into history; more rows bring lines
        back from history. The primary screen waits, while the alternate
        one is on, for the program to leave it."""
        lines = lines or self.lines
        columns = columns or self.columns
        old = self.lines, self.columns
        self.lines, self.columns = lines, columns
        self.cursor.y = self._fit(self.buffer, old[0], old[1], self.cursor.y, None if self.alt else self.history)
        self.tabstops = set(range(8, columns, 8))
        self.margins = None
        self.cursor.x = min(self.cursor.x, columns - 1)
        self.cursor.y = min(self.cursor.y, lines - 1)

    def _fit(self, grid, lines, columns, cursor_y, history):
        """Fits grid, the rows of a screen of lines x columns with its
        cursor on row cursor_y, to the screen's size now; lines that leave
        its top go to history, and it takes lines back from history when it
        grows, unless history is None. Returns the cursor's row."""
        if self.lines < lines:
            cut = lines - self.lines
            bottom = lines - 1
            while cut and bottom > cursor_y and all(c == BLANK for c in grid.get(bottom, {}).values()):
                grid.pop(bottom, None)
                bottom -= 1
                cut -= 1
            if cut:
                if history is not None:
                    for y in range(cut):
                        history.append(dict(grid.get(y, {})))
                self._shift(grid, cut)
            cursor_y = max(0, cursor_y - cut)
        elif self.lines > lines and history:
            back = min(self.lines - lines, len(history))
            self._shift(grid, -back)
            for y in range(back - 1, -1, -1):
                grid[y].update(history.pop())
            cursor_y += back
        if self.columns < columns:
            for row in grid.values():
                for x in range(self.columns, columns):
                    row.pop(x, None)
        return cursor_y

    def _shift(self, grid, by):
        """Moves the rows of grid up by `by` (down when negative)."""
        old = dict(grid)
        grid.clear()
        for y, row in old.items():
            if y - by >= 0:
                grid[y - by] = row


class _Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, S="scroll_up", T="scroll_down", b="repeat_char")


# The filter's view of the output: text, or one escape sequence.
_ESC = 0x1B
_CSI_FINAL = re.compile(rb"[\x40-\x7e]")


class _Filter:
    """Passes pyte the output minus what it would misread: strings (OSC,
    DCS, APC, PM, SOS) whole, CSI sequences with a private prefix other than
    "?" or with intermediates, and colon sub-parameters but for the colours
    and underline of SGR, which it rewrites in the form pyte reads."""

    def __init__(self):
        self.held = b""        # an unfinished sequence
        self.in_string = False  # inside a string, dropped up to its end
        self.string_esc = False

    def feed(self, data):
        out = []
        data = self.held + data
        self.held = b""
        i, n = 0, len(data)
        while i < n:
            if self.in_string:
                i = self._skip_string(data, i)
                continue
            at = data.find(b"\x1b", i)
            if at < 0:
                out.append(data[i:])
                break
            out.append(data[i:at])
            if at + 1 >= n:
                self.held = data[at:]
                break
            kind = data[at + 1]
            if kind == 0x5B:  # CSI
                end = at + 2
                while end < n and not 0x40 <= data[end] <= 0x7E:
                    end += 1
                if end >= n:
                    if n - at <= MAX_SEQUENCE:
                        self.held = data[at:]
                    break
                out.append(self._csi(data[at + 2:end], data[end:end + 1]))
                i = end + 1
            elif kind in (0x5D, 0x50, 0x5F, 0x5E, 0x58):  # OSC, DCS, APC, PM, SOS
                self.in_string, self.string_esc = True, False
                i = at + 2
            elif 0x20 <= kind <= 0x2F:  # intermediates, then a final byte
                end = at + 1
                while end < n and 0x20 <= data[end] <= 0x2F:
                    end += 1
                if end >= n:
                    self.held = data[at:]
                    break
                if end == at + 2 and kind in b"()#%":
                    out.append(data[at:end + 1])
                i = end + 1
            else:
                out.append(data[at:at + 2])
                i = at + 2
        return b"".join(out)

    def _skip_string(self, data, i):
        """Drops a string's body up to its end (ST, or BEL); where it goes on."""
        n = len(data)
        while i < n:
            b = data[i]
            i += 1
            if self.string_esc:
                self.string_esc = False
                if b == 0x5C:
                    self.in_string = False
                    return i
                if b == _ESC:
                    self.string_esc = True
                    continue
                # ESC inside a string ends it, and starts a sequence of its own.
                self.in_string = False
                return i - 2
            if b == 0x07:
                self.in_string = False
                return i
            if b == _ESC:
                self.string_esc = True
        return i

    @staticmethod
    def _csi(body, final):
        controls = bytes(b for b in body if b < 0x20)  # executed as they come
        body = bytes(b for b in body if b >= 0x20)
        if any(0x20 <= b <= 0x2F for b in body) or (body[:1] in (b"<", b"=", b">")):
            return controls
        if b":" in body:
            if final != b"m":
                return controls
            body = _sgr_colons(body)
        return controls + b"\x1b[" + body + final


def _sgr_colons(body):
    """SGR parameters with colon sub-parameters written with semicolons."""
    groups = []
    for group in body.split(b";"):
        if b":" not in group:
            groups.append(group)
            continue
        parts = group.split(b":")
        if parts[0] in (b"38", b"48") and len(parts) >= 3 and parts[1] == b"5":
            groups.append(b";".join(parts[:3]))
        elif parts[0] in (b"38", b"48") and parts[1:2] == [b"2"] and len(parts) >= 5:
            rgb = parts[-3:]
            groups.append(b";".join([parts[0], b"2"] + [p or b"0" for p in rgb]))
        elif parts[0] == b"4" and len(parts) == 2 and parts[1].isdigit() and int(parts[1]) <= 5:
            # An underline style has no parameter of its own pyte would
            # pass on: it goes as a number SGR does not use.
            groups.append(b"%d" % (UNDERLINE_STYLE + int(parts[1])))
    return b";".join(groups)


class Model:
    """The screen of one pty session, from its output."""

    def __init__(self, cols, rows):
        self.screen = _Screen(max(1, cols), max(1, rows))
        self._fresh_parser()

    def _fresh_parser(self):
        self.stream = _Stream(self.screen)
        self.filter = _Filter()

    def feed(self, data):
        try:
            self.stream.feed(self.filter.feed(data))
        except Exception:  # pyte's own limits: what it choked on is lost, the session is not
            self._fresh_parser()

    def resize(self, cols, rows):
        # A pty set to the size it has changes nothing (the kernel sends no
        # SIGWINCH), and a terminal keeps its scroll region: a program may
        # have set one before the attach's first size reached the model.
        if (cols, rows) == (self.screen.columns, self.screen.lines):
            return
        if cols > 0 and rows > 0:
            try:
                self.screen.resize(rows, cols)
            except Exception:
                self.screen = _Screen(cols, rows)
                self._fresh_parser()

    def draw(self, five_screens):
        """Bytes that draw the screen on a blank terminal of its size; with
        five_screens, the lines above it first (they scroll into the
        terminal's scrollback)."""
        s = self.screen
        cols, rows = s.columns, s.lines
        out = [b"\x1b[?1049l\x1b[H\x1b[2J\x1b[0m\x1b[r\x1b[?6l\x1b[?7h\x1b[4l\x1b[?25l"]
        primary, history, primary_y = s.primary_now()
        lines = []
        if five_screens:
            lines = list(history)[-(SCREENS - 1) * rows:]
        lines += [primary.get(y, {}) for y in range(rows)]
        for i, row in enumerate(lines):
            if i:
                out.append(b"\x1b[0m\r\n")
            out.append(_row(row, cols))
        if s.alt:
            saved = s.alt_cursor
            if saved is not None:
                out.append(b"\x1b[%d;%dH" % (min(primary_y, rows - 1) + 1, min(saved[0], cols - 1) + 1))
            out.append(b"\x1b[0m\x1b[?1049h\x1b[H\x1b[2J")
            for y in range(rows):
                out.append(b"\x1b[0m\x1b[%d;1H" % (y + 1) + _row(s.buffer.get(y, {}), cols))
        out.append(b"\x1b[0m")
        if s.margins is not None and (s.margins.top, s.margins.bottom) != (0, rows - 1):
            out.append(b"\x1b[%d;%dr" % (s.margins.top + 1, s.margins.bottom + 1))
        x, y = s.cursor.x, min(s.cursor.y, rows - 1)
        if x >= cols:
            # A wrap is pending: writing the last cell again leaves it so.
            last = s.buffer.get(y, {}).get(cols - 1, BLANK)
            out.append(b"\x1b[%d;%dH" % (y + 1, cols))
            if last.data:
                out.append(_sgr(last) + last.data.encode("utf-8", "replace") + b"\x1b[0m")
        else:
            out.append(b"\x1b[%d;%dH" % (y + 1, x + 1))
        if mo.DECAWM not in s.mode:
            out.append(b"\x1b[?7l")
        if mo.IRM in s.mode:
            out.append(b"\x1b[4h")
        out.append(_sgr(s.cursor.attrs))
        if mo.DECTCEM in s.mode:
            out.append(b"\x1b[?25h")
        return b"".join(out)


def _sgr(cell):
    parts = ["0"] + [code for name, code in _FLAG_SGR if getattr(cell, name)]
    if isinstance(cell.underscore, str):
        parts[parts.index("4")] = cell.underscore
    if cell.fg != "default":
        parts.append(cell.fg)
    if cell.bg != "default":
        parts.append(cell.bg)
    return ("\x1b[" + ";".join(parts) + "m").encode()


def _row(row, cols):
    """One row's cells from its first column, up to its last cell that is
    not a default blank; blanks of one background to the row's end are
    drawn as the erase that made them. The terminal's pen is the default
    one when it starts."""
    end = cols
    while end > 0 and row.get(end - 1, BLANK) == BLANK:
        end -= 1
    erased = None
    if end == cols and cols > 0:
        last = row.get(cols - 1, BLANK)
        if last == BLANK._replace(bg=last.bg):
            erased = last
            while end > 0 and row.get(end - 1, BLANK) == erased:
                end -= 1
    out = []
    pen = BLANK
    for x in range(end):
        cell = row.get(x, BLANK)
        if cell.data == "":
            continue  # the second column of a wide character
        style = cell._replace(data=" ")
        if style != pen:
            out.append(_sgr(cell))
            pen = style
        out.append(cell.data.encode("utf-8", "replace"))
    if erased is not None:
        out.append(_sgr(erased) + b"\x1b[K")
    return b"".join(out)
