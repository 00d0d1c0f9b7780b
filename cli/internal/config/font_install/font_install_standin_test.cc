// Font install attempts against the download host stand-in
// (standin/extpkg/serve.py, HTTPS on 127.0.0.1, its font fixtures): the gate,
// the marker's life, the checked download with its redirect rule, the
// all-at-once install and the ways an attempt ends early.
#include "cli/internal/config/font_install/font_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/font_install/font_marker.h"
#include "standin/extpkg_harness.h"

namespace vantel::font_install {
namespace font_install_standin_test {
namespace {

using vantel::testing::ReadFileOrEmpty;

const base::Time kT0 = base::Time::Date(2026, 3, 1, 12, 0, 0);

class FontInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = standin::CatalogServer::Start(root_.path());
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
    const std::string cert = server_->cert_path();
    pin_text_ = ReadFileOrEmpty(cert.substr(0, cert.rfind('/')) + "/font.pin");
    ASSERT_FALSE(pin_text_.empty());
  }

  // The stand-in's pin with its files' paths put below prefix ("/hops/4").
  font_pin::Pin PinVia(const std::string& prefix) const {
    std::string text = pin_text_;
    for (std::size_t at = 0; (at = text.find("/fonts/", at)) != std::string::npos; at += prefix.size() + 7) {
      text.insert(at, prefix);
    }
    base::Result<font_pin::Pin> p = font_pin::Parse(text);
    EXPECT_TRUE(p.ok()) << p.error().Text();
    return p.ok() ? *p : font_pin::Pin{};
  }

  Deps Make(const std::string& prefix = "") {
    Deps d;
    d.os = "linux";
    d.euid = 1000;
    d.home = home_.path();
    d.getenv = [this](const std::string& name) {
      auto it = env_.find(name);
      return it == env_.end() ? std::string() : it->second;
    };
    d.client = NewHTTPSClient();
    d.client->ca_file = server_->cert_path();
    d.pin = PinVia(prefix);
    d.now = [this] { return now_; };
    // No font cache program on this PATH: the presence test ends at the
    // folders.
    d.look_path = [](const std::string& name) -> base::Result<std::string> {
      return base::MakeError(name + ": not found");
    };
    d.run = RunCommand;
    d.marker_path = Marker();
    return d;
  }
  std::string Marker() const { return home_.Join(".vantel/font_install.json"); }
  std::string Fonts() const { return home_.Join(".local/share/fonts"); }
  std::vector<std::string> FontFiles() const {
    auto names = base::Readdir(Fonts());
    return names.ok() ? *names : std::vector<std::string>{};
  }
  int FontRequests() const {
    int n = 0;
    for (const std::string& p : server_->Requests()) n += p.find("Ligatures") != std::string::npos;
    return n;
  }

  vantel::testing::TempDir root_;
  vantel::testing::TempDir home_;
  std::unique_ptr<standin::CatalogServer> server_;
  std::string pin_text_;
  std::map<std::string, std::string> env_;
  base::Time now_ = kT0;
};

const std::vector<std::string> kNames = {
    "JetBrainsMonoNerdFont-OFL.txt", "JetBrainsMonoNerdFontMono-Bold.ttf", "JetBrainsMonoNerdFontMono-BoldItalic.ttf",
    "JetBrainsMonoNerdFontMono-Italic.ttf", "JetBrainsMonoNerdFontMono-Regular.ttf"};

// Installs the five files 0644, records "installed" with the hint pending
// until shown; after that no attempt and no notice.
TEST_F(FontInstall, InstallsOnceAndHintsOnce) {
  Result r = font_install::Run(base::Background(), Make());
  ASSERT_EQ(r.outcome, Outcome::kInstalled) << r.reason << " " << r.err.Text();
  EXPECT_EQ(r.notice, kInstalledNotice);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(FontFiles(), kNames);
  for (const std::string& n : kNames) {
    auto st = base::Stat(Fonts() + "/" + n);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st->mode & 0777, 0644u) << n;
  }
  EXPECT_EQ(ReadFileOrEmpty(Marker()),
            R"({"pin_version":"v3.5.1","last_attempt_at":"2026-03-01T12:00:00Z","last_result":"installed","failures":0})");
  auto st = base::Stat(Marker());
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->mode & 0777, 0600u);
  EXPECT_EQ(FontRequests(), 5);

  // Not shown yet: a later start defers and owes the hint still.
  Result again = font_install::Run(base::Background(), Make());
  EXPECT_EQ(again.outcome, Outcome::kSkipped);
  EXPECT_EQ(again.notice, kInstalledNotice);
  now_ = kT0.Add(base::kMinute);
  EXPECT_FALSE(MarkShown(again, Make()));
  EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("hinted_at":"2026-03-01T12:01:00Z")"), std::string::npos);
  Result after = font_install::Run(base::Background(), Make());
  EXPECT_EQ(after.outcome, Outcome::kSkipped);
  EXPECT_EQ(after.notice, "");
  EXPECT_EQ(FontRequests(), 5);
}

