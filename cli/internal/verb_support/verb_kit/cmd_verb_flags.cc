#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

#include <algorithm>

#include "base/strings.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/verb_support/verb_kit/cmd_help.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"

namespace vantel::verb_kit {

int PrintVerbPage(base::Writer& out, const CmdNode& node) {
  std::unique_ptr<base::FlagSet> fs = NewVerbFlagSet(node);
  PrintVerbHelp(out, node, fs.get());
  return 0;
}

std::unique_ptr<base::FlagSet> NewVerbFlagSet(const CmdNode& node) {
  FlagRegistrar reg = FindFlagRegistrar(RelativePath(node));
  if (reg == nullptr) return nullptr;
  auto fs = std::make_unique<base::FlagSet>(node.path);
  reg(*fs);
  return fs;
}

std::unique_ptr<base::FlagSet> VerbFlagSetOrEmpty(const CmdNode& node) {
  std::unique_ptr<base::FlagSet> fs = NewVerbFlagSet(node);
  if (fs == nullptr) fs = std::make_unique<base::FlagSet>(node.path);
  return fs;
}

bool IsHelpWord(std::string_view w) { return w == "-h" || w == "--h" || w == "-help" || w == "--help"; }

std::vector<std::string> HoistFlags(const base::FlagSet& fs, const std::vector<std::string>& words) {
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (IsHelpWord(w)) {
      flags.push_back(w);
      continue;
    }
    if (w.size() >= 2 && w[0] == '-') {
      std::size_t eq = w.find('=');
      std::string_view name = std::string_view(w).substr(0, eq);
      while (!name.empty() && name.front() == '-') name.remove_prefix(1);
      if (const base::Flag* f = fs.Lookup(name)) {
        flags.push_back(w);
        if (eq == std::string::npos && !f->value->IsBoolFlag()) {
          if (i + 1 < words.size()) {
            flags.push_back(words[++i]);
          } else {
            // No value follows: leave the flag last so the parser says so,
            // rather than handing it the separator as its value.
            return flags;
          }
        }
        continue;
      }
    }
    positional.push_back(w);
  }
  flags.emplace_back("--");
  flags.insert(flags.end(), positional.begin(), positional.end());
  return flags;
}

ParseOutcome ParseVerbFlags(const CmdNode& node, base::FlagSet& fs, const std::vector<std::string>& words) {
  fs.DiscardOutput();
  fs.SetUsage([] {});
  if (!words.empty() && IsHelpWord(words.front())) {
    PrintVerbHelp(Stdout(), node, &fs);
    return {true, 0};
  }
  base::Error err = fs.Parse(words);
  if (!err) return {false, 0};
  if (base::Is(err, base::kErrHelp)) {
    PrintVerbHelp(Stdout(), node, &fs);
    return {true, 0};
  }
  return {true, UsageFail(node, &fs, "%s: %v", RelativePath(node), err)};
}

int UsageFailMessage(const CmdNode& node, const base::FlagSet* fs, std::string_view message) {
  std::string out(ProgramName());
  out += ": ";
  out += message;
  out += "\n\n";
  out += RenderVerbHelp(node, fs);
  (void)Stderr().Write(out);
  return 2;
}

namespace {
// The flag a dashed word names: its dashes and any "=value" left off.
std::string_view FlagName(std::string_view word) {
  std::string_view name = word.substr(0, std::min(word.find('='), word.size()));
  while (!name.empty() && name.front() == '-') name.remove_prefix(1);
  return name;
}
}  // namespace

const std::string* FirstUnknownFlag(const base::FlagSet* fs, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w.size() < 2 || w[0] != '-') continue;
    if (fs == nullptr || fs->Lookup(FlagName(w)) == nullptr) return &w;
  }
  return nullptr;
}

const std::string* LeadingUnknownFlag(const base::FlagSet& fs, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--" || IsHelpWord(w) || w.size() < 2 || w[0] != '-') return nullptr;
    const base::Flag* f = fs.Lookup(FlagName(w));
    if (f == nullptr) return &w;
    if (w.find('=') == std::string::npos && !f->value->IsBoolFlag()) ++i;  // its value
  }
  return nullptr;
}

std::string UnknownFlagText(std::string_view word) {
  return "flag provided but not defined: -" + std::string(FlagName(word));
}

int AddressFail(const CmdNode& node, const base::FlagSet* fs, const base::Error& err, std::string_view message) {
  const addr::ResolveError* re = base::As<addr::ResolveError>(err);
  if (re == nullptr || re->Part == "session") return UsageFailMessage(node, fs, message);
  (void)Stderr().Write(std::string(ProgramName()) + ": " + std::string(message) + "\n");
  return 2;
}

int UnknownFlagFail(const CmdNode& node, const base::FlagSet* fs, std::string_view word) {
  return UsageFail(node, fs, "%s: %s", RelativePath(node), UnknownFlagText(word));
}

int StrayArgsFail(const CmdNode& node, const base::FlagSet* fs, const std::vector<std::string>& stray) {
  // A dashed word the set does not know is a mistyped flag more often than
  // an argument: it is named as the parser names one, the same for every verb.
  if (const std::string* flag = FirstUnknownFlag(fs, stray)) return UnknownFlagFail(node, fs, *flag);
  return PlainStrayArgsFail(node, fs, stray);
}

int PlainStrayArgsFail(const CmdNode& node, const base::FlagSet* fs, const std::vector<std::string>& stray) {
  return UsageFail(node, fs, "%s: unexpected argument(s): %s", RelativePath(node), base::strings::Join(stray, " "));
}

}  // namespace vantel::verb_kit
