"""Runs the daemon stand-in: python3 standin/ravudid --socket PATH [--scenario FILE] [--log FILE]."""

import os
import sys

# Run as a folder, this file's own folder is on sys.path; the package needs
# its parent there to import itself by name.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from ravudid import server  # noqa: E402

if __name__ == "__main__":
    sys.exit(server.main(sys.argv[1:]))