// Each way the gate closes skips the attempt without touching the marker;
// VANTEL_NO_FONT other than 1 does not gate.
TEST_F(FontInstall, TheGate) {
  struct Case {
    const char* name;
    std::function<void(Deps&, std::map<std::string, std::string>&)> set;
    bool gated;
  };
  const std::vector<Case> cases = {
      {"VANTEL_NO_FONT=1", [](Deps&, auto& e) { e["VANTEL_NO_FONT"] = "1"; }, true},
      {"font_install false", [](Deps& d, auto&) { d.font_install = false; }, true},
      {"CI", [](Deps&, auto& e) { e["CI"] = "true"; }, true},
      {"root", [](Deps& d, auto&) { d.euid = 0; }, true},
      {"SSH_CONNECTION", [](Deps&, auto& e) { e["SSH_CONNECTION"] = "1 2 3 4"; }, true},
      {"SSH_TTY", [](Deps&, auto& e) { e["SSH_TTY"] = "/dev/pts/1"; }, true},
      {"no home", [](Deps& d, auto&) { d.home = ""; }, true},
      {"a relative home", [](Deps& d, auto&) { d.home = "home"; }, true},
      {"no marker path", [](Deps& d, auto&) { d.marker_path = ""; }, true},
      {"VANTEL_NO_FONT=0", [](Deps&, auto& e) { e["VANTEL_NO_FONT"] = "0"; }, false},
  };
  for (const Case& c : cases) {
    env_.clear();
    ::unlink(Marker().c_str());
    Deps d = Make("/missing");
    c.set(d, env_);
    Result r = font_install::Run(base::Background(), d);
    EXPECT_EQ(r.outcome == Outcome::kSkipped, c.gated) << c.name;
    EXPECT_EQ(base::Stat(Marker())->exists, !c.gated) << c.name;
    if (c.gated) {
      EXPECT_EQ(r.notice, "") << c.name;
    }
  }
}

// Every failed download or check writes no font file and records the
// reason; the failure notice names the retry date, a week on. Four
// redirects are followed, a fifth is refused, and so is one to http.
TEST_F(FontInstall, DownloadsAndChecks) {
  const std::string regular = "JetBrainsMonoNerdFontMono-Regular.ttf";
  struct Case {
    const char* prefix;
    Outcome outcome;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"/missing", Outcome::kFailed, "could not fetch " + regular},
      {"/bad", Outcome::kFailed, "checksum mismatch for " + regular},
      {"/hops/5", Outcome::kFailed, "could not fetch " + regular},
      {"/http", Outcome::kFailed, "could not fetch " + regular},
      {"/hops/4", Outcome::kInstalled, ""},
  };
  for (const Case& c : cases) {
    ::unlink(Marker().c_str());
    ASSERT_FALSE(base::RemoveAll(Fonts()));
    Result r = font_install::Run(base::Background(), Make(c.prefix));
    EXPECT_EQ(r.outcome, c.outcome) << c.prefix << ": " << r.reason;
    EXPECT_EQ(r.reason, c.reason) << c.prefix;
    if (c.outcome != Outcome::kFailed) continue;
    EXPECT_TRUE(FontFiles().empty()) << c.prefix;
    EXPECT_EQ(r.notice, "! font: not installed (" + c.reason + ") \xE2\x80\x94 retrying after " +
                            kT0.Add(7 * 24 * base::kHour).Local().FormatDate())
        << c.prefix;
    EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("last_result":"failed","failures":1,"last_reason":")" + c.reason),
              std::string::npos)
        << ReadFileOrEmpty(Marker());
  }
}

// The errors behind the reasons come from the client's redirect rule and
// the digest check.
TEST_F(FontInstall, TheClientsRedirectRule) {
  base::https::Client c = NewHTTPSClient();
  c.ca_file = server_->cert_path();
  const std::string file = "/fonts/v3.5.1/patched-fonts/JetBrainsMono/Ligatures/OFL.txt";
  base::Result<base::https::Response> four = base::https::Get(base::Background(), server_->base() + "/hops/4" + file, 1 << 20, c);
  ASSERT_TRUE(four.ok()) << four.error().Text();
  EXPECT_EQ(four->status, 200);
  for (auto [prefix, sentinel] : {std::pair{"/hops/5", &kTooManyRedirects}, std::pair{"/http", &kNotHttps}}) {
    base::Result<base::https::Response> r = base::https::Get(base::Background(), server_->base() + prefix + file, 1 << 20, c);
    ASSERT_FALSE(r.ok()) << prefix;
    EXPECT_TRUE(base::Is(r.error(), *sentinel)) << r.error().Text();
  }
}

