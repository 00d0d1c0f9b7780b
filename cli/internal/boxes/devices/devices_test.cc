#include "cli/internal/boxes/devices/devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/init_line.h"
#include "cli/internal/boxes/devices/devices_standin_testutil.h"
#include "standin/harness.h"

namespace vantel::devices {
namespace devices_test {
namespace {

using protocol::DevicesListResponse;
using protocol::EnrolledKey;
using protocol::PendingKey;

// Reduces a list to its fingerprints, so that an order can be compared in one expectation and a
// failure prints readable names. The overload below does the same for enrolled keys.
std::vector<std::string> Fps(const std::vector<PendingKey>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.fp);
  return out;
}
std::vector<std::string> Fps(const std::vector<EnrolledKey>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) out.push_back(k.fp);
  return out;
}

TEST(SortDevicesResponse, OldestKnockFirstNewestEnrolledFirstUndatedLast) {
  DevicesListResponse r;
  r.ok = true;
  r.error = "kept";
  // b and b2 share a first_seen and are given in that order, so the expected a, b, b2 holds only
  // if the sort is stable.
  r.pending = {{.fp = "b", .first_seen = "2026-03-02"}, {.fp = "a", .first_seen = "2026-03-01"},
               {.fp = "b2", .first_seen = "2026-03-02"}};
  // The undated u1 and u2 are placed among dated keys to show that they move behind all of those
  // without swapping places. new and new2 check the same for equal dates.
  r.enrolled = {{.fp = "u1"}, {.fp = "old", .added_at = "2026-01-01"}, {.fp = "u2"},
                {.fp = "new", .added_at = "2026-02-01"}, {.fp = "new2", .added_at = "2026-02-01"}};
  DevicesListResponse s = SortDevicesResponse(r);
  EXPECT_EQ(Fps(s.pending), (std::vector<std::string>{"a", "b", "b2"}));
  // Equal keys keep the daemon's order, undated ones included.
  EXPECT_EQ(Fps(s.enrolled), (std::vector<std::string>{"new", "new2", "old", "u1", "u2"}));
  // The fields beside the two lists must come through the sort untouched.
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.error, "kept");
}

TEST(FormatDevices, BothTablesAlignedWithDashesAndOwnerForAnEmptyRole) {
  DevicesListResponse r;
  // The second knock has no device, so its cell shows the dash. The dash is three bytes long but
  // must be padded as one character for the KNOCKS column to line up.
  r.pending = {{.fp = "SHA256:aaaa", .device = "Build Box 7.local", .last_seen = "2026-03-11T00:00:00Z", .count = 3},
               {.fp = "SHA256:bb", .last_seen = "2026-03-02T00:00:00Z", .count = 1}};
  // The escape byte in the device name must come out as a question mark, which leaves the rest of
  // the sequence as plain text. The second key has just a fingerprint: its label and device become
  // dashes, its role becomes owner, and its date stays blank behind the padding of the ROLE
  // column.
  r.enrolled = {{.fp = "SHA256:phone", .device = "ph\x1b[2Jone", .added_at = "2026-03-09T10:00:00Z", .role = "viewer"},
                {.fp = "SHA256:me"}};
  EXPECT_EQ(FormatDevices(r),
            "PENDING\n"
            "#   FINGERPRINT  DEVICE             KNOCKS  LAST SEEN\n"
            "#1  SHA256:aaaa  Build Box 7.local  3       2026-03-11T00:00:00Z\n"
            "#2  SHA256:bb    \xE2\x80\x94                  1       2026-03-02T00:00:00Z\n"
            "\n"
            "APPROVED\n"
            "FINGERPRINT   LABEL  DEVICE     ROLE    ADDED\n"
            "SHA256:phone  \xE2\x80\x94      ph?[2Jone  viewer  2026-03-09T10:00:00Z\n"
            "SHA256:me     \xE2\x80\x94      \xE2\x80\x94          owner   \n");
}

TEST(FormatDevices, OnlyTheListsThatHaveEntries) {
  DevicesListResponse none;
  // Two empty lists give no text at all, not even headings.
  EXPECT_EQ(FormatDevices(none), "");
  DevicesListResponse enrolled;
  enrolled.enrolled = {{.fp = "f", .label = "l", .device = "d", .added_at = "t", .role = "owner"}};
  // With no PENDING table before it, APPROVED starts the text without an empty line.
  EXPECT_EQ(FormatDevices(enrolled), "APPROVED\nFINGERPRINT  LABEL  DEVICE  ROLE   ADDED\nf            l      d       owner  t\n");
}

