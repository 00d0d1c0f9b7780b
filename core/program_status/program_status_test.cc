/*
 * Pins the report format from both ends and the two judgements made on kept records. The parser
 * tables feed raw bodies and compare the whole Report or one of the two sentinel errors, while the
 * encoder tables compare exact bytes. Two further tests send encoded sequences back through the
 * parser, so a change to one side alone shows up. The ranking and attention tests build records by
 * hand and involve no parsing. Each test makes its own values, so order does not matter.
 */
#include "core/program_status/program_status.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"

namespace vantel::program_status {
namespace program_status_test {
namespace {

// Message and title travel as base64; encoding them here lets the tables show plain text.
std::string B64(std::string_view s) { return base::base64::Encode(s); }

// An id is one to eight segments joined by slashes, each up to 32 characters. Too many or too long
// is a hard failure, while a bad character or empty segment is a soft one. The total has its own
// limit: four segments of 30 make 4 * 30 + 3 = 123 bytes and pass, four of 32 make 131 and fail
// although every segment is legal.
TEST(CheckID, Table) {
  struct Case {
    std::string id;
    base::Error want;  // success, kIgnored or kRejected
  };
  const Case cases[] = {
      {"", {}},
      {"claude", {}},
      {"a/b/c.d+e-f_g", {}},
      {"a/b/c/d/e/f/g/h", {}},
      {"a/b/c/d/e/f/g/h/i", kRejected},  // nine segments
      {std::string(32, 'x'), {}},
      {std::string(33, 'x'), kRejected},
      {std::string(30, 'a') + "/" + std::string(30, 'b') + "/" + std::string(30, 'c') + "/" +
           std::string(30, 'd'),
       {}},  // 123 bytes
      {std::string(32, 'a') + "/" + std::string(32, 'b') + "/" + std::string(32, 'c') + "/" +
           std::string(32, 'd'),
       kRejected},  // 131 bytes
      {"a//b", kIgnored},
      {"/a", kIgnored},
      {"a/", kIgnored},
      {"a b", kIgnored},
      {"a:b", kIgnored},
      // The first failing segment decides.
      {"a b/" + std::string(33, 'x'), kIgnored},
      {std::string(33, 'x') + "/a b", kRejected},
  };
  for (const Case& c : cases) {
    base::Error got = CheckID(c.id);
    if (c.want.ok()) {
      EXPECT_TRUE(got.ok()) << c.id << ": " << got.Text();
    } else {
      // The two errors must stay distinguishable, so a failure of the wrong sort does not pass.
      EXPECT_TRUE(got.SameAs(c.want)) << c.id << ": " << got.Text();
    }
  }
}

// Bad values fall into three groups: some are dropped and the report survives, some make it
// ignored, and some reject it whole. A pair moved from one group to another changes what programs
// in a session can send, so each row fixes one such choice.
TEST(ParseReport, Table) {
  struct Case {
    std::string body;
    base::Error want;
    // Left default in failing rows, where the loop does not read it.
    Report report;  // when want is success
  };
  auto report = [](std::string state) {
    Report r;
    r.State = std::move(state);
    return r;
  };
  // Kind survives only beside a blocked state, and 100 is the highest progress kept. The rows with
  // state=done show both fields being dropped without an error.
  Report blocked_auth = report("blocked");
  blocked_auth.Kind = "auth";
  blocked_auth.Progress = 100;
  // Progress takes at most three digits: 007 reads as 7, but 0007 is dropped even though its value
  // is in range.
  Report working = report("working");
  working.Progress = 7;
  // The row for this report writes the title as dA, the unpadded base64 of t, so padding is
  // optional on input.
  Report full = report("working");
  full.App = "claude";
  full.ID = "a/b";
  full.Msg = "héllo";
  full.Title = "t";
  Report query;
  query.IsQuery = true;
  // App stays empty here. The row carries a 40-character app, which would reject a status report,
  // yet a notify-only report is accepted and the app is not looked at.
  Report notify;
  notify.HasNotify = true;
  notify.Code = "answered";
  notify.Ref = "2026-01-02-site/03-login";
  // A space spoils the code and a capital letter spoils the reference. Neither fails the report:
  // the text moves to the raw fields and the checked ones stay empty.
  Report raw_notify;
  raw_notify.HasNotify = true;
  raw_notify.RawCode = "no pe";
  raw_notify.RawRef = "2026-01-02-Site";
  // The row sends 70 and 170 bytes; the raw copies are cut to 64 and 160.
  Report long_raw;
  long_raw.HasNotify = true;
  long_raw.RawCode = std::string(64, 'x');
  long_raw.RawRef = std::string(160, 'y');
  // One body can hold a state and a notify code together, and both are kept.
  Report status_notify = report("done");
  status_notify.HasNotify = true;
  status_notify.Code = "done";

  // For a repeated key the last well-formed value wins: idle then done gives done, but idle then
  // "wor king" stays idle. A key of 17 characters rejects the body wherever it stands, while an
  // unknown one of 16 is skipped. The size rows count from the 11 bytes of "state=done:", so 4077
  // more reach the 4088-byte limit exactly.
  const Case cases[] = {
      {"?", {}, query},
      {"state=done", {}, report("done")},
      {" state = idle ", {}, report("idle")},
      {"state=blocked:kind=auth:progress=100", {}, blocked_auth},
      {"state=done:progress=50", {}, report("done")},
      {"state=done:kind=question", {}, report("done")},
      {"state=blocked:kind=other", {}, report("blocked")},
      {"state=working:progress=101", {}, report("working")},
      {"state=working:progress=0007", {}, report("working")},
      {"state=working:progress=007", {}, working},
      {"state=working:progress=-1", {}, report("working")},
      {"state=working:app=claude:id=a/b:msg=" + B64("héllo") + ":title=dA", {}, full},
      {"state=done:" + std::string(17, 'k') + "=1", kRejected, {}},
      {std::string(17, 'k') + "=1:state=done", kRejected, {}},
      {std::string(16, 'k') + "=1:state=done", {}, report("done")},
      {"State=done", kIgnored, {}},
      {"state=wor king:state=idle", {}, report("idle")},
      {"state=idle:state=wor king", {}, report("idle")},
      {"state=idle:state=done", {}, report("done")},
      {"state=bogus", kIgnored, {}},
      {"state=clear", {}, report("clear")},
      {"", kIgnored, {}},
      {"nothing", kIgnored, {}},
      {"state=done:id=a//b", kIgnored, {}},
      {"state=done:id=a/b/c/d/e/f/g/h/i", kRejected, {}},
      {"state=done:app=" + std::string(33, 'a'), kRejected, {}},
      {"state=done:app=a,b", {}, report("done")},  // a bad app is dropped
      {"state=done:msg=!!!!", {}, report("done")},  // outside the alphabet: skipped
      {"state=done:msg=Zh==", kRejected, {}},       // leftover bits
      {"state=done:msg=" + B64("a\tb"), kRejected, {}},
      {"state=done:msg=" + B64("\xc2\x85"), kRejected, {}},  // U+0085
      {"state=done:msg=" + B64("\xff"), kRejected, {}},
      {"state=done:msg=" + B64(std::string(2048, 'm')), {},
       [] {
         Report r;
         r.State = "done";
         r.Msg = std::string(2048, 'm');
         return r;
       }()},
      {"state=done:msg=" + B64(std::string(2049, 'm')), kRejected, {}},
      {"state=done:title=" + B64(std::string(193, 't')), kRejected, {}},
      {"notify=answered:ref=2026-01-02-site/03-login:app=" + std::string(40, 'a'), {}, notify},
      {"notify=no pe:ref=2026-01-02-Site", {}, raw_notify},
      {"notify=" + std::string(70, 'x') + ":ref=" + std::string(170, 'y'), {}, long_raw},
      {"state=done:notify=done", {}, status_notify},
      {"state=done:" + std::string(4077, 'x'), {}, report("done")},   // 4088 bytes
      {"state=done:" + std::string(4078, 'x'), kRejected, {}},        // 4089 bytes
  };
  for (const Case& c : cases) {
    auto got = ParseReport(c.body);
    // Some bodies are about 4 KB long; a short prefix keeps failure output readable.
    std::string name = c.body.substr(0, 80);
    if (c.want.ok()) {
      // Must be fatal, because the next line dereferences the result.
      ASSERT_TRUE(got.ok()) << name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.report) << name;
    } else {
      ASSERT_FALSE(got.ok()) << name;
      EXPECT_TRUE(got.error().SameAs(c.want)) << name << ": " << got.error().Text();
    }
  }
  EXPECT_EQ(kIgnored.Text(), "program_status: report ignored");
  EXPECT_EQ(kRejected.Text(), "program_status: report rejected");
}

// Length and shape both matter: a name of 81 characters, a second part with a number but no name,
// and a capital letter each make the reference invalid.
TEST(ParseReport, NotifyReferenceForms) {
  // The reference rule itself is notify's; here, that a report keeps a good
  // reference and hands back a bad one raw.
  struct Case {
    std::string ref;
    bool valid;
  };
  const Case cases[] = {
      {"2026-01-02-site", true},
      {"2026-01-02-site/03-x", true},
      {"2026-01-02-" + std::string(81, 's'), false},
      {"2026-01-02-site/03", false},
      {"2026-01-02-Site", false},
  };
  for (const Case& c : cases) {
    auto got = ParseReport("notify=gate:ref=" + c.ref);
    // A bad reference does not fail the report.
    ASSERT_TRUE(got.ok()) << c.ref;
    // Exactly one of the two fields is filled. The longest reference here is 11 + 81 = 92 bytes,
    // so the cut at 160 does not shorten any of them.
    EXPECT_EQ(got->Ref, c.valid ? c.ref : "") << c.ref;
    EXPECT_EQ(got->RawRef, c.valid ? "" : c.ref.substr(0, 160)) << c.ref;
  }
}

TEST(EncodeReport, WritesPairsInOrderAndRoundTrips) {
  Record r;
  r.State = "blocked";
  r.Kind = "permission";
  r.Progress = 40;
  r.App = "claude";
  r.ID = "top/sub";
  r.Msg = "may I?";
  r.Title = "ask";
  // Seq is local bookkeeping: the expected bytes hold no pair for it, so it does not survive a
  // round trip.
  r.Seq = 9;
  std::string seq = EncodeReport(r);
  EXPECT_EQ(seq, "\x1b]7501;state=blocked:kind=permission:progress=40:app=claude:id=top/sub:msg=" +
                     B64("may I?") + ":title=" + B64("ask") + "\x1b\\");
  auto back = ParseReport(std::string_view(seq).substr(7, seq.size() - 9));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->State, r.State);
  EXPECT_EQ(back->Kind, r.Kind);
  EXPECT_EQ(back->Progress, r.Progress);
  EXPECT_EQ(back->App, r.App);
  EXPECT_EQ(back->ID, r.ID);
  EXPECT_EQ(back->Msg, r.Msg);
  EXPECT_EQ(back->Title, r.Title);
}

// The encoder is strict about state and id, where a bad value yields an empty string, and lenient
// about the rest, where a bad field is left out or repaired.
TEST(EncodeReport, Table) {
  auto rec = [](std::string state) {
    Record r;
    r.State = std::move(state);
    return r;
  };
  struct Case {
    std::string name;
    Record record;
    std::string want;
  };
  // State names are case-sensitive.
  Record bad_state = rec("Done");
  Record bad_id = rec("done");
  bad_id.ID = "a//b";
  // Each of these three fields is unusable for its own reason: kind needs a blocked state,
  // progress does not go with done, and the app holds a space.
  Record dropped = rec("done");
  dropped.Kind = "question";
  dropped.Progress = 5;
  dropped.App = "bad app";
  Record over = rec("working");
  over.Progress = 101;
  Record long_msg = rec("done");
  long_msg.Msg = std::string(3000, 'a');
  // Nothing is left after cleaning, so the whole title pair disappears instead of being written
  // empty. The bytes c2 9b are one control character, U+009B, in UTF-8.
  Record control_title = rec("done");
  control_title.Title = "\x01\x7f\xc2\x9b\n";
  // 191 + 2 bytes make 193, one over the title limit. Cutting at 192 would leave half of the last
  // character, so the cut falls back to 191.
  Record split = rec("done");
  split.Title = std::string(191, 't') + "é";  // the cut would split é
  // Drops a byte that is never valid in UTF-8, a tab, and a lead byte with nothing after it, which
  // leaves ab.
  Record dirty = rec("done");
  dirty.Msg = "a\xff\tb\xc2";
  const Case cases[] = {
      {"unknown state", bad_state, ""},
      {"bad id", bad_id, ""},
      {"kind, progress and app left out", dropped, "\x1b]7501;state=done\x1b\\"},
      {"progress over 100", over, "\x1b]7501;state=working\x1b\\"},
      {"message cut", long_msg, "\x1b]7501;state=done:msg=" + B64(std::string(2048, 'a')) + "\x1b\\"},
      {"control title", control_title, "\x1b]7501;state=done\x1b\\"},
      {"cut moves back", split, "\x1b]7501;state=done:title=" + B64(std::string(191, 't')) + "\x1b\\"},
      {"cleaned", dirty, "\x1b]7501;state=done:msg=" + B64("ab") + "\x1b\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeReport(c.record), c.want) << c.name;
}

// An empty id is good and simply omits the id pair. Ignored and rejected ids look the same to the
// caller, as both give an empty string.
TEST(EncodeClear, Forms) {
  EXPECT_EQ(EncodeClear(""), "\x1b]7501;state=clear\x1b\\");
  EXPECT_EQ(EncodeClear("a/b"), "\x1b]7501;state=clear:id=a/b\x1b\\");
  EXPECT_EQ(EncodeClear("a//b"), "");
  EXPECT_EQ(EncodeClear(std::string(33, 'a')), "");
}

// What the notify raise writes is what the scanner's parser reads back.
TEST(EncodeNotify, ReadsBackAsTheNotifyReport) {
  EXPECT_EQ(EncodeNotify("done", ""), "\x1b]7501;notify=done\x1b\\");
  const std::string seq = EncodeNotify("review", "2025-03-01-login/02-tests");
  EXPECT_EQ(seq, "\x1b]7501;notify=review:ref=2025-03-01-login/02-tests\x1b\\");
  // The Result owns its strings, so it outlives the temporary substring it was parsed from.
  base::Result<Report> r = ParseReport(seq.substr(7, seq.size() - 9));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->HasNotify);
  EXPECT_EQ(r->Code, "review");
  EXPECT_EQ(r->Ref, "2025-03-01-login/02-tests");
}

// Three keys are compared in turn. State comes first, in the order blocked, error, working, done,
// idle, then everything else. An empty id then beats a named one, and last the higher Seq wins, so
// an empty id with Seq 1 still beats x with Seq 9.
TEST(Outranks, Table) {
  auto rec = [](std::string state, std::string id, uint64_t seq) {
    Record r;
    r.State = std::move(state);
    r.ID = std::move(id);
    r.Seq = seq;
    return r;
  };
  struct Case {
    Record a, b;
    bool want;
  };
  // The row with UINT64_MAX guards the Seq comparison: taken as a signed difference, UINT64_MAX -
  // 1 would be -2 and the order would flip.
  const Case cases[] = {
      {rec("blocked", "x", 1), rec("error", "", 9), true},
      {rec("error", "x", 1), rec("working", "", 9), true},
      {rec("working", "", 1), rec("done", "", 9), true},
      {rec("done", "", 1), rec("idle", "", 9), true},
      {rec("idle", "", 1), rec("clear", "", 9), true},
      {rec("clear", "", 9), rec("bogus", "", 1), true},  // same rank, later seq
      {rec("idle", "", 9), rec("done", "", 1), false},
      {rec("working", "", 1), rec("working", "x", 9), true},
      {rec("working", "x", 9), rec("working", "", 1), false},
      {rec("working", "x", 2), rec("working", "y", 1), true},
      {rec("working", "x", 1), rec("working", "y", 1), false},
      {rec("working", "", UINT64_MAX), rec("working", "", 1), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outranks(c.a, c.b), c.want)
        << c.a.State << "/" << c.a.ID << "/" << c.a.Seq << " vs " << c.b.State << "/" << c.b.ID
        << "/" << c.b.Seq;
  }
}

TEST(AttentionOf, KindsAndFields) {
  struct Case {
    std::string state, kind, want;
  };
  // Kind has a say only while the state is blocked: done with kind x is still done, and a blocked
  // record with no kind counts as a question.
  const Case cases[] = {
      {"done", "x", "done"},         {"idle", "", "idle"},
      {"error", "", "error"},        {"working", "", "working"},
      {"blocked", "permission", "permission"},
      {"blocked", "auth", "question"}, {"blocked", "", "question"},
      {"clear", "", "none"},         {"", "", "none"},
  };
  for (const Case& c : cases) {
    Record r;
    r.State = c.state;
    r.Kind = c.kind;
    EXPECT_EQ(AttentionOf(r).kind, c.want) << c.state << "/" << c.kind;
  }

  Record r;
  r.State = "working";
  r.App = "claude";
  r.Progress = 30;
  r.Title = "title";
  r.UpdatedAt = base::Time::FromUnix(1700000000, 5);
  attention::Attention a = AttentionOf(r);
  // Msg is empty, so the title supplies the text. Since holds whole seconds; the 5 passed to
  // FromUnix leaves no trace.
  EXPECT_EQ(a, (attention::Attention{"working", "title", 1700000000, "program", "claude", 30}));
  // The same record the session list carries, so it goes out as the wire form.
  EXPECT_EQ(*base::json::Marshal(a),
            R"({"kind":"working","text":"title","since":1700000000,"source":"program","app":"claude","progress":30})");
  // Msg now takes over from the title that is still set. It is 1023 + 2 = 1025 bytes, and since
  // the limit falls inside the last character, that character goes entirely.
  r.Msg = std::string(1023, 'm') + "é";
  EXPECT_EQ(AttentionOf(r).text, std::string(1023, 'm'));
  EXPECT_EQ(AttentionOf(Record{}).since, 0);
}

}  // namespace
}  // namespace program_status_test
}  // namespace vantel::program_status
