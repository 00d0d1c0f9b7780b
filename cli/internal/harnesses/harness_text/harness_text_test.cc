// The harness texts, the rows both pickers build and the notice of a failed
// list.
#include "cli/internal/harnesses/harness_text/harness_text.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "cli/internal/harnesses/harness_client/errors.h"
#include "cli/internal/harnesses/harness_text/harness_pick.h"

namespace vantel::harness_text {

// Stands in the namespace of PickerNotice so that gtest finds it by argument-dependent lookup and
// prints a failed comparison as kind and text.
void PrintTo(const PickerNotice& n, std::ostream* os) { *os << "{" << n.kind << ", \"" << n.text << "\"}"; }

namespace harness_text_test {
namespace {

// Sets just the reference and the state; the other fields keep their defaults, so what a test adds
// is what it is about.
protocol::HarnessInfo Info(const std::string& state) {
  protocol::HarnessInfo i;
  i.harness = "2025-01-01-p/web";
  i.state = state;
  return i;
}

TEST(HarnessText, StateText) {
  protocol::HarnessInfo exited = Info("exited");
  exited.exit_code = 0;
  protocol::HarnessInfo acp = Info("running");
  acp.transport = "acp";
  acp.agent = "x";
  acp.context_tokens = 400000;
  acp.vudo = true;
  protocol::HarnessInfo odd = Info("running");
  // 123456 leaves 456 over a whole thousand, so it is printed in full and not cut to "123k".
  odd.context_tokens = 123456;
  protocol::HarnessInfo interrupted = Info("interrupted");
  interrupted.exit_code = 2;  // a code shows only with exited
  const std::pair<protocol::HarnessInfo, std::string> cases[] = {
      {exited, "exited 0"},
      {Info("exited"), "exited"},
      {interrupted, "interrupted"},
      {acp, "running · acp x · context 400k · vudo"},
      {odd, "running · context 123456"},
  };
  for (const auto& [info, want] : cases) EXPECT_EQ(HarnessStateText(info), want);
  EXPECT_EQ(ContextWindowText(1'000'000), "1m");
  EXPECT_EQ(ContextWindowText(100'000), "100k");
}

TEST(HarnessText, StatusLine) {
  protocol::HarnessInfo info = Info("running");
  EXPECT_EQ(HarnessStatusLine(info), "running none");
  // Kind "none" must read like a missing attention, so the text "x" may not show up.
  info.attention = attention::Attention{.kind = "none", .text = "x"};
  EXPECT_EQ(HarnessStatusLine(info), "running none");
  // The escape byte turns into a blank beside the leading one, and the text is not trimmed, so two
  // blanks stand before "[2J" besides the one that joins the words.
  info.attention = attention::Attention{.kind = "idle", .text = " \x1b[2J "};
  EXPECT_EQ(HarnessStatusLine(info), "running idle - " + std::string("  [2J "))
      << "a zero since is a hyphen; control characters are blanks";
  // The newline must become a blank, or the status would take two lines.
  info.attention = attention::Attention{.kind = "question", .text = "pick\none", .since = 1700000000, .progress = 40};
  EXPECT_EQ(HarnessStatusLine(info), "running question 40% 2023-11-14T22:13:20Z pick one");
}

TEST(PickerNotice, TooOldCarriesTheVersionElseAnyErrorIsItsText) {
  struct Case {
    std::string name;
    base::Error err;
    PickerNotice want;
  };
  // "v0.4.0" is passed as the daemon version in each case: it must give way to a version in the
  // error, fill in when the error has none, and stay out of a notice of any other error. The
  // wrapped sentinel checks that the class is found down the error chain.
  const Case cases[] = {
      {"a too-old error with its version", harness_client::NewTooOldError("v0.1.9", "unknown verb"),
       {kNoticeTooOld, "v0.1.9"}},
      {"a too-old error of no version keeps the attach's",
       harness_client::NewTooOldError("", "unknown verb"), {kNoticeTooOld, "v0.4.0"}},
      {"the sentinel wrapped", base::Errorf("list: %w", harness_client::kErrTooOld), {kNoticeTooOld, "v0.4.0"}},
      {"any other error", base::Error::New("dial: refused\x1b[2J"), {kNoticeFailed, "dial: refused?[2J"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PickerNoticeFor(c.err, "v0.4.0"), c.want) << c.name;
  // With an empty daemon version the text can come from the error alone.
  EXPECT_EQ(PickerNoticeFor(harness_client::NewTooOldError("1.2\x1b", "x"), ""),
            (PickerNotice{kNoticeTooOld, "1.2?"}))
      << "the version is cleaned";
}

TEST(PickerRows, SortedFlaggedAndKeyedAsShown) {
  const int64_t now = 1'000'000;
  protocol::HarnessInfo web = Info("running");
  web.harness = "2025-01-01-demo/web";
  web.last_output_at = now - 42;
  web.writer = protocol::SessionWriter{};
  web.writer->label = "laptop";
  protocol::HarnessInfo api = Info("exited");
  api.harness = "2025-01-01-demo/api";
  api.exit_code = 1;
  api.attention = attention::Attention{.kind = "question"};
  protocol::HarnessInfo old = Info("running");
  old.harness = "2025-01-02-tmp/old";
  old.attention = attention::Attention{.kind = "none"};
  protocol::HarnessInfo odd = Info("interrupted");
  // This reference has no project and name in it, so the row's key has to come from the two fields
  // below.
  odd.harness = "not a ref";
  odd.project = "2024-12-31-x";
  odd.name = "odd\x1b";

  const PickerRows got = HarnessPickerRows({web, api, odd, old}, "2025-01-01-demo/web", now);
  std::vector<std::string> keys;
  for (const harness_row::Row& r : got.rows) keys.push_back(r.Ref());
  // The input order is web, api, odd, old. The later dated project comes first, and within
  // 2025-01-01-demo "api" stands before "web".
  EXPECT_EQ(keys, (std::vector<std::string>{"2025-01-02-tmp/old", "2025-01-01-demo/api", "2025-01-01-demo/web",
                                            "2024-12-31-x/odd?"}));
  ASSERT_EQ(got.rows.size(), 4u);
  const harness_row::Row& r_web = got.rows[2];
  EXPECT_TRUE(r_web.running);
  EXPECT_TRUE(r_web.shown);
  EXPECT_FALSE(r_web.needs_you);
  EXPECT_EQ(r_web.live, "42s");
  EXPECT_EQ(r_web.writer, "laptop");
  EXPECT_EQ(r_web.attention, "—");
  const harness_row::Row& r_api = got.rows[1];
  EXPECT_EQ(r_api.state, "exited 1");
  EXPECT_FALSE(r_api.running);
  EXPECT_FALSE(r_api.shown);
  // The harness has exited and still needs the user: the flag follows the attention, not the
  // state.
  EXPECT_TRUE(r_api.needs_you);
  EXPECT_EQ(r_api.attention, "question");
  // api was given no output time and no writer, so both columns fall back to the dash.
  EXPECT_EQ(r_api.live, "—");
  EXPECT_EQ(r_api.writer, "—");
  EXPECT_FALSE(got.rows[0].needs_you) << "an attention of kind none wants nobody";
  EXPECT_EQ(got.infos.size(), 4u);
  // The key holds the cleaned name, so a lookup must use what the row shows, while the record
  // keeps the reference as the daemon sent it.
  EXPECT_EQ(got.infos.at("2024-12-31-x/odd?").harness, "not a ref");
  EXPECT_EQ(got.infos.at("2025-01-01-demo/web").harness, "2025-01-01-demo/web");
  // Together with "question" above, these are the kinds checked to raise the flag; one record is
  // reused with its kind replaced.
  for (const char* kind : {"permission", "waiting", "error"}) {
    api.attention->kind = kind;
    EXPECT_TRUE(HarnessPickerRows({api}, "", now).rows[0].needs_you) << kind;
  }
  EXPECT_FALSE(HarnessPickerRows({web}, "", now).rows[0].shown) << "no shown ref shows nothing";
}

}  // namespace
}  // namespace harness_text_test
}  // namespace vantel::harness_text