// A run of failures shows its notice once; attempts are a week apart, and a
// second failure of the run shows nothing new.
TEST_F(FontInstall, FailuresBackOffForAWeek) {
  Result first = font_install::Run(base::Background(), Make("/missing"));
  ASSERT_EQ(first.outcome, Outcome::kFailed);
  ASSERT_FALSE(MarkShown(first, Make("/missing")));
  now_ = kT0.Add(6 * 24 * base::kHour);
  Result soon = font_install::Run(base::Background(), Make("/missing"));
  EXPECT_EQ(soon.outcome, Outcome::kSkipped);
  EXPECT_EQ(soon.notice, "");
  EXPECT_EQ(FontRequests(), 1);
  now_ = kT0.Add(7 * 24 * base::kHour);
  Result later = font_install::Run(base::Background(), Make("/missing"));
  EXPECT_EQ(later.outcome, Outcome::kFailed);
  EXPECT_EQ(later.notice, "");
  EXPECT_EQ(FontRequests(), 2);
  EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("failures":2)"), std::string::npos) << ReadFileOrEmpty(Marker());
  // Then the font comes: the run of failures ends with an install.
  now_ = kT0.Add(14 * 24 * base::kHour);
  Result ok = font_install::Run(base::Background(), Make());
  EXPECT_EQ(ok.outcome, Outcome::kInstalled);
  EXPECT_EQ(ok.notice, kInstalledNotice);
}

// What the marker held before: a font already there, an unreadable marker,
// another pin version's hint.
TEST_F(FontInstall, TheMarkerAndAFontAlreadyThere) {
  ASSERT_FALSE(base::MkdirAll(Fonts(), 0755));
  ASSERT_FALSE(base::WriteFile(Fonts() + "/JetBrainsMonoNerdFont-Regular.ttf", "x", 0644));
  Result present = font_install::Run(base::Background(), Make());
  EXPECT_EQ(present.outcome, Outcome::kPresent);
  EXPECT_EQ(present.notice, kPresentNotice);
  EXPECT_EQ(FontRequests(), 0);
  EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("last_result":"present")"), std::string::npos);
  ASSERT_FALSE(base::RemoveAll(Fonts()));

  // A member the marker never has: treated as no marker, the attempt runs.
  ASSERT_FALSE(base::WriteFile(Marker(), R"({"pin_version":"v3.5.1","last_result":"installed","x":1})"));
  EXPECT_EQ(font_install::Run(base::Background(), Make()).outcome, Outcome::kInstalled);
  ASSERT_FALSE(base::RemoveAll(Fonts()));

  // Another version's marker keeps its hint: the new font installs quietly.
  ASSERT_FALSE(base::WriteFile(
      Marker(), R"({"pin_version":"v3.0.0","last_result":"installed","failures":0,"hinted_at":"2025-01-01T00:00:00Z"})"));
  Result quiet = font_install::Run(base::Background(), Make());
  EXPECT_EQ(quiet.outcome, Outcome::kInstalled);
  EXPECT_EQ(quiet.notice, "");
  EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("pin_version":"v3.5.1")"), std::string::npos);
  EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("hinted_at":"2025-01-01T00:00:00Z")"), std::string::npos);
}

// A move into place failing for the third file takes back the two placed
// and every temporary file.
TEST_F(FontInstall, AFailedMoveLeavesNoPartialSet) {
  Deps d = Make();
  int moves = 0;
  d.rename = [&moves](const std::string& a, const std::string& b) -> base::Error {
    if (++moves == 3) return base::MakeError("rename refused");
    return base::Rename(a, b);
  };
  Result r = font_install::Run(base::Background(), d);
  EXPECT_EQ(r.outcome, Outcome::kFailed);
  EXPECT_EQ(r.reason, "could not write JetBrainsMonoNerdFontMono-Italic.ttf");
  EXPECT_TRUE(FontFiles().empty()) << base::strings::Join(FontFiles(), " ");
}

// Cancelled while a body is still arriving: "cancelled", no marker; a
// whole-attempt limit passed instead: "timed out".
TEST_F(FontInstall, CancelledOrTimedOutDuringASlowBody) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Chan<Result> done = Start(ctx, Make("/slow"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return FontRequests() == 1; }));
  cancel();
  std::optional<Result> r = done.Recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->outcome, Outcome::kFailed);
  EXPECT_EQ(r->reason, "cancelled");
  EXPECT_TRUE(base::Is(r->err, base::kCanceled)) << r->err.Text();
  EXPECT_EQ(r->notice, "");
  EXPECT_FALSE(base::Stat(Marker())->exists);
  EXPECT_FALSE(done.Recv().has_value());  // closed after its one result

  Deps d = Make("/slow");
  d.deadline = 300 * base::kMillisecond;
  Result late = font_install::Run(base::Background(), d);
  EXPECT_EQ(late.outcome, Outcome::kFailed);
  EXPECT_EQ(late.reason, "timed out");
  EXPECT_NE(ReadFileOrEmpty(Marker()).find(R"("last_reason":"timed out")"), std::string::npos);
}

}  // namespace
}  // namespace font_install_standin_test
}  // namespace vantel::font_install