// Covers both ends of the valid range, 1 and 2 for two knocks, and the values just outside it. The
// twenty-digit case checks that a number too long to read is reported as it was typed.
TEST(ResolveApproveArg, Table) {
  const std::vector<PendingKey> two = {{.fp = "first"}, {.fp = "second"}};
  struct Case {
    std::string arg;
    std::vector<PendingKey> pending;
    std::string want;  // fingerprint, or the error text
  } cases[] = {
      {"", two, "first"},
      {"1", two, "first"},
      {"2", two, "second"},
      {"0", two, "devices approve: index 0 out of range (2 pending)"},
      {"3", two, "devices approve: index 3 out of range (2 pending)"},
      {"-1", two, "devices approve: index -1 out of range (2 pending)"},
      {"99999999999999999999", two, "devices approve: index 99999999999999999999 out of range (2 pending)"},
      {"", {}, "devices approve: no pending devices"},
      {"1", {}, "devices approve: index 1 out of range (0 pending)"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = ResolveApproveArg(c.arg, c.pending);
    // Folds success and failure into one string, so a case that should fail but returns a
    // fingerprint shows up as a plain mismatch.
    EXPECT_EQ(got.ok() ? *got : got.error().Text(), c.want) << c.arg;
  }
}

TEST(IsListedPick, NumbersAndEmptyOnly) {
  for (const char* listed : {"", "0", "2", "12", "-1"}) EXPECT_TRUE(IsListedPick(listed)) << listed;
  // Spaces are not trimmed, so a number with one on either side is no pick, and neither is a sign
  // without digits.
  for (const char* fp : {"12ab", "SHA256:x", "-", "1 ", " 1", "+"}) EXPECT_FALSE(IsListedPick(fp)) << fp;
}

TEST(LabelVerbError, UnknownVerbIsTooOldElseTheDescription) {
  auto describe = [](const base::Error& e) { return "described: " + e.Text(); };
  // The refusal is built by the same route function a real exchange uses, so the test also ties
  // the "unknown verb" search to the wording that function produces.
  base::Error unknown = route::refusalError("devices.label", "unknown verb devices.label");
  EXPECT_NE(LabelVerbError(unknown, describe).find("predates device labels; update it"), std::string::npos);
  // rfind with position 0 matches only at the start, so this demands the prefix and not just its
  // presence somewhere.
  EXPECT_EQ(LabelVerbError(route::refusalError("devices.label", "no"), describe).rfind("described: ", 0), 0u);
}

// The exchanges over a real socket to the daemon stand-in, its control
// replies scripted.
class Exchanges : public devices::testing::ControlStandin {
 protected:
  std::vector<standin::FrameLogLine> Requests() const {
    std::vector<standin::FrameLogLine> out;
    auto log = daemon_->FrameLog();
    EXPECT_TRUE(log.ok());
    for (auto& l : *log) {
      if (l.dir == "in" && l.kind == "control") out.push_back(l);
    }
    return out;
  }
};

TEST_F(Exchanges, ListDecodesAndAnUndecodableAnswerIsInternal) {
  Start(R"({"devices.list":{"reply":{"ok":true,"pending":[{"fp":"p","first_seen":"a","last_seen":"b","count":2}]}}})");
  auto got = FetchDevicesOn(Dial());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->pending.size(), 1u);
  EXPECT_EQ(got->pending[0].count, 2);
  auto sent = Requests();
  // One fetch must send one request, with id 1 and no payload member, since the list verb takes no
  // arguments.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].verb, "devices.list");
  EXPECT_EQ(sent[0].id, 1u);
  EXPECT_EQ(sent[0].raw.find("payload"), std::string::npos) << sent[0].raw;
}

TEST_F(Exchanges, AnUndecodableListIsAnInternalError) {
  // The reply is valid JSON, but ok is a string where a boolean is expected, so the failure comes
  // from decoding the list and not from reading the frame.
  Start(R"({"devices.list":{"reply":{"ok":"yes"}}})");
  auto got = FetchDevicesOn(Dial());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), route::kErrInternal));
  EXPECT_EQ(got.error().Text().rfind("internal error: devices.list response could not be decoded: ", 0), 0u)
      << got.error().Text();
}

TEST_F(Exchanges, ChangesSendTheirRecordAndARefusalNamesTheVerb) {
  Start(R"({"devices.label":{"reply":{"ok":true}},"devices.role":{"reply":{"ok":false,"error":"nope"}}})");
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the change was
  // acknowledged.
  EXPECT_FALSE(DevicesCmd(Dial(), protocol::kVerbDevicesLabel, protocol::DevicesLabelRequest{.fp = "f", .label = ""}));
  base::Error refused = DevicesCmd(Dial(), protocol::kVerbDevicesRole, protocol::DevicesRoleRequest{.fp = "f", .role = "viewer"});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.Text().find("devices.role: nope"), std::string::npos) << refused.Text();
  auto sent = Requests();
  ASSERT_EQ(sent.size(), 2u);
  // An empty label must be sent as an explicit empty string and not dropped from the record,
  // because that is how a label is cleared.
  EXPECT_NE(sent[0].raw.find(R"("payload":{"fp":"f","label":""})"), std::string::npos) << sent[0].raw;
}

TEST(Exchange, ADialFailureIsTheResult) {
  base::Error boom = base::Error::New("boom");
  // The dialer returns boom before there is any connection, and both exchanges must hand back that
  // same error without wrapping it beyond recognition by base::Is.
  Dialer fails = [boom]() -> base::Result<std::shared_ptr<base::Conn>> { return boom; };
  EXPECT_TRUE(base::Is(FetchDevicesOn(fails).error(), boom));
  EXPECT_TRUE(base::Is(DevicesCmd(fails, "devices.revoke", protocol::DevicesRevokeRequest{.fp = "x"}), boom));
}

}  // namespace
}  // namespace devices_test
}  // namespace vantel::devices
