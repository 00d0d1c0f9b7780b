"""Runs the daemon stand-in.

  python3 standin/ravudid --socket PATH [--scenario FILE] [--log FILE] [--commands FILE]
  python3 standin/ravudid socket --socket PATH [--scenario FILE]

The first form serves the socket; the second is the `socket` verb
(socketverb.py). Any other verb is refused as unknown, with exit status 1.
"""

import os
import sys

# Run as a folder, this file's own folder is on sys.path; the package needs
# its parent there to import itself by name.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from ravudid import server, socketverb  # noqa: E402


def main(argv):
    if argv and not argv[0].startswith("-"):
        if argv[0] == "socket":
            return socketverb.main(argv[1:])
        print("ravudid: unknown command %s" % argv[0], file=sys.stderr)
        return 1
    return server.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
