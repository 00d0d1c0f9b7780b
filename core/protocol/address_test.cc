/*
 * Pins the rules for addresses, fingerprints, message refs, host fingerprints, record texts,
 * stamps, time limits and endpoint JSON. Most address cases sit in tables of input and expected
 * result; refusals are checked by error kind and mostly by full text too, so rewording a message
 * breaks these tests. Boundary rows come in pairs, one at a limit and one just past it, to hold
 * the limits themselves.
 */
#include "core/protocol/address.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "core/protocol/endpoint_ref.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/record_rules.h"

namespace vantel::protocol {
namespace address_test {
namespace {

// Mixes upper case, lower case, digits, + and /, so each class of base64 character is tried. Its
// slash also shows that a slash after the tag's colon does not start a box.
const std::string kFP43 = "AAAAAAAAAAbbbbbbbbbb0123456789+/ccccccccccc";  // 43 base64 characters

// The wanted Address lists user, box, tag, name and fingerprint in that order. The first row is
// the one whose canonical form differs from its input, because the default tag gets written out.
TEST(ParseAddress, Accepts) {
  struct Case {
    std::string text;
    Address want;
    std::string canonical;
  };
  const Case cases[] = {
      {"box/alpha", {"", "box", "s", "alpha", ""}, "box/s:alpha"},
      {"s:alpha", {"", "", "s", "alpha", ""}, "s:alpha"},
      {"h:2026-01-02-site/agent-1", {"", "", "h", "2026-01-02-site/agent-1", ""}, "h:2026-01-02-site/agent-1"},
      {"lab/h:2026-01-02-site/agent-1", {"", "lab", "h", "2026-01-02-site/agent-1", ""},
       "lab/h:2026-01-02-site/agent-1"},
      {"u@lab/s:x", {"u", "lab", "s", "x", ""}, "u@lab/s:x"},
      {"d:~SHA256:" + kFP43, {"", "", "d", "", "SHA256:" + kFP43}, "d:~SHA256:" + kFP43},
      {"d:laptop", {"", "", "d", "laptop", ""}, "d:laptop"},
      {"b/d:laptop~abcdefgh", {"", "b", "d", "laptop", "abcdefgh"}, "b/d:laptop~abcdefgh"},
      {"q:weekly", {"", "", "q", "weekly", ""}, "q:weekly"},
      {"l:2026-01-02-site", {"", "", "l", "2026-01-02-site", ""}, "l:2026-01-02-site"},
      {"s:" + std::string(64, 'a'), {"", "", "s", std::string(64, 'a'), ""}, "s:" + std::string(64, 'a')},
  };
  for (const Case& c : cases) {
    base::Result<Address> got = ParseAddress(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
    EXPECT_EQ(got->String(), c.canonical);
    // The canonical form reads back as the same address.
    base::Result<Address> again = ParseAddress(c.canonical);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, c.want);
  }
}

TEST(ParseAddress, Refuses) {
  // kind points at the sentinel that must be found in the error chain. An empty want means the
  // text is not compared, as for "h:site", whose inner message belongs to the harness rules.
  struct Case {
    std::string text;
    const base::Error* kind;
    std::string want;
  };
  // 4 + 253 = 257 bytes, one over the limit. The session name is too long as well, so this row
  // also shows that the total length is judged first.
  const std::string over = "b/s:" + std::string(253, 'a');
  const Case cases[] = {
      {"", &kErrAddressEmptyPart, "protocol: address has an empty part: the address is empty"},
      {over, &kErrAddressTooLong, "protocol: address is too long: 257 bytes exceeds 256"},
      {"s:a\tb", &kErrAddressBadByte, "protocol: address has a control or non-ASCII byte: 0x09 at index 3"},
      {"s:\xc3\xa9", &kErrAddressBadByte, "protocol: address has a control or non-ASCII byte: 0xc3 at index 2"},
      {"alpha", &kErrAddressNoTag, R"(protocol: address has no known tag: "alpha" has neither a box nor a tag)"},
      {"@lab/s:x", &kErrAddressEmptyPart, "protocol: address has an empty part: user before @"},
      {"-u@lab/s:x", &kErrInvalidAddressUser, R"(protocol: invalid address user: "-u")"},
      {"/s:x", &kErrAddressEmptyPart, "protocol: address has an empty part: box before /"},
      {"u@/s:x", &kErrAddressEmptyPart, "protocol: address has an empty part: box before /"},
      {"la!b/x", &kErrInvalidAddressBox, R"(protocol: invalid address box: "la!b")"},
      {"_lab/x", &kErrInvalidAddressBox, R"(protocol: invalid address box: "_lab")"},
      {":x", &kErrAddressEmptyPart, "protocol: address has an empty part: tag"},
      {"x:y", &kErrAddressNoTag, R"(protocol: address has no known tag: "x" (want s, h, d, l or q))"},
      {"s:", &kErrAddressEmptyPart, "protocol: address has an empty part: name after s:"},
      {"box/", &kErrAddressEmptyPart, "protocol: address has an empty part: name after s:"},
      {"s:a b", &kErrInvalidAddressName, R"(protocol: invalid address name: session "a b")"},
      {"s:" + std::string(65, 'a'), &kErrInvalidAddressName, ""},
      {"h:site", &kErrInvalidAddressName, ""},
      {"l:Site", &kErrInvalidAddressName, ""},
      {"q:Weekly", &kErrInvalidAddressName, R"(protocol: invalid address name: quota kind "Weekly")"},
      {"d:laptop~", &kErrAddressEmptyPart, "protocol: address has an empty part: fingerprint after ~"},
      {"d:x~abcdefg", &kErrFingerprintPrefixShort,
       R"(protocol: device fingerprint prefix is shorter than 8: "abcdefg")"},
      {"d:x~SHA256:abc-defgh", &kErrInvalidDeviceFingerprint,
       R"(protocol: invalid device fingerprint: byte '-' in "SHA256:abc-defgh")"},
      {"d:x~SHA256:" + kFP43 + "A", &kErrInvalidDeviceFingerprint,
       "protocol: invalid device fingerprint: 44 bytes after SHA256: exceeds 43"},
      {"d:bad label~abcdefgh", &kErrInvalidAddressName,
       "protocol: invalid address name: device: protocol: invalid device label: byte 0x20 at index 3"},
  };
  for (const Case& c : cases) {
    base::Result<Address> got = ParseAddress(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_TRUE(base::Is(got.error(), *c.kind)) << c.text << ": " << got.error().Text();
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

// The table above tests the outer kind for these same two inputs; here the inner kind must be
// found too, which holds only while CheckName wraps both errors.
TEST(ParseAddress, InnerKindsStayTestable) {
  base::Result<Address> h = ParseAddress("h:site");
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(base::Is(h.error(), kErrHarnessRefSlash));
  base::Result<Address> l = ParseAddress("l:Site");
  ASSERT_FALSE(l.ok());
  EXPECT_TRUE(base::Is(l.error(), kErrHarnessProjectUpper));
  EXPECT_EQ(l.error().Text(),
            R"(protocol: invalid address name: loop: protocol: harness project id holds upper case: "Site")");
}

// A valid session address has at most 32 + 1 + 64 + 1 + 2 + 64 = 164 bytes, so this input cannot
// succeed. That 256 itself is allowed shows in which error comes back: the name is blamed, not the
// length.
TEST(ParseAddress, LengthBoundary) {
  const std::string exact = "b/s:" + std::string(252, 'a');  // 256 bytes: passes the byte check
  base::Result<Address> got = ParseAddress(exact);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kErrInvalidAddressName));  // the session name is too long
}

// These addresses are built by hand, since ParseAddress does not fill in a fingerprint for a
// session or a user without a box.
TEST(AddressString, FingerprintOnlyForDevices) {
  EXPECT_EQ((Address{"", "b", "s", "x", "abcdefgh"}).String(), "b/s:x");
  EXPECT_EQ((Address{"", "b", "d", "x", "abcdefgh"}).String(), "b/d:x~abcdefgh");
  EXPECT_EQ((Address{"u", "", "s", "x", ""}).String(), "s:x");  // a user is written only with a box
}

TEST(ValidateSessionTarget, RefusesQuota) {
  EXPECT_TRUE(ValidateSessionTarget("box/alpha").ok());
  base::Error err = ValidateSessionTarget("q:weekly");
  EXPECT_TRUE(base::Is(err, kErrQuotaNotEndpoint));
  EXPECT_EQ(err.Text(), R"(protocol: a q: address names a quota, not an endpoint: "q:weekly")");
  // A parse error comes through with its own kind, so a caller can tell malformed text from a
  // well-formed quota.
  EXPECT_TRUE(base::Is(ValidateSessionTarget("alpha"), kErrAddressNoTag));
}

TEST(IsFullFingerprint, Table) {
  EXPECT_TRUE(IsFullFingerprint("SHA256:" + kFP43));
  EXPECT_FALSE(IsFullFingerprint(kFP43));
  // One character short, at 42. ParseAddress would take the same text as a device fingerprint
  // prefix, but a full fingerprint needs all 43.
  EXPECT_FALSE(IsFullFingerprint("SHA256:" + kFP43.substr(1)));
  EXPECT_FALSE(IsFullFingerprint("SHA256:" + kFP43 + "A"));
  // The length is right at 43, so the = alone causes the refusal.
  EXPECT_FALSE(IsFullFingerprint("SHA256:" + kFP43.substr(1) + "="));
}

// An accepted ref is expected to give an empty error text, which lets one comparison serve both
// outcomes. The last two rows sit on either side of the slug limit of 64 characters, not counting
// the hyphen.
TEST(ValidateMessageRef, Table) {
  struct Case {
    std::string ref;
    std::string want;
  };
  const Case cases[] = {
      {"2026-01-02-site", ""},
      {"2026-01-02-site/07-setup", ""},
      {"2026-01-02-site/07", ""},
      {"2026-01-02-site/7", R"(ref "2026-01-02-site/7": feature "7" is not <NN>[-<slug>])"},
      {"2026-01-02-site/07-", R"(ref "2026-01-02-site/07-": feature "07-" is not <NN>[-<slug>])"},
      {"2026-01-02-site/07-" + std::string(64, 'a'), ""},
      {"2026-01-02-site/07-" + std::string(65, 'a'), "ref \"2026-01-02-site/07-" + std::string(65, 'a') +
                                                         "\": feature \"07-" + std::string(65, 'a') +
                                                         "\" is not <NN>[-<slug>]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateMessageRef(c.ref).Text(), c.want) << c.ref;

  // The project is checked before the feature, and its error keeps its kind inside the "ref"
  // wrapper.
  base::Error upper = ValidateMessageRef("Site/07");
  EXPECT_TRUE(base::Is(upper, kErrHarnessProjectUpper));
  EXPECT_EQ(upper.Text(), R"(ref "Site/07": protocol: harness project id holds upper case: "Site")");
}

// The fixed digits guard the hashed prefix, the cut to 16 characters and the lower case together:
// a change to any of them changes the result. An empty id is not hashed and gives an empty string.
TEST(HostFP, Form) {
  EXPECT_EQ(HostFP(""), "");
  // sha256("ravudid-instance:box-1.x_2"), first 16 hex digits.
  EXPECT_EQ(HostFP("box-1.x_2"), "122c96f3c5e5e5d5");
  EXPECT_EQ(HostFP("x").size(), 16u);
}

// Unlike addresses, these texts may hold non-ASCII letters. Refused are a newline, DEL, a control
// character in its two-byte UTF-8 form, and 0xff, which is not valid in UTF-8 at all.
TEST(RecordRules, CleanText) {
  EXPECT_TRUE(isCleanText(""));
  EXPECT_TRUE(isCleanText("héllo wörld"));
  EXPECT_FALSE(isCleanText("a\nb"));
  EXPECT_FALSE(isCleanText("a\x7f"));
  EXPECT_FALSE(isCleanText("a\xc2\x85"));  // U+0085
  EXPECT_FALSE(isCleanText("a\xff"));
}

// A stamp must end in a capital Z: "+00:00" names the same instant and is still refused. Month 13
// shows that the values are checked as well as the shape.
TEST(RecordRules, Stamps) {
  EXPECT_TRUE(isValidStamp("2026-01-02T03:04:05Z"));
  EXPECT_TRUE(isValidStamp("2026-01-02T03:04:05.5Z"));
  EXPECT_FALSE(isValidStamp("2026-01-02T03:04:05+00:00"));
  EXPECT_FALSE(isValidStamp("2026-13-02T03:04:05Z"));
  EXPECT_FALSE(isValidStamp("2026-01-02T03:04:05z"));
  EXPECT_FALSE(isValidStamp(""));
}

TEST(RecordRules, TTL) {
  // The kind is made on the spot to show that validateTTL wraps whatever kind its caller passes
  // in.
  const base::Error kind = base::Error::New("protocol: invalid ttl");
  EXPECT_TRUE(validateTTL(0, kMaxTTLSeconds, kind).ok());
  // Both ends of the range are allowed, so 604800 passes and 604801 is refused.
  EXPECT_TRUE(validateTTL(kMaxTTLSeconds, kMaxTTLSeconds, kind).ok());
  base::Error neg = validateTTL(-1, kMaxTTLSeconds, kind);
  EXPECT_TRUE(base::Is(neg, kind));
  EXPECT_EQ(neg.Text(), "protocol: invalid ttl: ttl_s -1 outside 0..604800");
  EXPECT_TRUE(base::Is(validateTTL(kMaxTTLSeconds + 1, kMaxTTLSeconds, kind), kind));
}

TEST(EndpointRef, Json) {
  EXPECT_EQ(*base::json::Marshal(EndpointRef{"b/s:x", ""}), R"({"address":"b/s:x"})");
  EXPECT_EQ(*base::json::Marshal(EndpointRef{"b/s:x", "f1"}), R"({"address":"b/s:x","box_fp":"f1"})");
  EndpointRef r;
  // Member names are matched without regard to case when read, though Marshal writes them in lower
  // case.
  ASSERT_TRUE(base::json::Unmarshal(R"({"Address":"s:y","BOX_FP":"z"})", r).ok());
  EXPECT_EQ(r, (EndpointRef{"s:y", "z"}));
}

}  // namespace
}  // namespace address_test
}  // namespace vantel::protocol
