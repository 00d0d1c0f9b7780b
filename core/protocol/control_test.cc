#include "core/protocol/control.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/io.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {
namespace control_test {
namespace {

struct Rename {
  std::string sid;
  std::string name;
  std::uint64_t count = 0;
};
VANTEL_JSON(Rename, (sid, "sid"), (name, "name"), (count, "count", base::json::omitempty))

std::string Envelope(const std::function<base::Error(base::Writer&)>& write) {
  base::StringWriter w;
  base::Error err = write(w);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(w.writes(), 1);
  base::StringReader r(w.data());
  auto payload = ReadFrameMax(r, MaxFrame);
  EXPECT_TRUE(payload.ok());
  return payload.ok() ? *payload : "";
}

std::string Framed(std::string_view json) {
  base::StringWriter w;
  EXPECT_FALSE(WriteFrame(w, json));
  return w.data();
}

TEST(WriteControl, EnvelopeBytes) {
  EXPECT_EQ(Envelope([](base::Writer& w) { return WriteControl(w, "x", 0); }), R"({"verb":"x"})");
  EXPECT_EQ(Envelope([](base::Writer& w) { return WriteControl(w, "session.list", 1); }),
            R"({"verb":"session.list","id":1})");
  EXPECT_EQ(Envelope([](base::Writer& w) {
              return WriteControl(w, "session.rename", 2, Rename{.sid = "s1", .name = "a<b>"});
            }),
            R"({"verb":"session.rename","id":2,"payload":{"sid":"s1","name":"a\u003cb\u003e"}})");
  EXPECT_EQ(Envelope([](base::Writer& w) {
              return WriteControl(w, "session.watch", 18446744073709551615u, OKResponse{.ok = true});
            }),
            R"({"verb":"session.watch","id":18446744073709551615,"payload":{"ok":true}})");
  // Already-encoded JSON is compacted and escaped like any payload.
  EXPECT_EQ(Envelope([](base::Writer& w) {
              return WriteControl(w, "notify.post", 1, base::json::Raw(R"({ "a" : [1, "&"] })"));
            }),
            R"({"verb":"notify.post","id":1,"payload":{"a":[1,"\u0026"]}})");
  EXPECT_EQ(Envelope([](base::Writer& w) { return WriteControl(w, "x", 0, base::json::Raw()); }),
            R"({"verb":"x"})");
  // Any value with a JSON form will do as a payload.
  EXPECT_EQ(Envelope([](base::Writer& w) {
              return WriteControl(w, "x", 3, std::map<std::string, int>{{"b", 2}, {"a", 1}});
            }),
            R"({"verb":"x","id":3,"payload":{"a":1,"b":2}})");
}

TEST(WriteControl, RefusesInvalidRawWithoutWriting) {
  base::StringWriter w;
  EXPECT_TRUE(WriteControl(w, "x", 1, base::json::Raw("{not json")));
  EXPECT_EQ(w.writes(), 0);
}

TEST(WriteControl, PayloadOverMaxFrameWritesNothing) {
  base::StringWriter w;
  base::Error err = WriteControl(w, "x", 1, Rename{.sid = std::string(MaxFrame, 's')});
  EXPECT_TRUE(base::Is(err, kErrFrameTooLarge)) << err.Text();
  EXPECT_EQ(w.writes(), 0);
}

TEST(ReadControl, Envelopes) {
  struct Case {
    std::string json;
    std::string verb;
    std::uint64_t id;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {R"({"verb":"session.list"})", "session.list", 0, ""},
      {R"({"verb":"session.list","id":1,"payload":{"sessions":[]}})", "session.list", 1, R"({"sessions":[]})"},
      {R"({"VERB":"a","Id":7,"payload": [ 1 , 2 ] ,"extra":true})", "a", 7, "[ 1 , 2 ]"},
      {R"({"verb":"a","verb":"b","payload":"x","payload":null})", "b", 0, "null"},
  };
  for (const Case& c : cases) {
    base::StringReader r(Framed(c.json));
    auto got = ReadControl(r);
    ASSERT_TRUE(got.ok()) << c.json << ": " << got.error().Text();
    EXPECT_EQ(got->verb, c.verb);
    EXPECT_EQ(got->id, c.id);
    EXPECT_EQ(std::string(got->payload), c.payload);
  }
}

TEST(ReadControlInto, OneFrameAndBufferServeAWholeStream) {
  // Each frame reads as it would alone: nothing of a longer or fuller frame
  // before it stays behind.
  const std::string big(100 * 1024, 'b');
  struct Case {
    std::string json;
    std::string verb;
    std::uint64_t id;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {R"({"verb":"exec","id":1,"payload":")" + big + R"("})", "exec", 1, '"' + big + '"'},
      {R"({"verb":"session.list"})", "session.list", 0, ""},
      {R"({"verb":"session.list","id":1,"payload":{"sessions":[]}})", "session.list", 1, R"({"sessions":[]})"},
      {R"({"verb":"a","id":9,"payload":")" + big + big + R"("})", "a", 9, '"' + big + big + '"'},
      {R"({"VERB":"a","payload": [ 1 , 2 ] ,"extra":true})", "a", 0, "[ 1 , 2 ]"},
  };
  std::string stream;
  for (const Case& c : cases) stream += Framed(c.json);
  stream += Framed(R"({"id":3,"payload":1})");
  base::StringReader r(stream);
  ControlFrame frame;
  std::string buf;
  for (const Case& c : cases) {
    ASSERT_FALSE(ReadControlInto(r, frame, buf)) << c.json.substr(0, 60);
    EXPECT_EQ(frame.verb, c.verb);
    EXPECT_EQ(frame.id, c.id);
    EXPECT_EQ(std::string(frame.payload), c.payload);
  }
  EXPECT_TRUE(base::Is(ReadControlInto(r, frame, buf), kErrEmptyVerb));
  EXPECT_TRUE(base::Is(ReadControlInto(r, frame, buf), base::kEOF));
}

TEST(ReadControl, Failures) {
  struct Case {
    std::string data;
    const base::Error* kind;  // null: a JSON error of the codec
    std::string want;
  };
  const std::vector<Case> cases = {
      {Framed(R"({"verb":"","id":1})"), &kErrEmptyVerb, "protocol: control frame has empty verb"},
      {Framed(R"({"id":1})"), &kErrEmptyVerb, "protocol: control frame has empty verb"},
      {Framed("null"), &kErrEmptyVerb, "protocol: control frame has empty verb"},
      {"", &base::kEOF, "EOF"},
      {std::string("\0\0", 2), &base::kUnexpectedEOF, "unexpected EOF"},
      {Framed(""), nullptr, ""},
      {Framed(R"({"verb":"x","id":-1})"), nullptr, ""},
      {Framed(R"({"verb":"x"} trailing)"), nullptr, ""},
  };
  for (const Case& c : cases) {
    base::StringReader r(c.data);
    auto got = ReadControl(r);
    ASSERT_FALSE(got.ok()) << c.data;
    if (c.kind) {
      EXPECT_TRUE(base::Is(got.error(), *c.kind)) << got.error().Text();
      EXPECT_EQ(got.error().Text(), c.want);
    } else {
      EXPECT_FALSE(base::Is(got.error(), kErrEmptyVerb)) << got.error().Text();
    }
  }
}

TEST(ReadControl, RefusesOversizedFrameOnItsHeader) {
  std::string data("\x01\x00\x00\x01", 4);  // MaxFrame + 1
  data += "{}";
  base::StringReader r(data);
  auto got = ReadControl(r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kErrFrameTooLarge));
  EXPECT_EQ(r.remaining(), 2u);
}

TEST(ControlFrame, DecodeRoundTrip) {
  base::StringWriter w;
  ASSERT_FALSE(WriteControl(w, "session.rename", 2, Rename{.sid = "s1", .name = "n", .count = 3}));
  base::StringReader r(w.data());
  auto frame = ReadControl(r);
  ASSERT_TRUE(frame.ok());
  Rename got;
  ASSERT_FALSE(frame->Decode(got));
  EXPECT_EQ(got.sid, "s1");
  EXPECT_EQ(got.name, "n");
  EXPECT_EQ(got.count, 3u);

  ControlFrame bad{.verb = "x", .payload = base::json::Raw(R"({"count":"three"})")};
  EXPECT_NE(base::As<base::json::UnmarshalTypeError>(bad.Decode(got)), nullptr);
}

TEST(ReplyConventions, ReplyError) {
  struct Case {
    const char* payload;
    const char* want;
  };
  const std::vector<Case> cases = {
      {R"({"error":"unknown verb session.signal"})", "unknown verb session.signal"},
      {R"({"ok":false,"error":"no such session"})", "no such session"},
      {R"({"ERROR":"x"})", "x"},
      {R"({"ok":true})", ""},
      {R"({"error":""})", ""},
      {R"({"error":5})", ""},
      {R"([1,2])", ""},
      {"null", ""},
      {"", ""},
      {"{broken", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyError(c.payload), c.want) << c.payload;
}

TEST(ReplyConventions, IsUnknownVerb) {
  EXPECT_TRUE(IsUnknownVerb("unknown verb"));
  EXPECT_TRUE(IsUnknownVerb("unknown verb: session.signal"));
  EXPECT_FALSE(IsUnknownVerb("Unknown verb"));
  EXPECT_FALSE(IsUnknownVerb("session: unknown verb"));
  EXPECT_FALSE(IsUnknownVerb(""));
}

TEST(ReplyConventions, AckAndOKRecords) {
  auto ok = base::json::Marshal(OKResponse{});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, R"({"ok":false})");
  auto ack = base::json::Marshal(AckResponse{.ok = true});
  ASSERT_TRUE(ack.ok());
  EXPECT_EQ(*ack, R"({"ok":true})");
  auto refused = base::json::Marshal(AckResponse{.ok = false, .error = "no"});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(*refused, R"({"ok":false,"error":"no"})");
}

}  // namespace
}  // namespace control_test
}  // namespace vantel::protocol
