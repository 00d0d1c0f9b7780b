#include "cli/internal/verb_support/verb_kit/cmd_usage.h"

#include <cstdlib>
#include <vector>

#include "base/flag.h"
#include "base/utf8.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::verb_kit {
namespace {

constexpr std::string_view kAttachFlagsHeading = "Attach flags (bare invocation — no subcommand):";

// One row of the key reference: the keys, and the description's lines.
struct KeyRow {
  std::string_view keys;
  std::vector<std::string_view> lines;
};
struct KeySection {
  std::string_view heading;
  std::vector<KeyRow> rows;
};

std::vector<KeySection> KeySections() {
  return {
      {"In the session picker (this device's sessions, then remote-only ones):",
       {
           {"Enter · n", {"attach the selected session · start a new session"}},
           {"s · t", {"stop the session (it stays listed) · restart it"}},
           {"p", {"purge it from the gateway, this device and the list"}},
           {"i", {"pin or unpin; pinned sessions stay at the top"}},
           {"o", {"adopt an unorganized session's devbox into its route's box, after a confirmation"}},
           {"r · w", {"reload the list · watch the session in view mode"}},
           {"v · a", {"devices, through the relay once paired · authenticate while not trusted"}},
           {"g", {"the box picker"}},
           {"l · q", {"relays, on a relay route · quit"}},
       }},
      {"Keys (once attached — keystrokes otherwise pass through to the remote shell):",
       {
           {"Ctrl+]", {"the command composer"}},
           {"Ctrl+\\", {"lock the screen"}},
           {"F5 · Ctrl+[", {"redraw in place (Ctrl+[ needs the kitty keyboard protocol)"}},
           {"Shift+F5 · Ctrl+Opt+[", {"redraw by reattaching, as /reconnect does"}},
       }},
      {"In the composer:",
       {
           {"Enter", {"send the line to the session"}},
           {"Shift+Enter", {"a new line in the draft"}},
           {"Paste", {"pasted text goes into the draft"}},
           {"Tab", {"complete a slash command"}},
           {"↑ / ↓", {"earlier and later lines of the history"}},
           {"← / →", {"move the cursor (with Home/End, Ctrl+A/E, Ctrl+Home/End)"}},
           {"Backspace · Del", {"delete before · under the cursor"}},
           {"Ctrl+K · Ctrl+U", {"delete to the end · to the start of the line (and Ctrl+Backspace)"}},
           {"Ctrl+L", {"redraw the screen"}},
           {"Ctrl+C", {"clear the draft"}},
           {"Esc · Ctrl+]", {"leave the composer (and Ctrl+\\ locks)"}},
           {"Ctrl+] o · Esc", {"open · dismiss a chain notice (Ctrl+] waits 1 s for the o while the",
                               "notice is on screen)"}},
       }},
      {"In view mode (attached while another device writes):",
       {
           {"row 1", {"the view band; it narrows with the terminal's width"}},
           {"↑ / ↓ · wheel", {"scroll; g or End follows the cursor again"}},
           {"Ctrl+[", {"repaint and fetch the last five screens of scrollback; a bare Esc does the",
                       "same after a short wait"}},
           {"typing", {"opens a draft box; Enter asks to take write"}},
           {"Ctrl+]", {"the take-over band: ⏎ takes, esc watches, d detaches, q quits; a writer",
                       "that typed in the last 30 s is asked first"}},
           {"/commands", {"what a view-mode draft may run: /chat, /chat <text>, /version, /history,",
                          "/commands, /inbox, /message, /back, /harness, /detach and /quit"}},
       }},
      {"/chat (side panel; /chat <text> sends without opening it):",
       {
           {"writer", {"right at 120 columns or more (a third of the width), else bottom at 36 rows",
                       "or more, else full screen"}},
           {"viewer", {"beside the writer's screen, else over it: right on 100 columns or more, else",
                       "bottom, else full screen"}},
           {"Ctrl+]", {"the composer, with the panel kept"}},
           {"↑ / ↓ · p · Esc", {"pick a message · paste it into the session · close the panel"}},
           {"notices", {"8 s in the viewer's top line, then an unread count"}},
       }},
      {"Messages to this session (vantel message; shown by vantel, never sent to a model):",
       {
           {"card", {"each message is a card in the side panel's inbox"}},
           {"Ctrl+]", {"the composer, with the card kept"}},
           {"c · r · a · k", {"copy · reply · ack · ask the harness"}},
           {"h", {"hide the card here only"}},
           {"q · Esc", {"close the panel"}},
           {"y · e · g · n", {"on a draft: send as you · edit then send · send as agent · drop; a draft",
                              "expires after 10 minutes, at most 3 are open"}},
           {"viewer", {"a viewer sees the cards and cannot answer drafts"}},
           {"arrival", {"a glow on the last row for 5 s"}},
           {"/inbox", {"open the inbox tab"}},
           {"/message auto-agent on|off", {"let the harness answer messages on its own, or not"}},
       }},
      {"Harnesses on this session's gateway (/harness, alias /h; also through vantel ctl run):",
       {
           {"/harness", {"a picker of the gateway's harnesses, refreshed every 10 s"}},
           {"↑↓ · ⏎ · v", {"select · show it in place of the session · watch it read-only"}},
           {"r · e · / · Esc", {"refresh · end it · filter · close the picker"}},
           {"/harness <project>/<name>", {"show that harness directly"}},
           {"/harness next · prev", {"the next · previous harness"}},
       }},
      {"/switch in write mode (in view mode harnesses are reached with /harness):",
       {
           {"/switch", {"a picker of this box's sessions and harnesses"}},
           {"/switch <project>/<name>", {"show that harness in place of the session"}},
           {"older ravudid", {"sessions only: the daemon predates harness verbs"}},
       }},
      {"A harness shown in place of this session (from /harness or /switch):",
       {
           {"keys", {"go to the harness while you hold write"}},
           {"compose box", {"lines are sent to the harness"}},
           {"/release", {"give the harness's write role back"}},
           {"/history · /refresh", {"its transcript · repaint it"}},
           {"/back", {"back to the session"}},
           {"refused", {"the session's own commands are refused until /back"}},
       }},
      {"Slash commands (in the composer):",
       {
           {"/upload", {"send a file or folder to the box · /download fetches one back"}},
           {"/name", {"name the session · /settings changes a setting · /version the versions"}},
           {"/transport", {"move the session to another route of its box"}},
           {"/history", {"the transcript · /commands lists them all · /activity the activity table"}},
           {"/restart", {"restart the session · /reconnect reattach · /refresh repaint · /clear"}},
           {"/lock", {"lock the screen · /detach leave it running · /switch another session"}},
           {"/quit", {"leave vantel; /name with no name returns to auto naming"}},
       }},
  };
}

std::string KeyReference() {
  std::string out;
  for (const KeySection& s : KeySections()) {
    if (!out.empty()) out += '\n';
    out += s.heading;
    out += '\n';
    for (const KeyRow& r : s.rows) {
      std::string line = "  ";
      line += r.keys;
      std::size_t w = base::utf8::RuneCount(r.keys);
      line += w < 17 ? std::string(17 - w, ' ') : std::string(3, ' ');
      line += r.lines.front();
      out += line;
      out += '\n';
      for (std::size_t i = 1; i < r.lines.size(); ++i) {
        out.append(19, ' ');
        out += r.lines[i];
        out += '\n';
      }
    }
  }
  out += "\nRun 'vantel <command> --help' for a command's own page ('vantel docs' prints the\n"
         "full reference as markdown).\n";
  return out;
}

std::string BuildUsage() {
  const std::string n(ProgramName());
  base::FlagSet fs(n);
  AttachFlags flags;
  RegisterFlags(fs, &flags);
  std::vector<HelpRow> commands = HelpRows(Root());
  std::vector<HelpRow> flag_rows = FlagRows(&fs);
  std::vector<HelpRow> both = commands;
  both.insert(both.end(), flag_rows.begin(), flag_rows.end());
  std::size_t w = 0, d = 0;
  ColumnWidths(both, &w, &d);

  std::string out = n + " — the Vantel terminal client.\n\nUsage:\n";
  out += "  " + n + " [[<user>@]<box>] [flags]     attach a session (optionally naming the box, and its user)\n";
  out += "  " + n + " [<user>@]<box> --ssh <host>  attach over ssh at one of that box's hosts\n";
  out += "  " + n + " ssh <host> [flags]           attach a session over ssh to a host added with '" + n + " ssh add'\n";
  out += "  " + n + " <command> [flags]\n";
  out += "\nCommands:\n";
  out += RenderRowsAt(commands, w + 3, d);
  out += "\n";
  out += kAttachFlagsHeading;
  out += "\n";
  out += RenderRowsAt(flag_rows, w + 3, d);
  out += "\n";
  out += KeyReference();
  return out;
}

ExtensionBlockFn& ExtensionBlock() {
  static ExtensionBlockFn fn = [](const std::string&) { return std::string(); };
  return fn;
}

}  // namespace

const std::string& UsageText() {
  static const std::string text = BuildUsage();
  return text;
}

std::string UsageWithExtensions(std::string_view usage, std::string_view block) {
  if (block.empty()) return std::string(usage);
  std::string heading = "\n" + std::string(kAttachFlagsHeading);
  std::size_t at = usage.find(heading);
  std::string out;
  if (at == std::string_view::npos) {
    out = std::string(usage);
    out += '\n';
    out += block;
    return out;
  }
  out = std::string(usage.substr(0, at));
  out += '\n';
  out += block;
  out += usage.substr(at);
  return out;
}

void PrintUsage(base::Writer& out) {
  const char* home = std::getenv("HOME");
  std::string block = ExtensionBlock()(home ? home : "");
  (void)out.Write(UsageWithExtensions(UsageText(), block));
}

ScopedExtensionBlock::ScopedExtensionBlock(ExtensionBlockFn fn) : old_(std::move(ExtensionBlock())) {
  ExtensionBlock() = std::move(fn);
}

ScopedExtensionBlock::~ScopedExtensionBlock() { ExtensionBlock() = std::move(old_); }

}  // namespace vantel::verb_kit
