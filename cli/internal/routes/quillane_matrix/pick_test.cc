#include "cli/internal/routes/quillane_matrix/pick.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel::quillane_matrix {
namespace pick_test {
namespace {

TEST(PickToken, SplitAndValidate) {
  struct Case {
    std::string text;
    bool scheme;
    bool token;
    std::string address;
    std::string short_id;
    std::string refusal;  // "" when it passes
  } cases[] = {
      {"wss://10.0.0.5:7443@r2s", true, true, "wss://10.0.0.5:7443", "r2s", ""},
      {"quic+x-1.v2://h@s", true, true, "quic+x-1.v2://h", "s", ""},
      {"9p://h@s", true, true, "9p://h", "s", ""},  // a digit may come first
      {"10.0.0.5:7443@r2s", false, false, "10.0.0.5:7443@r2s", "", ""},  // no "://"
      {"w ss://h@s", false, false, "w ss://h@s", "", ""},                  // a space in the scheme
      {"://h@s", false, false, "://h@s", "", ""},                          // nothing before "://"
      {"wss\xC3\xA9://h@s", false, false, "wss\xC3\xA9://h@s", "", ""},    // non-ASCII in the scheme
      {"wss://h", true, false, "wss://h", "", ""},                         // no '@': an address
      {"r1", false, false, "r1", "", ""},
      {"", false, false, "", "", ""},
      {"wss://user@h@s", true, true, "wss://user@h", "s", R"(relay face "wss://user@h@s": the address "wss://user@h" carries userinfo — a pick token is `<address>@<short-id>`, and an address with credentials in it is not one)"},
      {"wss://h@", true, true, "wss://h", "", R"(relay face "wss://h@" names no relay after the "@" — the form is `<address>@<short-id>`)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hasURLScheme(c.text), c.scheme);
    PickParts p = SplitPickToken(c.text);
    EXPECT_EQ(p.token, c.token);
    EXPECT_EQ(p.address, c.address);
    EXPECT_EQ(p.short_id, c.short_id);
    base::Error err = ValidatePickToken(c.text);
    EXPECT_EQ(err ? err.Text() : "", c.refusal);
  }
}

}  // namespace
}  // namespace pick_test
}  // namespace vantel::quillane_matrix
