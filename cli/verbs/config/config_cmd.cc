#include "cli/verbs/config/config_cmd.h"

#include <unistd.h>

#include "base/fd_stream.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verbs::config {
namespace {

namespace json = base::json;
using client_config::Op;

constexpr std::size_t kReadChunk = 4096;

int ApplyFail(const base::Error& err) {
  (void)verb_kit::Stderr().Write(base::Sprintf("%s config apply: %v\n", verb_kit::ProgramName(), err));
  return 1;
}

// The first JSON value of in: read until it is complete (or the input
// ends), so whatever follows it is never waited for.
std::string FirstValueText(base::Reader& in, base::Error& read_err) {
  std::string data;
  char buf[kReadChunk];
  for (;;) {
    base::Result<std::size_t> n = in.Read(buf, sizeof buf);
    if (!n.ok()) {
      if (!base::Is(n.error(), base::kEOF)) read_err = n.error();
      return data;
    }
    data.append(buf, *n);
    base::Result<std::size_t> end = json::FirstValueEnd(data);
    if (end.ok()) return data;
    // Only a value cut off by the end of what was read so far wants more.
    const json::SyntaxError* syntax = base::As<json::SyntaxError>(end.error());
    if (syntax == nullptr || static_cast<std::size_t>(syntax->offset) < data.size()) return data;
  }
}

base::Result<std::vector<Op>> ReadOps(base::Reader& in) {
  base::Error read_err;
  const std::string text = FirstValueText(in, read_err);
  if (read_err) return read_err;
  std::vector<Op> ops;
  base::Result<std::size_t> r = json::UnmarshalFirst(text, ops, json::DecodeOptions{.disallow_unknown = true});
  if (!r.ok()) return client_config::ShapeError(r.error());
  return ops;
}

// A long value would push the other ops off the operator's screen: its
// first bytes, with the count of the rest.
constexpr std::size_t kShownValueBytes = 60;
std::string shownValue(std::string_view json) {
  if (json.size() <= kShownValueBytes) return std::string(json);
  return base::Sprintf("%s…[+%d bytes]", json.substr(0, kShownValueBytes), json.size() - kShownValueBytes);
}

}  // namespace

base::Error checkApplyOps(const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    if (op.Kind != client_config::kOpSet && op.Kind != client_config::kOpRemove &&
        op.Kind != client_config::kOpAdd && op.Kind != client_config::kOpDelete &&
        op.Kind != client_config::kOpOrder) {
      return base::Errorf("unknown op %q", op.Kind);
    }
  }
  return {};
}

std::string applyChange(const std::vector<Op>& ops) {
  std::string out = "apply to the config";
  for (const Op& op : ops) {
    out += "\n  " + base::Quote(op.Kind) + " ";
    for (std::size_t i = 0; i < op.Path.size(); ++i) {
      if (i > 0) out += '.';
      out += base::Quote(op.Path[i]);
    }
    if (!op.Value.empty()) out += " = " + base::Quote(shownValue(op.Value));
  }
  return out;
}

int runConfigApply(base::Reader& in, base::Writer& out, const std::string& path) {
  base::Result<std::vector<Op>> ops = ReadOps(in);
  if (!ops.ok()) return ApplyFail(base::Errorf("read ops: %w", ops.error()));
  if (base::Error err = checkApplyOps(*ops)) return ApplyFail(err);
  if (!ops->empty()) {
    if (base::Error err = client_auth::OperatorTTYGuard().Approve(applyChange(*ops))) return ApplyFail(err);
  }
  base::Result<client_config::UpdateResult> applied = client_config::ApplyOps(path, *ops);
  if (!applied.ok()) return ApplyFail(applied.error());
  if (base::Error err = out.Write(applied->Revision + "\n")) return ApplyFail(err);
  return 0;
}

int runConfig(const std::vector<std::string>& words, base::Writer& out) {
  const verb_kit::CmdNode& config = verb_kit::HelpNode({"config"});
  const bool on_apply = !words.empty() && words.front() == "apply";
  for (const std::string& w : words) {
    if (verb_kit::IsHelpWord(w)) return verb_kit::PrintVerbPage(out, on_apply ? verb_kit::HelpNode({"config", "apply"}) : config);
  }
  if (words.empty()) return verb_kit::UsageFail(config, nullptr, "config: name a subcommand");
  if (!on_apply) return verb_kit::UsageFail(config, nullptr, "config: unknown subcommand %q", words.front());
  if (words.size() > 1) {
    return verb_kit::StrayArgsFail(verb_kit::HelpNode({"config", "apply"}), nullptr,
                                   std::vector<std::string>(words.begin() + 1, words.end()));
  }
  base::FdStream in(STDIN_FILENO);
  return runConfigApply(in, out, client_config::DefaultPath());
}

}  // namespace vantel::verbs::config
