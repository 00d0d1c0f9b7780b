// `notify publish`, `notify latest` and `notify topics`: the notices a box's
// daemon keeps per topic and subject, one exchange each through the message
// client of the box --box names (this machine's by default). Each run
// doubles as its own check: without an environment it only parses and
// validates its words and gives -1 for a good line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/notice.h"

namespace vantel::verbs::notify {

// The subject a publish is about by default: h:<VANTEL_HARNESS> in a
// harness, else s:<VANTEL_SID> in a session, else none.
std::string DefaultSubject(const std::function<std::string(const std::string&)>& getenv);

// One value as the field's type reads it: int (a signed 64-bit decimal),
// number (a double), bool (the twelve spellings), enum and string (the text
// unchanged); for no type, an integer when it is one, else a bool when it is
// one, else the text.
base::Result<base::json::Value> TypedValue(std::string_view type, std::string_view text);

// The key=value words of a publish as fields typed by the topic's schema;
// no words, no fields. A key given twice keeps its last value.
base::Result<protocol::NoticeFields> NoticeFields(std::string_view topic, const std::vector<std::string>& words);

int RunNotifyPublish(const std::vector<std::string>& args, const reach::ReachEnv* env);
int RunNotifyLatest(const std::vector<std::string>& args, const reach::ReachEnv* env);
int RunNotifyTopics(const std::vector<std::string>& args, const reach::ReachEnv* env);

// "published <id>" or "coalesced <id>" (an em dash for no id), or the answer
// as one JSON line.
base::Error WritePublished(base::Writer& out, std::string_view id, bool coalesced, bool json);
// One notice line each, or {"notices":[…]} as one JSON line; written whole.
base::Error WriteNotices(base::Writer& out, const std::vector<protocol::Notice>& notices, bool json);

}  // namespace vantel::verbs::notify
