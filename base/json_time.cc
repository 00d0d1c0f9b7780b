// The JSON form of a wall-clock instant.
#include "base/json.h"
#include "base/timefmt.h"

namespace vantel::base {

void JsonEncode(json::Encoder& e, const Time& t) { e.String(t.FormatRFC3339Nano()); }

void JsonDecode(json::Decoder& d, Time& t) {
  switch (d.Peek()) {
    case json::Decoder::Token::kNull:
      d.Null();
      return;
    case json::Decoder::Token::kString: {
      std::string text;
      d.String(text);
      Result<Time> parsed = ParseRFC3339(text);
      if (!parsed.ok()) {
        d.SaveError(parsed.error());
        return;
      }
      t = *parsed;
      return;
    }
    default:
      d.Mismatch("Time");
      return;
  }
}

bool JsonEmpty(const Time& t) { return t.IsZero(); }

std::string JsonTypeName(const Time*) { return "Time"; }

}  // namespace vantel::base
