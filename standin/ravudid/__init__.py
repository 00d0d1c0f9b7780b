"""A stand-in for `ravudid`, the daemon the client talks to.

The real daemon is a separate program; this package plays its part in
end-to-end tests. It is written from what the client expects of the daemon,
independently of the client's own codec, so that a misreading shared by both
sides cannot pass unnoticed.

Layout (one module per area):
  frames     base frames: 4-byte big-endian length, then the payload
  strictjson the daemon's strict reading of the client's JSON
  goquote    the %q quoting used in the client's error texts
  harnessref harness references, as the harness init line needs them
  initline   decoding and validating the init line
  auth       the login: challenge, signature check against authorized keys
  control    control envelopes and the control stream
  sessions   sessions kept in memory for the session.* control verbs
  ptysession terminal sessions on real pseudo-terminals (pty streams)
  transfer   upload and download streams with resume
  ext        extension streams: the reply, then a call's output frames
  scenario   the scripted behaviour, loaded from a JSON file
  framelog   one JSON line per frame received or sent
  connection what happens on one accepted stream
  server     the listener and its shutdown
  socketverb the `socket` verb: where the daemon listens

Harness streams are not served yet; they get their own module
beside these and hook in at the dispatch in connection.py.
"""
