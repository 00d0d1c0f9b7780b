"""What a pty session runs: its program's words with their environment
placeholders filled in, and the shell identity the daemon reports for it.

A program word that is exactly "$NAME", "${NAME}" or "${NAME:-DEFAULT}" is
replaced by the session environment's NAME (DEFAULT, or nothing, when it is
unset or empty); other words go through unchanged, so a `sh -c` script keeps
its own expansions for the shell to do.

The identity {kind, name, version, path} (every member left out when empty)
is found the way the daemon finds it: kind "shell", the name is the base name
of the program's first word, the path is that word looked up on the
session's PATH, and the version comes from the first line the program prints
for `--version` (run once per path, with no input, for at most two seconds):
its first number of two or three dot-separated parts, in canonical
major.minor.patch form. A first line that begins with a known shell's banner
names that shell, so a sh that is bash is identified as bash. A program that
prints no usable version has none. Each member keeps to the limits the
client checks (no path separator in the name, no control characters, a
version of at most 14 bytes); one that would break them is left out.
"""

import os
import re
import shutil
import subprocess
import threading

# The pty block's "shell" value that has a session report its own identity.
DETECT = "detect"
# The banners the shells print for --version, the version following them.
BANNERS = (("GNU bash, version ", "bash"), ("zsh ", "zsh"), ("fish, version ", "fish"))
VERSION_SECS = 2.0

_PLACEHOLDER = re.compile(r"^\$(?:([A-Za-z_][A-Za-z0-9_]*)|\{([A-Za-z_][A-Za-z0-9_]*)(?::-(.*))?\})$", re.S)
_VERSION = re.compile(r"(?<![0-9.])([0-9]+)\.([0-9]+)(?:\.([0-9]+))?")

_lock = threading.Lock()
_versions = {}  # path -> (banner's shell name or "", version text or "")


def expand(program, env):
    """program's words with whole-word environment placeholders filled in."""
    out = []
    for word in program:
        m = _PLACEHOLDER.match(word)
        if m is None:
            out.append(word)
            continue
        value = env.get(m.group(1) or m.group(2), "")
        if not value and m.group(3) is not None:
            value = m.group(3)
        out.append(value)
    return out


def canonical_version(text):
    """The first version number in text as "major.minor.patch", or ""."""
    for m in _VERSION.finditer(text):
        parts = [p for p in m.groups() if p is not None]
        if any(len(p) > 4 for p in parts):
            continue
        nums = [int(p) for p in parts] + [0] * (3 - len(parts))
        if nums == [0, 0, 0]:
            continue
        version = "%d.%d.%d" % tuple(nums)
        if len(version) <= 14:
            return version
    return ""


def _clean(text):
    """text when it holds no control character, else ""."""
    if any(ord(c) < 32 or 127 <= ord(c) <= 159 for c in text):
        return ""
    return text


def _ask_version(path, env):
    """(banner name, version) of the program at path, from its --version."""
    try:
        done = subprocess.run([path, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, timeout=VERSION_SECS, close_fds=True)
    except (OSError, subprocess.SubprocessError):
        return "", ""
    if done.returncode != 0:
        return "", ""
    lines = done.stdout.decode("utf-8", "replace").splitlines()
    first = lines[0].strip() if lines else ""
    name = ""
    for prefix, shell in BANNERS:
        if first.startswith(prefix):
            name = shell
            first = first[len(prefix):]
            break
    return name, canonical_version(first)


def identify(argv, env):
    """The shell identity of a session that starts argv in env."""
    if not argv or not argv[0]:
        return {}
    name = os.path.basename(argv[0])
    found = shutil.which(argv[0], path=env.get("PATH", os.defpath)) if "/" not in argv[0] else argv[0]
    path = os.path.abspath(found) if found else ""
    version = ""
    if path:
        with _lock:
            known = _versions.get(path)
        if known is None:
            known = _ask_version(path, env)
            with _lock:
                _versions[path] = known
        banner, version = known
        if banner:
            name = banner
    name = _clean(name)
    if len(name.encode("utf-8")) > 255:
        name = ""
    path = _clean(path)
    if len(path.encode("utf-8")) > 4096:
        path = ""
    identity = {"kind": "shell", "name": name, "version": version, "path": path}
    if not name:
        return {}  # a shell identity names its shell
    return {k: v for k, v in identity.items() if v}
