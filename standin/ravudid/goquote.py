"""The double-quoted form (%q) that the client's error texts use.

Backslash escapes for the quote, the backslash and the C escapes; \\xNN for
other control bytes; printable characters as they are; other code points as
\\uNNNN or \\UNNNNNNNN with lower-case hexadecimal digits.
"""

import unicodedata

_C_ESCAPES = {
    "\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n",
    "\r": "\\r", "\t": "\\t", "\v": "\\v", "\\": "\\\\", '"': '\\"',
}


def _printable(ch):
    return ch == " " or unicodedata.category(ch)[0] in "LMNPS"


def quote(s):
    out = ['"']
    for ch in s:
        code = ord(ch)
        if ch in _C_ESCAPES:
            out.append(_C_ESCAPES[ch])
        elif code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        elif _printable(ch):
            out.append(ch)
        elif code < 0x10000:
            out.append("\\u%04x" % code)
        else:
            out.append("\\U%08x" % code)
    out.append('"')
    return "".join(out)
