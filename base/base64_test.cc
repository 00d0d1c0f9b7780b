/*
 * Checks base64 encoding and decoding on short hand-written pairs, a shared table of decode rows,
 * and long texts built at run time. The table runs twice: once through the calls that return a new
 * string, and once, lenient rows only, through one buffer reused from row to row. Except in the
 * plain refusal test, failures are compared by their full error text, which pins the reported
 * offset too.
 */
#include "base/base64.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vantel::base {
namespace base64_test {
namespace {

using namespace std::string_view_literals;

TEST(Base64, StdAndRawRoundTrip) {
  // The lengths leave 0, 1 and 2 bytes over after whole groups of three. FF FE gives symbols 63,
  // 63 and 56, so it also reaches '/', where the two alphabets differ.
  struct Case {
    std::string raw, std, rawstd;
  } cases[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"},
      {"\xff\xfe", "//4=", "//4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::Encode(c.raw), c.std);
    EXPECT_EQ(base64::Encode(c.raw, base64::Encoding::kRawStd), c.rawstd);
    EXPECT_EQ(*base64::Decode(c.std), c.raw);
    EXPECT_EQ(*base64::Decode(c.rawstd, base64::Encoding::kRawStd), c.raw);
    // Starts non-empty to show that AppendEncoded keeps what is already there.
    std::string appended = "x";
    base64::AppendEncoded(appended, c.raw);
    EXPECT_EQ(appended, "x" + c.std);
  }
}

TEST(Base64, StrictDecodingRefuses) {
  // In order: one '=' short, nonzero unused bits, padding after a single symbol, text after the
  // padding, a space, and no padding at all.
  for (const char* bad : {"Zg=", "Zh==", "Z===", "Zg==Zg==", "Zm 9", "Zg"}) {
    EXPECT_FALSE(base64::Decode(bad).ok()) << bad;
  }
  EXPECT_FALSE(base64::Decode("Zh", base64::Encoding::kRawStd).ok());
  EXPECT_FALSE(base64::Decode("Zg==", base64::Encoding::kRawStd).ok());
}

struct DecodeRow {
  std::string_view text;
  // Indexes the kEncodings arrays in the tests below, so it stays within 0 to 3 and both arrays
  // keep this order.
  int encoding;  // std, raw std, url, raw url
  bool strict;
  bool ok;
  std::string_view want;  // the bytes, or the error text
};
// Hand-picked texts (padding, line breaks, trailing bits, text after the
// padding) and random ones over the alphabet, padding and line breaks.
const DecodeRow kDecodeRows[] = {
#include "base/testdata/base64.inc"
};

TEST(Base64, DecodingMatchesTheReference) {
  constexpr base64::Encoding kEncodings[] = {base64::Encoding::kStd, base64::Encoding::kRawStd,
                                             base64::Encoding::kURL, base64::Encoding::kRawURL};
  for (const DecodeRow& r : kDecodeRows) {
    const base64::Encoding enc = kEncodings[r.encoding];
    Result<std::string> got = r.strict ? base64::Decode(r.text, enc) : base64::DecodeLenient(r.text, enc);
    const std::string where = std::string(r.text) + " (" + std::to_string(r.encoding) + (r.strict ? ", strict)" : ")");
    ASSERT_EQ(got.ok(), r.ok) << where;
    EXPECT_EQ(got.ok() ? *got : got.error().Text(), r.want) << where;
  }
}

TEST(Base64, StrictErrorsNameTheFirstBadByte) {
  // An offset can equal the text length: "Zg=" ends where its second '=' is due, so byte 3 is
  // named. In "Zh==", h is 33, binary 100001, whose low four bits fill no byte; the offset is that
  // of the first '='.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {" Zg==", "illegal base64 data at input byte 0"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Zh==", "illegal base64 data at input byte 2"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
  };
  for (const auto& [text, want] : rows) {
    Result<std::string> got = base64::Decode(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Text(), want) << text;
  }
  EXPECT_EQ(*base64::Decode("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(*base64::DecodeLenient("QR=="), "A");
}

TEST(Base64, DecodingIntoOneBufferGivesWhatDecodingGives) {
  constexpr base64::Encoding kEncodings[] = {base64::Encoding::kStd, base64::Encoding::kRawStd,
                                             base64::Encoding::kURL, base64::Encoding::kRawURL};
  // A buffer that held a longer result before must not leak its old bytes.
  std::string buf(4096, 'z');
  for (const DecodeRow& r : kDecodeRows) {
    // DecodeLenientInto has no strict form.
    if (r.strict) continue;
    const base64::Encoding enc = kEncodings[r.encoding];
    Error err = base64::DecodeLenientInto(r.text, buf, enc);
    const std::string where = std::string(r.text) + " (" + std::to_string(r.encoding) + ")";
    ASSERT_EQ(err.ok(), r.ok) << where;
    EXPECT_EQ(err.ok() ? buf : err.Text(), r.want) << where;
  }
  // Long texts: whole groups go by the quick path, line breaks, padding and
  // bad bytes anywhere by the careful one.
  std::string data;
  // 131 is odd, so each run of 256 steps yields every byte value once. 3000 bytes make exactly
  // 4000 symbols with no padding, which the cuts below rely on.
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>((i * 131 + 7) % 256));
  const std::string text = base64::Encode(data);
  std::string wrapped;
  // 75 is not a multiple of four, so three line breaks in four split a group.
  for (std::size_t i = 0; i < text.size(); i += 75) wrapped += text.substr(i, 75) + "\r\n";
  struct Case {
    std::string text;
    std::string want;  // the bytes, or the error
  };
  const Case cases[] = {
      {text, data},
      {wrapped, data},
      {text.substr(0, text.size() - 4), data.substr(0, data.size() - 3)},
      {text.substr(0, 2001) + "*" + text.substr(2002), "illegal base64 data at input byte 2001"},
      {text.substr(0, 1000) + "=" + text.substr(1000), "illegal base64 data at input byte 1000"},
      {text.substr(0, text.size() - 4) + "Zg==Zm9v", "illegal base64 data at input byte " + std::to_string(text.size())},
  };
  for (const Case& c : cases) {
    Error err = base64::DecodeLenientInto(c.text, buf);
    Result<std::string> once = base64::DecodeLenient(c.text);
    EXPECT_EQ(err.ok() ? buf : err.Text(), c.want) << c.text.size();
    EXPECT_EQ(once.ok() ? *once : once.error().Text(), c.want) << c.text.size();
  }
}

}  // namespace
}  // namespace base64_test
}  // namespace vantel::base
