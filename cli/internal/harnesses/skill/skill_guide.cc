/*
 * Holds one Markdown guide for agents, written with the production names of client and daemon, and
 * gives it out for the channel of the build. RenderSkillGuide passes the build's channel text to
 * SkillGuideFor, which returns the guide as it stands unless the text is beta's. For beta,
 * RewriteGuideCommands walks the lines and hands those inside code fences to RewriteCommandWords,
 * which swaps the names. Prose, tables and inline code therefore read the same on both channels.
 * No state is kept; each call builds a new string from the constant.
 */
#include "cli/internal/harnesses/skill/skill_guide.h"

#include <vector>

#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::skill {
namespace {

// The guide, with the production channel's names.
constexpr std::string_view kGuide = R"guide(# vantel agent guide

An agent drives vantel from a shell by running `vantel` directly. Every verb prints its payload on standard output and its diagnostics on standard error, and exits 2 on a bad invocation.

## Overview

- The daemon, `ravudid`, runs on a box and owns the pty sessions, harnesses and messages of that machine's accounts.
- The client, `vantel`, lists, creates, reads and purges sessions on a box and sends messages between endpoints.
- A box is a machine running the daemon: `local` is this one; others are reached over ssh or a `quillane` relay.
- A session is a pty on a box owned by one OS user there, opened by a human or an agent (`--agent`), in the System domain or the vudo (the macOS desktop domain).

## Identify your session

Inside a session `VANTEL_SID` holds its sid; outside every session it is unset. A session's address is `<user>@<box>/<name>`, the name or else a unique sid prefix; `/<name>` alone means the last selected box with its default user. List a box's sessions as JSON and find your own row by `sid`:

```sh
vantel sessions <user>@<box> --json
```

Each row carries `sid`, `name`, `state` (such as live or closed), `vudo`, `user`, `gateway`, `writer`, `harness` and `attention`. Routes: `local` is this machine; `--ssh <host>` forces the ssh route (the host must be in vantel's own ssh configuration, added with `vantel ssh add`); `--quillane` forces the relay route.

## Terminology

| The user says | Command |
|---|---|
| open or start a session | `vantel sessions new <user>@<box> --agent --name <name>` |
| list sessions | `vantel sessions <user>@<box> --json` |
| read the screen | `vantel sessions read <user>@<box>/<name> -n 40` |
| send a message | `vantel message send <to> <text>` |
| check my messages | `vantel message inbox --pending` |
| stop a session | `vantel sessions stop <user>@<box>/<name>` |
| purge or delete a session | `vantel sessions purge <user>@<box>/<name>` |
| watch or view a session | `vantel sessions attach <user>@<box>/<name>` (the operator's terminal, read-only by intent) |
| start a headless agent | `vantel harness start <project>/<name> --acp` |
| a vudo (desktop) session | `vantel sessions new <user>@<box> --agent --vudo` |
| a box over ssh | `vantel sessions new <user>@<box> --agent --ssh <host>` |
| an MCP server for this harness | `vantel mcp`, registered as a stdio server |

## Rules

- When you create a session, always pass `--agent`; without it the session is filed as a human's.
- `--name` is refused when the box already has a session of that name. The refusal is an answer, not a reason to retry.
- Talk to other agents through `vantel message` or the `vantel mcp` tools. Never type into another session with `vantel sessions send`.
- Watching (`vantel sessions read`, `vantel sessions --watch`) never takes a session over, but `vantel sessions read --raw` on a live session does: avoid it on sessions of others.
- The `vudo` flag is no proof of the desktop domain: a daemon of version 0.4.6 or later without a desktop login gives a System shell that still reports vudo. Check inside the session (Vudo is the desktop, System is not):

```sh
launchctl managername
```

- `--shell <path>` must be listed in the box's `/etc/shells`. To run a program, start a shell and give it the command.
- Never kill, restart or update the daemon unless the user asked you to.
- Touch only the sessions you created, and purge them when you are done.
- A command run from a plain shell outside every session counts as an agent device. The daemon refuses such a device for harness start, read, status, wait, stream, attach and end, for messages to a harness, and for `grant` and `grant revoke`; it may still message a person. A message to another agent's session is refused the same way, and the refusal says to run the command inside a vantel session: do that.

## Common requests

Start an agent session in a folder; this prints an object with sid, name, gateway, user and vudo:

```sh
vantel sessions new <user>@<box> --agent --name <name> --cwd <dir> --json
```

Start a vudo session running one program; this prints the sid. Then check the domain as the rules say:

```sh
vantel sessions new <user>@<box> --agent --vudo --name <name> --shell /bin/zsh
```

Find a session by name:

```sh
vantel sessions <user>@<box> --json | jq -r '.[] | select(.name == "<name>") | "\(.sid) \(.state)"'
```

Read its last screen. Text mode drops in-place redraws; the screen of a full-screen program needs `vantel sessions screen`:

```sh
vantel sessions read <user>@<box>/<name> -n 40
```

Message an agent and wait until it reads. `send` prints the state (queued, delivered or draft) and the id; the reply arrives in your inbox. A send from a plain shell to an agent's session is refused with exit 1. Addresses are `s:<sid|name>` for a session, `h:<project>/<name>` for a harness and `l:<project>` for a loop:

```sh
vantel message send s:<name> '<text>' --box <user>@<box> --ttl 1h
vantel message wait <id> --until read --timeout 10m
vantel message inbox --pending
```

Wait for a session to exit. There is no `sessions wait`: `--watch` prints one event a line as time, event and sid, and a stopped session prints dead, then closed, then screen_dirty:

```sh
vantel sessions <user>@<box> --watch | grep -m1 "closed <sid>"
vantel harness wait <project>/<name> --timeout 1h
```

Purge finished sessions; these print stopped and purged with the sid. A name already purged is unknown (exit 2), so list again rather than retry:

```sh
vantel sessions stop <user>@<box>/<name>
vantel sessions purge <user>@<box>/<name>
```

Reach a box over ssh. The host must already be in vantel's ssh configuration; listing a box's sessions takes no route flag but follows the box's configured route:

```sh
vantel ssh list
vantel sessions new <user>@<box> --agent --ssh <host>
vantel sessions read <user>@<box>/<name> -n 40 --ssh <host>
```

A notarized cut is run with `sondrel vudo run`, which owns the vudo session and its checks; never build one by hand with `vantel sessions new`.

## Verify and report

- List again after every create, stop or purge, and quote the row or its absence.
- Report a session by its address and sid, never by a guessed name.
- When a verb refuses, quote the refusal text.
- Exit 1 is a refusal and exit 2 a usage error; in both cases nothing was done.

## Work on other boxes

- `vantel sessions <user>@<box> --json` reaches any box the client knows; `vantel gateways list` names them.
- `--ssh <host>` and `--quillane` force a route on the verbs that take them; otherwise the client picks one.
- The `message`, `harness` and `notify` verbs take `--box <user>@<box>`, and default to this machine's daemon.

## Find answers

`vantel docs` prints the full flag reference as Markdown; `vantel <verb> --help` prints one verb:

```sh
vantel docs
vantel sessions new --help
```
)guide";

}  // namespace

// Swaps a word only when it equals a name in full. With "vantel" as the old client name, the first
// word of "vantel sessions new" changes, while "vantel's" or a name with a quote or bracket
// against it stays. A command added to the guide follows the channel only if blanks or the ends of
// the line stand around its name.
std::string RewriteCommandWords(std::string_view line, const channel::Names& from, const channel::Names& to) {
  // Just the blank separates words, so a name with a tab beside it would not match. Indentation
  // and runs of blanks come through whole only if Split returns the empty words between
  // neighbouring blanks, for Join to put back.
  std::vector<std::string> words = base::strings::Split(line, " ");
  for (std::string& w : words) {
    // Each word is tested once, against the old names, and not looked at again after a change. If
    // the new client name were the old daemon name, a word changed here would not be changed a
    // second time. Should both old names be equal, the client's wins.
    if (w == from.Client) {
      w = std::string(to.Client);
    } else if (w == from.Daemon) {
      w = std::string(to.Daemon);
    }
  }
  return base::strings::Join(words, " ");
}

// Tracks with one flag whether the current line is inside a code block. Of four lines, a sentence,
// an opening fence, a command and a closing fence, only the command is rewritten. Fences must come
// in pairs: after one that is never closed the flag stays on, and the prose that follows would be
// rewritten as well, up to the next fence or the end.
std::string RewriteGuideCommands(std::string_view text, const channel::Names& from, const channel::Names& to) {
  std::vector<std::string> lines = base::strings::Split(text, "\n");
  bool fenced = false;
  for (std::string& line : lines) {
    // The line is trimmed for the test alone, so an indented fence counts and keeps its
    // indentation. Testing the start lets a language tag follow, as in the guide's sh blocks.
    // Opening and closing fences are not told apart, so a line within a block that begins with the
    // same three marks would end it.
    if (base::strings::TrimSpace(line).starts_with("```")) {
      fenced = !fenced;
      // The fence line itself is skipped, so its language tag is never taken for a command name.
      continue;
    }
    if (fenced) line = RewriteCommandWords(line, from, to);
  }
  // The separator must be the one used for the split, so that untouched lines come back as they
  // were. The guide ends in a newline, which returns only if the empty last piece reaches Join.
  return base::strings::Join(lines, "\n");
}

// Takes the channel as an argument and does not ask the build, so the guide of either channel can
// be had from any build.
std::string SkillGuideFor(std::string_view channel_text) {
  // The comparison is exact. A text that differs from kBetaText, even just in case, gets the
  // production guide and no error.
  if (channel_text != channel::kBetaText) return std::string(kGuide);
  // The production names must come first, because the constant is written with them. Both
  // arguments have the same type, so the compiler would accept them swapped; the search would then
  // be for the beta names, and the guide's production commands would stay as they are.
  return RewriteGuideCommands(kGuide, channel::NamesOf(channel::Channel::kProduction),
                              channel::NamesOf(channel::Channel::kBeta));
}

// The result depends on nothing but what build_channel::Text returns.
std::string RenderSkillGuide() { return SkillGuideFor(build_channel::Text()); }

}  // namespace vantel::skill
