#include "cli/verbs/notify/notify_notices.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "base/duration.h"
#include "base/flag.h"
#include "base/flag_number.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/notify/notify_internal.h"
#include "cli/verbs/reach/reach_json.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/notice_schema.h"
#include "core/protocol/notice_verbs.h"

namespace vantel::verbs::notify {
namespace {

using Words = std::vector<std::string>;
using base::flagnum::NumStatus;

// The conversion failures, worded as the classic string conversions word
// them.
base::Error ConversionError(std::string_view func, std::string_view text, NumStatus st) {
  return base::MakeError(base::Sprintf("strconv.%s: parsing %q: %s", func, text,
                                       st == NumStatus::kRange ? "value out of range" : "invalid syntax"));
}

// A signed decimal integer: an optional sign, then digits only.
NumStatus ParseDecimal(std::string_view text, int64_t* out) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return NumStatus::kSyntax;
  for (char c : digits) {
    if (c < '0' || c > '9') return NumStatus::kSyntax;
  }
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *out);
  if (ec == std::errc::result_out_of_range) return NumStatus::kRange;
  return ec == std::errc() && end == number.data() + number.size() ? NumStatus::kOk : NumStatus::kSyntax;
}


// A leaf's words after the parse of its flags.
struct Parsed {
  const verb_kit::CmdNode* node = nullptr;
  std::unique_ptr<base::FlagSet> fs;
  reach::BoxFlagValues box;
  int code = -1;  // >= 0: the run ends with it
};
Parsed ParseNoticeLeaf(std::initializer_list<std::string_view> path, const Words& args, int least, int most) {
  Parsed p;
  p.node = &verb_kit::HelpNode(path);
  p.fs = verb_kit::VerbFlagSetOrEmpty(*p.node);
  if (reach::ReachParse r = reach::ParseReachLeaf(*p.node, *p.fs, &p.box, args, least, most); r.done) p.code = r.code;
  return p;
}

// The message client of the leaf's box, then the work; a failure of either
// through ReachFail.
int WithClient(const Parsed& p, const reach::ReachEnv& env,
               const std::function<base::Error(message_client::Client&)>& work) {
  base::Result<std::shared_ptr<message_client::Client>> client = env.client(p.box);
  if (!client.ok()) return NotifyFail(*p.node, client.error());
  if (base::Error err = work(**client)) return NotifyFail(*p.node, err);
  return 0;
}

std::function<std::string(const std::string&)> ProcessEnv() {
  return [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return std::string(v != nullptr ? v : "");
  };
}

std::vector<std::string> Subjects(const base::FlagSet& fs) {
  const std::string text = FlagText(fs, "subject");
  return text.empty() ? std::vector<std::string>{} : base::strings::Split(text, ",");
}

}  // namespace

std::string DefaultSubject(const std::function<std::string(const std::string&)>& getenv) {
  if (const std::string h = getenv("VANTEL_HARNESS"); !h.empty() && protocol::ParseHarnessRef(h).ok()) {
    return "h:" + h;
  }
  if (const std::string sid = getenv("VANTEL_SID"); verb_kit::IsSessionID(sid)) return "s:" + sid;
  return {};
}

base::Result<base::json::Value> TypedValue(std::string_view type, std::string_view text) {
  if (type == "enum" || type == "string") return base::json::Value(text);
  if (type == "int") {
    int64_t n = 0;
    if (NumStatus st = ParseDecimal(text, &n); st != NumStatus::kOk) return ConversionError("ParseInt", text, st);
    return base::json::Value(n);
  }
  if (type == "number") {
    double d = 0;
    if (NumStatus st = base::flagnum::ParseFloat64(text, &d); st != NumStatus::kOk) {
      return ConversionError("ParseFloat", text, st);
    }
    return base::json::Value(d);
  }
  bool b = false;
  if (type == "bool") {
    if (!base::flagnum::ParseBool(text, &b)) return ConversionError("ParseBool", text, NumStatus::kSyntax);
    return base::json::Value(b);
  }
  // No type of its own: what the text reads as.
  if (int64_t n = 0; ParseDecimal(text, &n) == NumStatus::kOk) return base::json::Value(n);
  if (base::flagnum::ParseBool(text, &b)) return base::json::Value(b);
  return base::json::Value(text);
}

base::Result<protocol::NoticeFields> NoticeFields(std::string_view topic, const Words& words) {
  protocol::NoticeFields fields;
  if (words.empty()) return fields;
  const std::optional<protocol::NoticeSchema> schema = protocol::NoticeSchemaFor(topic);
  for (const std::string& word : words) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return base::MakeError(base::Sprintf("field %q is not key=value", word));
    const std::string key = word.substr(0, eq);
    const protocol::NoticeField* f = schema ? schema->Find(key) : nullptr;
    base::Result<base::json::Value> v = TypedValue(f != nullptr ? f->type : std::string(), word.substr(eq + 1));
    if (!v.ok()) return base::Errorf("field %s: %w", key, v.error());
    fields[key] = std::move(*v);
  }
  return fields;
}

