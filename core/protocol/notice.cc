/*
 * Decides whether a notice may be published and whether a selection of topics and subjects is well
 * formed. validateNoticeBody runs the checks in a fixed order, from topic and subject through
 * their pairing to the fields and the lifetime, and returns the first failure. Field types come
 * from the topic's schema where there is one: NoticeScalarKind works out the kind of a value and
 * FitsType holds it against the schema. The functions keep no state between calls.
 */
#include "core/protocol/notice.h"

#include <array>
#include <cmath>

#include "base/format.h"
#include "core/protocol/address.h"
#include "core/protocol/name_chars.h"
#include "core/protocol/notice_schema.h"
#include "core/protocol/record_rules.h"

namespace vantel::protocol {

const base::Error& kErrInvalidNotice = base::Sentinel("protocol: invalid notice");
// Built from kErrInvalidNotice, so it must stay below it: these objects are initialised from top
// to bottom. The wrapping makes an oversized notice match both sentinels.
const base::Error& kErrNoticeFieldsTooLarge =
    base::Sentinel(base::Errorf("%w: fields over %d bytes", kErrInvalidNotice, kMaxNoticeFields));

namespace {

constexpr std::array<std::string_view, 8> kFixedTopics = {
    "box.health",    "harness.quota", "harness.state", "harness.turn",
    "project.state", "session.conn",  "session.state", "session.wake",
};

// ^[a-z0-9][a-z0-9_-]{0,63}$
bool IsTopicSuffix(std::string_view s) {
  // The empty test comes first because s[0] is read in the same condition.
  if (s.empty() || s.size() > 64 || !IsLowerOrDigit(s[0])) return false;
  for (char c : s.substr(1))
    if (!IsLowerOrDigit(c) && c != '_' && c != '-') return false;
  return true;
}

// ^[a-z][a-z0-9_]{0,31}$
bool IsFieldKey(std::string_view s) {
  if (s.empty() || s.size() > 32 || s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s)
    if (!IsLowerOrDigit(c) && c != '_') return false;
  return true;
}

// The plain form of a scalar for messages: digits, true/false, bare text.
std::string PlainValue(const base::json::Value& v) {
  if (v.is_bool()) return v.bool_value() ? "true" : "false";
  return v.text();
}

// The endpoint tags a topic's subject must carry; empty: any but q.
std::vector<std::string_view> SubjectTags(std::string_view topic) {
  if (topic == "harness.turn") return {kTagHarness};
  if (topic == "session.wake") return {kTagSession, kTagHarness};
  if (topic == "harness.quota") return {kTagQuota};
  return {};
}

// With no tags listed, a subject that does not parse as an address passes, because it may be a
// message reference; validateNoticeBody has by then refused anything that is neither. With tags
// listed, a reference fails too: session.wake refuses 2026-01-02-site but project.state takes it.
base::Error ValidateSubjectTag(std::string_view topic, std::string_view subject) {
  auto addr = ParseAddress(subject);
  std::vector<std::string_view> tags = SubjectTags(topic);
  if (tags.empty()) {
    if (addr.ok() && addr->tag == kTagQuota)
      return base::Errorf("%w: %s subject %q: q: is only a %s subject", kErrInvalidNotice, topic, subject,
                          "harness.quota");
    return {};
  }
  if (addr.ok())
    for (std::string_view t : tags)
      if (addr->tag == t) return {};
  // For session.wake this gives "s or h".
  std::string joined;
  for (std::string_view t : tags) {
    if (!joined.empty()) joined += " or ";
    joined += t;
  }
  return base::Errorf("%w: %s subject %q is not a %s address", kErrInvalidNotice, topic, subject, joined);
}

bool FitsType(const NoticeField& field, const base::json::Value& v, std::string_view kind) {
  // An int fits a number field but not the reverse, so load takes 2 while mem_free_mb refuses 1.5.
  if (field.type == "int") return kind == "int";
  if (field.type == "number") return kind == "int" || kind == "number";
  if (field.type == "enum") {
    // The kind is tested before the text, so a number cannot match an allowed word by its digits.
    if (kind != "string") return false;
    for (const std::string& allowed : field.values)
      if (v.text() == allowed) return true;
    return false;
  }
  return kind == field.type;  // "string" and "bool"
}

// A number the program made from an integer (digits, maybe a minus sign)
// or from a finite floating value with nothing after the point.
bool NativeIsInt(const base::json::Value& v) {
  // An optional minus sign and digits settle it whatever the width; other texts go through double.
  // There 2.5 fails, as trunc gives 2, and infinity needs isfinite to fail, as trunc returns it
  // unchanged.
  std::string_view t = v.text();
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (!t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos) return true;
  base::Result<double> d = v.Double();
  return d.ok() && std::isfinite(*d) && std::trunc(*d) == *d;
}

}  // namespace

std::string_view NoticeScalarKind(const base::json::Value& v) {
  switch (v.kind()) {
    case base::json::Value::Kind::kBool:
      return "bool";
    case base::json::Value::Kind::kString:
      return "string";
    case base::json::Value::Kind::kNumber:
      // A value the program made counts by what it is: any integer, of any
      // width, and a finite float without a fraction are ints. A number
      // given as text is judged by the text: a base-10 64-bit integer is an
      // int, any other text (fraction, exponent, out of range) a number.
      if (v.native_number()) return NativeIsInt(v) ? "int" : "number";
      return v.Int64().ok() ? "int" : "number";
    default:
      return "";
  }
}

base::Error ValidateNoticeTopic(std::string_view topic) {
  for (std::string_view t : kFixedTopics)
    if (topic == t) return {};
  // The family includes its dot, so "site." leaves an empty suffix and fails, and "site.*" fails
  // on the star.
  for (std::string_view family : {std::string_view("site."), std::string_view("x.")})
    if (topic.starts_with(family) && IsTopicSuffix(topic.substr(family.size()))) return {};
  return base::Errorf("%w: topic %q", kErrInvalidNotice, topic);
}

base::Error ValidateNoticeSubject(std::string_view subject) {
  if (ParseAddress(subject).ok() || ValidateMessageRef(subject).ok()) return {};
  return base::Errorf("%w: subject %q is neither an address nor a project ref", kErrInvalidNotice, subject);
}

base::Error ValidateNoticeFields(std::string_view topic, const NoticeFields& fields) {
  // The size is taken from the encoded bytes, after escaping, so the map is encoded before any key
  // is looked at. A value JSON cannot hold, such as NaN, therefore fails here first.
  auto encoded = base::json::Marshal(fields);
  if (!encoded.ok()) return base::Errorf("%w: fields: %w", kErrInvalidNotice, encoded.error());
  if (!fields.empty() && encoded->size() > kMaxNoticeFields)
    return base::Errorf("%w (%d bytes)", kErrNoticeFieldsTooLarge, encoded->size());
  // Kept in a local for the whole loop, since Find returns a pointer into it.
  std::optional<NoticeSchema> schema = NoticeSchemaFor(topic);
  // The map is sorted by key, so with several bad fields the first in key order is reported.
  for (const auto& [key, value] : fields) {
    if (!IsFieldKey(key)) return base::Errorf("%w: field key %q", kErrInvalidNotice, key);
    std::string_view kind = NoticeScalarKind(value);
    if (kind.empty()) return base::Errorf("%w: field %s is not a scalar", kErrInvalidNotice, key);
    if (kind == "string" && !isCleanText(value.text()))
      return base::Errorf("%w: field %s holds a control byte or invalid UTF-8", kErrInvalidNotice, key);
    // Null when the topic has no schema or the schema does not list the key; such a field has
    // passed once its key and its scalar value have. An extra note on session.state is thus
    // accepted.
    const NoticeField* field = schema ? schema->Find(key) : nullptr;
    if (field != nullptr && !FitsType(*field, value, kind))
      return base::Errorf("%w: field %s = %v is not %s", kErrInvalidNotice, key, PlainValue(value), field->type);
  }
  return {};
}

base::Error validateNoticeBody(std::string_view topic, std::string_view subject, const NoticeFields& fields,
                               int64_t ttl_s) {
  VANTEL_TRY(ValidateNoticeTopic(topic));
  VANTEL_TRY(ValidateNoticeSubject(subject));
  VANTEL_TRY(ValidateSubjectTag(topic, subject));
  VANTEL_TRY(ValidateNoticeFields(topic, fields));
  return validateTTL(ttl_s, kMaxTTLSeconds, kErrInvalidNotice);
}

base::Error validateNoticeSelection(const std::vector<std::string>& topics, const std::vector<std::string>& subjects) {
  if (topics.empty()) return base::Errorf("%w: no topic", kErrInvalidNotice);
  for (const std::string& t : topics) {
    // Must come before ValidateNoticeTopic, which refuses the star.
    if (t == "site.*" || t == "x.*") continue;
    VANTEL_TRY(ValidateNoticeTopic(t));
  }
  // An empty list of subjects is allowed. Subjects are checked apart from the topics, so
  // harness.turn with s:x passes here though a publish of that pair is refused.
  for (const std::string& s : subjects) VANTEL_TRY(ValidateNoticeSubject(s));
  return {};
}

}  // namespace vantel::protocol
