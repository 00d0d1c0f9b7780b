/*
 * Pins how refusal texts map to kinds and payload types, and the exact wording callers see. Kinds
 * are checked by identity through SameAs or base::Is, payloads through base::As, and several
 * errors are wrapped first to show that both still reach the inner value. Expected texts that name
 * the daemon are built with D(), so they hold for whichever channel the test is built for.
 */
#include "cli/internal/messages/message_client/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/config/build_channel/build_channel.h"

#include "base/format.h"

namespace vantel::message_client {
namespace errors_test {
namespace {

// The channel's daemon name, as the texts print it.
std::string D() { return std::string(build_channel::Names().Daemon); }

TEST(RefusalKind, TableOrderAndFallback) {
  struct Case {
    std::string text;
    const base::Error* kind;
  };
  // The first 17 cases follow RefusalTable row by row, so a row added there needs a case here.
  // Some put words around the phrase to show that it may stand anywhere in the text.
  const Case cases[] = {
      {"harness h:x is not live", &kErrNotLive},
      {"message not found", &kErrMessageNotFound},
      {"no such endpoint s:zz", &kErrNoSuchEndpoint},
      {"ambiguous endpoint", &kErrAmbiguousEndpoint},
      {"inbox full for s:a", &kErrInboxFull},
      {"message rate limit reached", &kErrRateLimit},
      {"notice rate limit reached", &kErrRateLimit},
      {"message body over 16 KiB", &kErrBodyTooLarge},
      {"notice fields over 2 KiB", &kErrBodyTooLarge},
      {"only a person can grant", &kErrOnlyPersonGrants},
      {"grant not found", &kErrGrantNotFound},
      {"read-only device", &kErrReadOnlyDevice},
      {"too many unconfirmed drafts", &kErrTooManyDrafts},
      {"draft not found", &kErrDraftNotFound},
      {"draft expired", &kErrDraftExpired},
      {"not sent: dropped by the user", &kErrDraftDropped},
      {"only a message to a session can be handed to its harness", &kErrHandoverNotSession},
      // Rows 1 and 5 both match: the first row in table order wins.
      {"inbox full: target not live", &kErrNotLive},
      // Exact bytes: letter case counts.
      {"Not Live", &kErrRefused},
      {"something else", &kErrRefused},
      {"", &kErrRefused},
  };
  for (const Case& c : cases) {
    // The kind's own text is printed on failure, which shows which row matched instead.
    EXPECT_TRUE(RefusalKind(c.text).SameAs(*c.kind)) << c.text << " -> " << RefusalKind(c.text).Text();
  }
}

TEST(Refusal, ChoosesTheType) {
  // Exactly "unknown verb: <verb>": too old.
  base::Error old = Refusal("message.send", "unknown verb: message.send", "v0.1.2");
  // ASSERT rather than EXPECT, because the pointer is dereferenced below.
  ASSERT_NE(base::As<TooOldError>(old), nullptr);
  EXPECT_TRUE(base::Is(old, kErrTooOld));
  EXPECT_EQ(old.Text(), "daemon too old: " + D() + " v0.1.2 answers unknown verb: message.send");
  EXPECT_EQ(base::As<TooOldError>(old)->Version, "v0.1.2");
  // An empty version changes the wording but not the type.
  EXPECT_EQ(Refusal("grant.new", "unknown verb: grant.new", "").Text(),
            "daemon too old: " + D() + " of an unknown version answers unknown verb: grant.new");

  // Anything added to that text is an ordinary refusal.
  base::Error more = Refusal("message.send", "unknown verb: message.send!", "v1");
  EXPECT_EQ(base::As<TooOldError>(more), nullptr);
  ASSERT_NE(base::As<RefusalError>(more), nullptr);
  // The added "!" breaks the exact length, and no table phrase occurs in the text, so the fallback
  // kind applies.
  EXPECT_TRUE(base::Is(more, kErrRefused));
  EXPECT_FALSE(base::Is(more, kErrTooOld));
  // Both verbs are one byte long, so the length check passes at 15 and the comparison of the verb
  // itself has to reject the text.
  EXPECT_EQ(Refusal("a", "unknown verb: b", "").Text(), "unknown verb: b");

  // Retired only at the start of the text.
  base::Error retired = Refusal("message.claim", "message.claim is retired: use loops", "");
  ASSERT_NE(base::As<RetiredError>(retired), nullptr);
  EXPECT_TRUE(base::Is(retired, kErrRetired));
  EXPECT_EQ(retired.Text(), "message.claim is retired: use loops");
  base::Error later = Refusal("message.claim", "note: message.claim is retired: use loops", "");
  EXPECT_EQ(base::As<RetiredError>(later), nullptr);
  // The "note: " in front defeats the prefix test, and the phrase search finds nothing either.
  EXPECT_TRUE(base::Is(later, kErrRefused));

  // A refusal keeps the daemon's text and verb as received.
  base::Error r = Refusal("grant.revoke", "grant not found: g\x1b[1m", "");
  const RefusalError* p = base::As<RefusalError>(r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Verb, "grant.revoke");
  // The escape bytes come through unchanged: building the error filters nothing, so cleaning stays
  // with whoever prints it.
  EXPECT_EQ(p->Text, "grant not found: g\x1b[1m");
  EXPECT_EQ(r.Text(), p->Text);
  EXPECT_TRUE(base::Is(r, kErrGrantNotFound));
  // Kinds form no hierarchy. A refusal with a specific kind is not also kErrRefused, so a test for
  // kErrRefused does not catch every refusal.
  EXPECT_FALSE(base::Is(r, kErrRefused));
}

TEST(RefusalError, KindSurvivesWrapping) {
  base::Error r = NewRefusalError("message.send", "inbox full", kErrInboxFull);
  // Errorf with %w puts its prefix in front of the text and keeps the inner error reachable for
  // base::Is and base::As.
  base::Error wrapped = base::Errorf("send to s:a: %w", r);
  EXPECT_TRUE(base::Is(wrapped, kErrInboxFull));
  EXPECT_FALSE(base::Is(wrapped, kErrNotLive));
  ASSERT_NE(base::As<RefusalError>(wrapped), nullptr);
  EXPECT_EQ(wrapped.Text(), "send to s:a: inbox full");
  // An ok verb answered without ok.
  base::Error nok = NewRefusalError("message.ack", "message.ack answered without ok", kErrRefused);
  // The kind is the one passed in; NewRefusalError does not derive it from the text.
  EXPECT_TRUE(base::Is(nok, kErrRefused));
  EXPECT_EQ(nok.Text(), "message.ack answered without ok");
}

TEST(DeviceError, TextsAndKinds) {
  struct Case {
    DeviceError err;
    std::string text;
  };
  // Fields left out of an initializer stay empty, so each case sets just what its text uses. The
  // last one has a quote in the input, which %q prints as a backslash and a quote.
  const Case cases[] = {
      {{.Input = "bob@pi/d:phone", .Box = "bob@pi", .Kind = kErrDeviceOnAnotherBox},
       R"(device "bob@pi/d:phone" is on another box: resolve it with --box bob@pi, or give its whole fingerprint)"},
      {{.Input = "d:phone", .Candidates = {"d:phone~SHA256:aaa", "d:phone~SHA256:bbb"}, .Kind = kErrAmbiguousDevice},
       "device \"d:phone\" is ambiguous:\n  d:phone~SHA256:aaa\n  d:phone~SHA256:bbb"},
      {{.Input = "d:tab\"let", .Kind = kErrNoSuchDevice}, R"(no enrolled device matches "d:tab\"let")"},
  };
  const base::Error* kinds[] = {&kErrDeviceOnAnotherBox, &kErrAmbiguousDevice, &kErrNoSuchDevice};
  for (const Case& c : cases) {
    // A bare %w adds no words, so the text can be compared whole although the error is wrapped.
    // c.err is copied into the by-value parameter, which leaves the case intact for the checks
    // below.
    base::Error err = base::Errorf("%w", NewDeviceError(c.err));
    EXPECT_EQ(err.Text(), c.text);
    const DeviceError* d = base::As<DeviceError>(err);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Input, c.err.Input);
    EXPECT_EQ(d->Candidates, c.err.Candidates);
    // Each case is tried against all three kinds, nine checks in total, so an error that matched a
    // second kind would fail too.
    for (const base::Error* k : kinds) EXPECT_EQ(base::Is(err, *k), k->SameAs(c.err.Kind)) << c.text;
    // A device error must not pass for a daemon refusal when callers look up the payload type.
    EXPECT_EQ(base::As<RefusalError>(err), nullptr);
  }
}

TEST(IsRetiredText, Table) {
  EXPECT_TRUE(IsRetiredText("link.list is retired: gone", "link.list"));
  // Nothing is required after the colon: 21 bytes is the shortest text that passes for this verb.
  EXPECT_TRUE(IsRetiredText("link.list is retired:", "link.list"));
  EXPECT_FALSE(IsRetiredText("link.list is retired", "link.list"));
  // The marker is there but the first nine bytes read "link.watc", so another verb's retirement
  // does not count.
  EXPECT_FALSE(IsRetiredText("link.watch is retired: gone", "link.list"));
  // One leading space is enough to fail, since nothing is trimmed.
  EXPECT_FALSE(IsRetiredText(" link.list is retired: gone", "link.list"));
  EXPECT_FALSE(IsRetiredText("", "link.list"));
}

}  // namespace
}  // namespace errors_test
}  // namespace vantel::message_client
