/*
 * Runs tables through the label, role, context window and instance id rules and compares the full
 * error text, so a change of wording fails here as well as a change of rule. Rejected labels,
 * roles and windows are also matched against their sentinel, which callers can test without
 * parsing text. The encoding test pins which empty fields are left out of the JSON and which are
 * still written.
 */
#include "core/protocol/device.h"

#include <gtest/gtest.h>

#include <string>

#include "core/protocol/instance_id.h"

namespace vantel::protocol {
namespace device_test {
namespace {

TEST(ValidateLabel, Table) {
  struct Case {
    std::string label;
    std::string want;  // "" passes
  };
  // The limit is inclusive: 32 bytes pass and 33 fail. Indexes count from zero, so the space in "a
  // b" is at index 1, and a byte above 0x7f is reported as two unsigned hex digits.
  const Case cases[] = {
      {"", ""},
      {"work-laptop_2.b", ""},
      {std::string(32, 'a'), ""},
      {std::string(33, 'a'), "protocol: invalid device label: 33 bytes exceeds 32"},
      {"a b", "protocol: invalid device label: byte 0x20 at index 1"},
      {"x\xff", "protocol: invalid device label: byte 0xff at index 1"},
  };
  for (const Case& c : cases) {
    base::Error err = ValidateLabel(c.label);
    EXPECT_EQ(err.Text(), c.want) << c.label;
    if (!c.want.empty()) {
      EXPECT_TRUE(base::Is(err, kErrInvalidDeviceLabel));
    }
  }
}

TEST(ValidateDeviceRole, CaseMatters) {
  EXPECT_TRUE(ValidateDeviceRole("owner").ok());
  EXPECT_TRUE(ValidateDeviceRole("viewer").ok());
  // The comparison is exact, with no case folding, and the rejected text is quoted back.
  base::Error err = ValidateDeviceRole("Owner");
  EXPECT_EQ(err.Text(), R"(protocol: invalid device role: "Owner" (want "owner" or "viewer"))");
  EXPECT_TRUE(base::Is(err, kErrInvalidDeviceRole));
}

TEST(ParseContextWindow, Table) {
  struct Case {
    std::string text;
    int64_t tokens;    // when want is ""
    std::string want;  // error text
  };
  const std::string digits = " is not <digits>, <digits>k or <digits>m";
  // Two different errors guard the upper end. "1001k" has a small digit part, so it is scaled to
  // 1001000 and then fails the range rule; "1000001" and the 23-digit number are refused as above
  // 1000000 with no scaled value in the text. The suffix is lower case only, and a sign is not a
  // digit.
  const Case cases[] = {
      {"200k", 200'000, ""},
      {"1m", 1'000'000, ""},
      {"1000k", 1'000'000, ""},
      {"100000", 100'000, ""},
      {"1001k", 0, R"(protocol: invalid context window: "1001k": context_tokens 1001000 outside 100000..1000000)"},
      {"2m", 0, R"(protocol: invalid context window: "2m": context_tokens 2000000 outside 100000..1000000)"},
      {"99999", 0, R"(protocol: invalid context window: "99999": context_tokens 99999 outside 100000..1000000)"},
      {"200K", 0, "protocol: invalid context window: \"200K\"" + digits},
      {"k", 0, "protocol: invalid context window: \"k\"" + digits},
      {"", 0, "protocol: invalid context window: \"\"" + digits},
      {"+5", 0, "protocol: invalid context window: \"+5\"" + digits},
      {"1000001", 0, R"(protocol: invalid context window: "1000001" is above 1000000 tokens)"},
      {"99999999999999999999999k", 0,
       R"(protocol: invalid context window: "99999999999999999999999k" is above 1000000 tokens)"},
  };
  for (const Case& c : cases) {
    base::Result<int64_t> got = ParseContextWindow(c.text);
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, c.tokens) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Text(), c.want);
      EXPECT_TRUE(base::Is(got.error(), kErrInvalidContextWindow));
    }
  }
}

TEST(ValidateContextTokens, OnlyAcpTakesABudget) {
  // Zero means no budget was asked, so it passes on a harness that could not take one.
  EXPECT_TRUE(validateContextTokens("pty", 0).ok());
  EXPECT_EQ(validateContextTokens("pty", 200'000).Text(), "context_tokens on a non-acp harness");
  EXPECT_TRUE(validateContextTokens("acp", 200'000).ok());
  EXPECT_EQ(validateContextTokens("acp", 50).Text(), "context_tokens 50 outside 100000..1000000");
}

TEST(DeviceRecords, Encoding) {
  DevicesListResponse r;
  r.ok = true;
  r.enrolled.push_back(EnrolledKey{"SHA256:a", "", "", "", "owner"});
  r.pending.push_back(PendingKey{"SHA256:b", "", "t1", "t2", 3});
  EXPECT_EQ(*base::json::Marshal(r),
            R"({"ok":true,"enrolled":[{"fp":"SHA256:a","role":"owner"}],)"
            R"("pending":[{"fp":"SHA256:b","first_seen":"t1","last_seen":"t2","count":3}]})");
  // Only ok lacks omitempty in this record, so a default response still says false explicitly.
  EXPECT_EQ(*base::json::Marshal(DevicesListResponse{}), R"({"ok":false})");
  // An empty label is a valid value here and must reach the other side, while the approve request
  // below drops its empty label and role.
  EXPECT_EQ(*base::json::Marshal(DevicesLabelRequest{"f", ""}), R"({"fp":"f","label":""})");
  EXPECT_EQ(*base::json::Marshal(DevicesApproveRequest{"f", "", ""}), R"({"fp":"f"})");
}

TEST(InstanceID, Valid) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The length limit is 64 inclusive. Names starting with a dot fail, which covers "." and "..",
  // and so do a slash, a space and a non-ASCII letter.
  const Case cases[] = {
      {"box-1.x_2", true}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
      {".hidden", false},  {"..", false},                {".", false},
      {"a/b", false},      {"", false},                  {"a b", false},
      {"é", false},
  };
  for (const Case& c : cases) EXPECT_EQ(instance_id::Valid(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace device_test
}  // namespace vantel::protocol
