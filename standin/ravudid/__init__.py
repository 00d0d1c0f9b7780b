"""A stand-in for `ravudid`, the daemon the client talks to.

The real daemon is a separate program; this package plays its part in
end-to-end tests. It is written from what the client expects of the daemon,
independently of the client's own codec, so that a misreading shared by both
sides cannot pass unnoticed.

Layout: one module per area, in four layers. A module imports only from
its own layer or the ones below it, never up (scripts/dev/import_cycles
checks that no import cycle creeps in). Where a lower part must reach a
higher one, the higher one registers into a table the lower one owns: the
command handlers into commands, the session store's listing of a pty
session's writer into writers, and its program's status reports into
ptysession.

Frames, codecs and small helpers:
  frames     base frames: 4-byte big-endian length, then the payload
  strictjson the daemon's strict reading of the client's JSON
  envelopes  control envelopes: their reading, writing and sending
  ptyframes  the terminal frames of a pty stream, and the version test
  goquote    the %q quoting used in the client's error texts
  harnessref harness references, as the harness init line needs them
  initline   decoding and validating the init line
  sshkeys    key lines: key ids and fingerprints
  framelog   one JSON line per frame received or sent
  commands   the command channel and the table its commands register in
  shellid    a pty program's words and the shell identity found from them
  linemodel  the small line model of a terminal's output
  programstatus  the status reports a program prints, and the attention
             they give its session
The sessions and their streams:
  watches    open session.watch streams, and the events pushed to them
  blobs      in-band blob uploads on a pty stream
  writers    one writer among several pty streams of a session
  attached   who is attached to a pty session, for its listing
  hop        away and wake on a pty stream
  ptyrelay   the native relay of a pty stream's steady state
  ptysession terminal sessions on real pseudo-terminals (pty streams)
  ptyfollow  session.input and session.follow on those ptys
  listing    the listed connections of a session
  sessions   sessions kept in memory for the session.* control verbs
The verbs and the other stream kinds:
  auth       the login: challenge, signature check against authorized keys
  devices    the trusted device keys and the devices.* verbs
  takes, room, chat, screen, sync, attention_signal, notices, boxnames,
  execverb   the verbs of their names (each module's own text says which)
  harnesses  harnesses kept in memory for the harness.* verbs, on ptys or
             serving ACP transcripts (fixtures/), and their attach streams
  acp        ACP harnesses taking prompts: scripted turns, turn notices,
             permission steps, the guard of their attach streams
  messages   the message, grant, policy and link verbs, and their streams
  notify     notification queues and notices, in either generation of
             daemon, and the session events the command channel pushes
  transfer   upload and download streams with resume
  ext        extension streams: the reply, then a call's output frames
On top, the dispatch:
  scenario   the scripted behaviour, loaded from a JSON file
  control    the control stream: each request to the part that answers it
  connection what happens on one accepted stream
  server     the listener and its shutdown
  socketverb the `socket` verb: where the daemon listens
"""
