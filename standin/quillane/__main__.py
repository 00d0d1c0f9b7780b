"""Runs the relay program stand-in: python3 standin/quillane [--channel beta] daemon."""

import os
import sys

# Run as a folder, this file's own folder is on sys.path; the package needs
# its parent there to import itself by name.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from quillane import daemon  # noqa: E402

if __name__ == "__main__":
    sys.exit(daemon.main(sys.argv[1:]))
