#include "cli/verbs/ext/extension_ext_verbs.h"

#include <unistd.h>

#include <memory>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/tabwriter.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/exec_run/exec_run.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_self_exec.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/ext/extension_call.h"
#include "cli/verbs/ext/extension_dial.h"
#include "core/protocol/init_line.h"

namespace vantel::verbs::ext {
namespace {

// The listing's JSON form; an empty list is written as [].
struct SocketList {
  std::optional<std::vector<extension_socket::Status>> sockets;
};
VANTEL_JSON(SocketList, (sockets, "sockets"))

int Usage(std::initializer_list<std::string_view> path, const std::string& message) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode(path);
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  return verb_kit::UsageFailMessage(node, fs.get(), message);
}

struct ChangeArgs {
  bool handled = false;
  int code = 0;
  std::string ext, address;
};

ChangeArgs ParseExtSocketChange(const std::string& word, const std::vector<std::string>& words) {
  ChangeArgs c;
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"ext", "socket", word});
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, words));
  c.handled = parsed.stop;
  c.code = parsed.code;
  if (c.handled) return c;
  const std::vector<std::string> pos = fs->Args();
  if (pos.size() != 2) {
    c.handled = true;
    c.code = verb_kit::UsageFail(node, fs.get(), "ext socket %s: want %s", word, node.args);
    return c;
  }
  if (base::Error err = CheckSocketRequest(pos[0], pos[1])) {
    c.handled = true;
    c.code = verb_kit::UsageFail(node, fs.get(), "ext socket %s: %v", word, err);
    return c;
  }
  c.ext = pos[0];
  c.address = pos[1];
  return c;
}

int ExtSocketAdd(const std::string& ext, const std::string& address, const ExtVerbDeps& deps) {
  if (base::Result<ResolvedExt> r = ResolveExtAddress(address); !r.ok()) return ExtFail("socket add", r.error(), 1, deps);
  base::Result<extension_socket::Sockets> s = deps.new_sockets();
  if (!s.ok()) return ExtFail("socket add", s.error(), 1, deps);
  base::Result<extension_socket::Added> a = s->Add(base::Background(), ext, address);
  if (!a.ok()) return ExtFail("socket add", a.error(), 1, deps);
  deps.out->Write(base::Sprintf("%s %s %s listens at %s as %s%s\n", glyph::Now().OK, ext, address, a->row.Path,
                                a->row.Label, a->hashed ? " (hashed name: the address does not fit in the path)" : ""));
  return 0;
}

int RunExtSocketChange(const std::string& word, const std::vector<std::string>& words, const ExtVerbDeps& deps) {
  ChangeArgs c = ParseExtSocketChange(word, words);
  if (c.handled) return c.code;
  if (deps.system != "darwin") {
    return ExtFail("socket " + word, base::MakeError("sockets are LaunchAgents, so they need macOS"), 1, deps);
  }
  if (word == "add") return ExtSocketAdd(c.ext, c.address, deps);
  base::Result<extension_socket::Sockets> s = deps.new_sockets();
  if (!s.ok()) return ExtFail("socket remove", s.error(), 1, deps);
  extension_socket::Removed r = s->Remove(base::Background(), c.ext, c.address);
  if (r.error) return ExtFail("socket remove", r.error, 1, deps);
  if (!r.removed) {
    return ExtFail("socket remove", base::Errorf("no socket for %s %s", c.ext, c.address), 1, deps);
  }
  deps.out->Write(base::Sprintf("%s removed the socket for %s %s\n", glyph::Now().OK, c.ext, c.address));
  return 0;
}

void PrintExtSockets(base::Writer& out, const std::vector<extension_socket::Status>& list) {
  base::TabWriter tw(&out, 0, 8, 2, ' ', 0);
  auto yes = [](bool b) { return b ? "yes" : "no"; };
  tw.Write("EXT\tADDRESS\tLOADED\tSOCKET\tSTALE\tPATH\n");
  for (const extension_socket::Status& s : list) {
    tw.Write(base::Sprintf("%s\t%s\t%s\t%s\t%s\t%s\n", s.Ext, s.Address, yes(s.Loaded), yes(s.Socket), yes(s.Stale),
                           s.Path));
  }
  tw.Flush();
}

