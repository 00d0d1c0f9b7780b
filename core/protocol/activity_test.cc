/*
 * Holds the JSON spelling of activity, attention and notify records in place by comparing text,
 * not fields. A helper decodes a literal, encodes the result and compares the two strings, which
 * pins both the member order and which empty members are left out.
 */
#include "core/protocol/activity.h"

#include <gtest/gtest.h>

#include <string>

#include "core/attention/attention.h"
#include "core/protocol/notify_verbs.h"

namespace vantel::protocol {
namespace activity_test {
namespace {

template <class T>
void ActivityRoundTrip(const std::string& wire) {
  T v;
  base::Error err = base::json::Unmarshal(wire, v);
  ASSERT_TRUE(err.ok()) << err.Text();
  auto back = base::json::Marshal(v);
  ASSERT_TRUE(back.ok());
  // The match is byte for byte, so a literal must be in the exact form Marshal writes: a
  // spelled-out empty title would decode and still fail here.
  EXPECT_EQ(*back, wire);
}

TEST(ActivityRecords, Encodings) {
  // Members in order; empty texts and an absent progress left out, since and
  // session always written.
  EXPECT_EQ(*base::json::Marshal(ActivityRecord{.state = "working"}), R"({"state":"working","since":0,"session":{}})");
  // The progress of 0 has to survive, because the field is optional: a present zero is written, an
  // absent one is not.
  ActivityRoundTrip<ActivityRecord>(
      R"({"path":"a.b","state":"blocked","kind":"question","app":"make","title":"t","msg":"m","progress":0,)"
      R"("since":7,"session":{"gateway":"g","gateway_fp":"f","box":"b","user":"u","sid":"s","name":"n"}})");
  ActivityRoundTrip<ActivityReportRequest>(R"({"origin_sid":"o","child":{"sid":"c"}})");
  ActivityRoundTrip<ActivityReportRequest>(
      R"({"origin_sid":"o","child":{"sid":"c"},"child_created_by":"me","records":[{"state":"done","since":1,"session":{}}]})");
  // An Attention without since comes back without it, where an ActivityRecord always writes since.
  ActivityRoundTrip<attention::Attention>(R"({"kind":"waiting"})");
  ActivityRoundTrip<attention::Attention>(R"({"kind":"working","text":"x","since":3,"source":"program","app":"a","progress":10})");
  ActivityRoundTrip<NotifyPush>(R"({"id":"i","code":"done","from":"f","at":"t"})");
  ActivityRoundTrip<NotifyPush>(R"({"id":"i","code":"answered","from":"f","ref":"r","at":"t","v":1})");
  ActivityRoundTrip<NotifyListResponse>(
      R"({"sent":[{"at":"t","source":"s","recipients":[{}]}],)"
      R"("received":[{"id":"i","code":"c","from":"f","at":"t","enqueued_at":"e","state":"queued"}]})");
  // A sent entry's recipients keep no list apart from an empty one.
  ActivityRoundTrip<NotifyListResponse>(R"({"sent":[{"at":"t","source":"s","recipients":null}]})");
  ActivityRoundTrip<NotifyListResponse>(R"({"sent":[{"at":"t","source":"s","recipients":[]}]})");
}

}  // namespace
}  // namespace activity_test
}  // namespace vantel::protocol