int RunNotifyPublish(const Words& args, const reach::ReachEnv* env) {
  Parsed p = ParseNoticeLeaf({"notify", "publish"}, args, 1, -1);
  if (p.code >= 0) return p.code;
  const std::function<std::string(const std::string&)> getenv = env != nullptr ? env->getenv : ProcessEnv();
  protocol::NotifyPublishRequest req;
  const Words& pos = p.fs->Args();
  req.topic = pos.front();
  req.subject = FlagText(*p.fs, "subject");
  if (req.subject.empty()) req.subject = DefaultSubject(getenv);
  base::Result<base::Duration> ttl = base::ParseDuration(FlagText(*p.fs, "ttl"));
  // Whole seconds, the fraction dropped: 1.5 s is 1, 500 ms is 0 (the default).
  req.ttl_s = ttl.ok() ? std::chrono::duration_cast<std::chrono::seconds>(*ttl).count() : 0;
  if (req.subject.empty()) {
    return verb_kit::UsageFail(*p.node, p.fs.get(), "notify publish: needs --subject outside a harness or session");
  }
  base::Result<protocol::NoticeFields> fields = NoticeFields(req.topic, Words(pos.begin() + 1, pos.end()));
  if (!fields.ok()) return verb_kit::UsageFail(*p.node, p.fs.get(), "notify publish: %v", fields.error());
  req.fields = std::move(*fields);
  if (base::Error err = req.Validate()) return verb_kit::UsageFail(*p.node, p.fs.get(), "notify publish: %v", err);
  if (env == nullptr) return -1;
  const bool json = FlagOn(*p.fs, "json");
  return WithClient(p, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::NotifyPublishResponse r, c.Publish(req));
    return WritePublished(*env->out, r.id, r.coalesced, json);
  });
}

int RunNotifyLatest(const Words& args, const reach::ReachEnv* env) {
  Parsed p = ParseNoticeLeaf({"notify", "latest"}, args, 1, -1);
  if (p.code >= 0) return p.code;
  const Words topics = p.fs->Args();
  const Words subjects = Subjects(*p.fs);
  if (base::Error err = protocol::validateNoticeSelection(topics, subjects)) {
    return verb_kit::UsageFail(*p.node, p.fs.get(), "notify latest: %v", err);
  }
  if (env == nullptr) return -1;
  const bool json = FlagOn(*p.fs, "json");
  return WithClient(p, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::Notice> notices, c.Latest(topics, subjects));
    return WriteNotices(*env->out, notices, json);
  });
}

int RunNotifyTopics(const Words& args, const reach::ReachEnv* env) {
  Parsed p = ParseNoticeLeaf({"notify", "topics"}, args, 0, 0);
  if (p.code >= 0) return p.code;
  if (env == nullptr) return -1;
  const bool json = FlagOn(*p.fs, "json");
  return WithClient(p, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::NoticeSchema> topics, c.Topics());
    if (json) return reach::WriteJSONLine(*env->out, protocol::NotifyTopicsResponse{.topics = std::move(topics)});
    std::string text;
    for (const protocol::NoticeSchema& s : topics) text += notify_common::TopicLine(s) + "\n";
    return env->out->Write(text);
  });
}

base::Error WritePublished(base::Writer& out, std::string_view id, bool coalesced, bool json) {
  if (json) {
    return reach::WriteJSONLine(out, protocol::NotifyPublishResponse{.id = std::string(id), .coalesced = coalesced});
  }
  const std::string shown = id.empty() ? std::string(kEmDash) : display_text::Clean(id);
  return out.Write(std::string(coalesced ? "coalesced " : "published ") + shown + "\n");
}

namespace {

struct NoticeList {
  std::optional<std::vector<protocol::Notice>> notices;
};
VANTEL_JSON(NoticeList, (notices, "notices"))

}  // namespace

base::Error WriteNotices(base::Writer& out, const std::vector<protocol::Notice>& notices, bool json) {
  // An empty list is printed as one ([]), as the daemon sent it: readers
  // iterate over it.
  if (json) return reach::WriteJSONLine(out, NoticeList{.notices = notices});
  std::string text;
  for (const protocol::Notice& n : notices) text += notify_common::NoticeLine(n) + "\n";
  if (text.empty()) return {};
  return out.Write(text);
}

}  // namespace vantel::verbs::notify