int RunExtSocketList(const std::vector<std::string>& words, const ExtVerbDeps& deps) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"ext", "socket", "list"});
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, words));
  if (parsed.stop) return parsed.code;
  const std::vector<std::string> pos = fs->Args();
  if (pos.size() > 1) return verb_kit::StrayArgsFail(node, fs.get(), std::vector<std::string>(pos.begin() + 1, pos.end()));
  const bool json = fs->Lookup("json") && fs->Lookup("json")->value->String() == "true";
  base::Result<extension_socket::Sockets> s = deps.new_sockets();
  if (!s.ok()) return ExtFail("socket list", s.error(), 1, deps);
  base::Result<std::vector<extension_socket::Status>> list =
      s->List(base::Background(), pos.empty() ? std::string_view() : std::string_view(pos.front()));
  if (!list.ok()) return ExtFail("socket list", list.error(), 1, deps);
  if (json) {
    base::Result<std::string> text = base::json::MarshalIndent(SocketList{std::move(*list)}, "", "  ");
    if (!text.ok()) return ExtFail("socket list", text.error(), 1, deps);
    deps.out->Write(*text + "\n");
    return 0;
  }
  PrintExtSockets(*deps.out, *list);
  return 0;
}

int RunExtSocket(const std::vector<std::string>& words, const ExtVerbDeps& deps) {
  if (words.empty()) return Usage({"ext", "socket"}, "ext socket: missing subcommand");
  const std::string& w = words.front();
  if (w == "-h" || w == "--h" || w == "-help" || w == "--help") {
    verb_kit::PrintVerbPage(*deps.out, verb_kit::HelpNode({"ext", "socket"}));
    return 0;
  }
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (w == "add" || w == "remove") return RunExtSocketChange(w, rest, deps);
  if (w == "list") return RunExtSocketList(rest, deps);
  return Usage({"ext", "socket"}, base::Sprintf("ext socket: unknown subcommand %q", w));
}

}  // namespace

int ExtFail(std::string_view word, const base::Error& err, int code, const ExtVerbDeps& deps) {
  std::string text = err.Text();
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  deps.err_out->Write(
      base::Sprintf("%s %s ext %s: %s\n", glyph::Now().Fail, build_channel::Names().Client, word, text));
  return code;
}

base::Error CheckSocketRequest(std::string_view ext, std::string_view address) {
  if (!protocol::ValidExtName(ext)) return base::Errorf("%q is not an extension name", ext);
  return CheckExtAddress(address);
}

extension_socket::Paths DefaultSocketPaths(std::string_view home) {
  const channel::Names& names = build_channel::Names();
  return extension_socket::Paths{.Home = std::string(home),
                                 .Dir = std::string(names.UserDir),
                                 .Client = std::string(names.Client),
                                 .Beta = build_channel::Text() == channel::kBetaText};
}

base::Result<extension_socket::Sockets> ExtensionSockets() {
  VANTEL_ASSIGN_OR_RETURN(std::string home, base::HomeDir());
  extension_socket::Sockets s;
  s.paths = DefaultSocketPaths(home);
  s.UID = ::getuid();
  s.launchd = std::make_shared<extension_socket::Launchctl>();
  s.Bin = verb_kit::SelfPath();
  s.Resolves = [](std::string_view address) { return ResolveExtAddress(address).ok(); };
  return s;
}

std::string_view BuiltForSystem() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

int RunExtWith(const std::vector<std::string>& words, const ExtVerbDeps& deps) {
  if (words.empty()) return Usage({"ext"}, "ext: missing subcommand");
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (words.front() == "call") return RunExtCall(rest, deps);
  if (words.front() == "dial") return RunExtDial(rest, deps);
  if (words.front() == "socket") return RunExtSocket(rest, deps);
  return Usage({"ext"}, base::Sprintf("ext: unknown subcommand %q", words.front()));
}

int RunExt(const std::vector<std::string>& words, base::Writer& out) {
  ExtVerbDeps deps{.in_fd = STDIN_FILENO,
                   .out = &out,
                   .err_out = &verb_kit::Stderr(),
                   .new_target = NewExtTarget(),
                   .new_sockets = ExtensionSockets,
                   .cancel_on_signal = exec_run::CancelOnSignal,
                   .system = std::string(BuiltForSystem())};
  return RunExtWith(words, deps);
}

}  // namespace vantel::verbs::ext
