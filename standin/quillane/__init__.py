"""A stand-in for the relay program: its command line and its per-user daemon."""
