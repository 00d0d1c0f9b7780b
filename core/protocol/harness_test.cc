/*
 * Checks the harness request validators, the name, state and wake tests, and the JSON form of the
 * records. Validators are compared mostly by exact error text, with an empty text standing for
 * success in the start table, and by base::Is where an error wraps a sentinel. The record test
 * encodes structs directly, or decodes a JSON text and encodes it again, expecting the same bytes,
 * which covers field order and the rules for leaving fields out.
 */
#include "core/protocol/harness.h"

#include <gtest/gtest.h>

#include <string>

#include "core/protocol/harness_host.h"
#include "core/protocol/harness_ref.h"
#include "core/protocol/harness_quota.h"

namespace vantel::protocol {
namespace harness_test {
namespace {

// A failed encoding is recorded and yields an empty string, so the missing value is never read and
// the caller's comparison can still run.
template <class T>
std::string HarnessEnc(const T& v) {
  auto out = base::json::Marshal(v);
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : "";
}

TEST(HarnessName, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Upper case is folded rather than refused. The first byte must be a letter or digit, so "-x"
  // and ".a" give no value, and 32 bytes pass where 33 don't.
  const Case cases[] = {
      {"Alpha-2", "alpha-2"}, {"alpha", "alpha"}, {"9.x_y", "9.x_y"},   {std::string(32, 'a'), std::string(32, 'a')},
      {"-x", std::nullopt},   {"", std::nullopt}, {"a b", std::nullopt}, {std::string(33, 'a'), std::nullopt},
      {".a", std::nullopt},   {"a/b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HarnessName(c.in), c.want) << c.in;
}

TEST(HarnessStatesAndWakes, Table) {
  for (std::string_view s : {"starting", "running", "exited", "interrupted"}) EXPECT_TRUE(IsValidHarnessState(s)) << s;
  // Matching is exact: neither a capital nor a trailing space is forgiven.
  for (std::string_view s : {"", "Running", "running ", "done"}) EXPECT_FALSE(IsValidHarnessState(s)) << s;
  for (std::string_view s : {"pull", "push", "pending"}) EXPECT_TRUE(IsValidSessionWake(s)) << s;
  for (std::string_view s : {"", "Push", "none"}) EXPECT_FALSE(IsValidSessionWake(s)) << s;
}

TEST(HarnessStartRequest, Validate) {
  const std::string R = "protocol: invalid harness request: harness.start: ";
  struct Case {
    HarnessStartRequest req;
    std::string want;  // "" passes
  };
  const std::string h = "2026-01-02-site/w";
  // A request without a transport is treated as pty, as the agent row without one shows. One
  // terminal field is enough to fail an acp request, be it cols or color_term. The 200000
  // context_tokens refused on pty pass on acp, so there the transport is at fault and not the
  // range. "Alpha" fails because this check folds no case, unlike HarnessName.
  const Case cases[] = {
      {{.harness = h}, ""},
      {{.harness = h, .cols = 80, .rows = 24, .transport = "pty"}, ""},
      {{.harness = h, .transport = "acp"}, ""},
      {{.harness = h, .transport = "acp", .agent = "alpha"}, ""},
      {{.harness = h, .transport = "acp", .agent = "Alpha"},
       R + "agent \"Alpha\" does not match ^[a-z0-9][a-z0-9._-]{0,31}$"},
      {{.harness = h, .transport = "pty", .agent = "alpha"}, R + "agent \"alpha\" on a pty harness"},
      {{.harness = h, .agent = "alpha"}, R + "agent \"alpha\" on a pty harness"},
      {{.harness = h, .transport = "ssh"}, R + "transport \"ssh\""},
      {{.harness = h, .cols = 80, .transport = "acp"},
       R + "an acp harness has no terminal (cols, rows, term, color_term)"},
      {{.harness = h, .color_term = "truecolor", .transport = "acp"},
       R + "an acp harness has no terminal (cols, rows, term, color_term)"},
      {{.harness = h, .transport = "acp", .context_tokens = 200'000}, ""},
      {{.harness = h, .transport = "pty", .context_tokens = 200'000}, R + "context_tokens on a non-acp harness"},
      {{.harness = h, .transport = "acp", .context_tokens = 50'000},
       R + "context_tokens 50000 outside 100000..1000000"},
      {{.harness = "nope"}, R + "protocol: harness reference needs exactly one /: \"nope\""},
  };
  for (const Case& c : cases) {
    base::Error err = Validate(c.req);
    // Text() of a success is empty, which lets one comparison serve passing and failing rows.
    EXPECT_EQ(err.Text(), c.want) << HarnessEnc(c.req);
    if (!c.want.empty()) {
      EXPECT_TRUE(base::Is(err, kErrInvalidHarnessRequest));
    }
  }
}

TEST(HarnessEndStreamQuota, Validate) {
  const std::string R = "protocol: invalid harness request";
  EXPECT_EQ(Validate(HarnessEndRequest{.harness = "2026-01-02-site/w", .project = "2026-01-02-site"}).Text(),
            R + ": harness.end needs exactly one of harness and project");
  EXPECT_EQ(Validate(HarnessEndRequest{}).Text(), R + ": harness.end needs exactly one of harness and project");
  EXPECT_TRUE(Validate(HarnessEndRequest{.project = "2026-01-02-site"}).ok());
  EXPECT_TRUE(Validate(HarnessEndRequest{.harness = "2026-01-02-site/w"}).ok());
  base::Error bad_project = Validate(HarnessEndRequest{.project = "Site"});
  EXPECT_TRUE(base::Is(bad_project, kErrInvalidHarnessRequest));
  // The wrapping keeps both kinds matchable: the request's sentinel and the project's own. "Site"
  // has no date either, but the upper-case check comes first.
  EXPECT_TRUE(base::Is(bad_project, kErrHarnessProjectUpper)) << bad_project.Text();

  EXPECT_EQ(Validate(HarnessStreamRequest{.harness = "2026-01-02-site/w", .transcript_from_line = -1}).Text(),
            R + ": harness.stream: negative transcript line or cap");
  EXPECT_EQ(Validate(HarnessStreamRequest{.harness = "2026-01-02-site/w", .transcript_max_lines = -1}).Text(),
            R + ": harness.stream: negative transcript line or cap");
  EXPECT_TRUE(Validate(HarnessStreamRequest{.harness = "2026-01-02-site/w"}).ok());
  // "x/" has its one slash but no name; the empty part is found before "x" is judged as a project
  // id.
  EXPECT_TRUE(base::Is(Validate(HarnessStreamRequest{.harness = "x/"}), kErrHarnessRefEmptyPart));

  EXPECT_TRUE(Validate(HarnessQuotaRequest{}).ok());
  EXPECT_TRUE(Validate(HarnessQuotaRequest{.kind = "weekly-2"}).ok());
  EXPECT_EQ(Validate(HarnessQuotaRequest{.kind = "Weekly"}).Text(), "protocol: invalid harness quota: kind \"Weekly\"");
  EXPECT_FALSE(Validate(HarnessQuotaRequest{.kind = std::string(33, 'a')}).ok());
}

TEST(HarnessRecords, Encodings) {
  EXPECT_EQ(HarnessEnc(HarnessStartRequest{.harness = "2026-01-02-site/w", .cols = 80, .rows = 24}),
            R"({"harness":"2026-01-02-site/w","cols":80,"rows":24})");
  EXPECT_EQ(HarnessEnc(HarnessEndRequest{}), "{}");
  // lines is written even at zero, whereas the empty end request above encodes to no fields.
  EXPECT_EQ(HarnessEnc(HarnessReadRequest{.harness = "p/n", .lines = 0}), R"({"harness":"p/n","lines":0})");
  // A line is held as bytes and written in base64: "hi" becomes "aGk=".
  EXPECT_EQ(HarnessEnc(HarnessReadResponse{.lines = {base::json::Bytes(std::string("hi"))}}), R"({"lines":["aGk="]})");
  EXPECT_EQ(HarnessEnc(HarnessQuotaRequest{}), "{}");

  // What the daemon reports reads back byte for byte, zero exit code kept.
  const std::string info =
      R"({"harness":"p/n","state":"exited","exit_code":0,"attention":{"kind":"done"},)"
      R"("writer":{"device":"d"},"started_by":{"address":"h:p/n"},"transport":"acp","context_tokens":200000})";
  HarnessInfo got;
  ASSERT_TRUE(base::json::Unmarshal(info, got).ok());
  EXPECT_EQ(got.exit_code, 0);
  // Equality needs the keys of info to stand in the order the encoder writes them.
  EXPECT_EQ(HarnessEnc(got), info);

  const std::string quota =
      R"({"box":"b","user":"u","harnesses":[{"kind":"k","auth":"signed_in","state":"ok",)"
      R"("windows":[{"kind":"w","name":"5h","percent":12.5,"active":false}]}]})";
  HarnessQuotaResponse q;
  ASSERT_TRUE(base::json::Unmarshal(quota, q).ok());
  // active is an optional, so a false that was set is kept, while the false can_refresh and the
  // empty times are left out.
  EXPECT_EQ(HarnessEnc(q), quota);

  const std::string agents =
      R"({"agents":[{"name":"a","kind":"k","path":"/p","argv":["a"],"source":"s",)"
      R"("supports_mcp_servers":true,"supports_load_session":false,"usable":false,"reason":"r","seen_at":"t"}],)"
      R"("scanned_at":"t","pick":"a"})";
  HarnessAgentsResponse a;
  ASSERT_TRUE(base::json::Unmarshal(agents, a).ok());
  // Here false booleans are written out, unlike can_refresh in the quota response.
  EXPECT_EQ(HarnessEnc(a), agents);
}

}  // namespace
}  // namespace harness_test
}  // namespace vantel::protocol
