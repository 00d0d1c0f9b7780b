// Fuzzes the JSON reader and writer: any input either fails with an error or
// reads into a tree whose text reads back to the same text; the record reader
// must never crash on the same input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace fuzzjson {
namespace json = vantel::base::json;

struct Item {
  std::string name;
  int32_t n = 0;
  std::vector<uint16_t> sizes;
  std::optional<double> ratio;
  json::Bytes data;
  json::Raw payload;
  std::map<std::string, std::vector<Item>> children;
  json::Value any;
  json::Extra unknown;
};
VANTEL_JSON(Item, (name, "name"), (n, "n", json::omitempty), (sizes, "sizes"), (ratio, "ratio", json::omitempty),
            (data, "data", json::omitempty), (payload, "payload", json::omitempty),
            (children, "children", json::omitempty), (any, "any", json::omitempty), (unknown, ""))

}  // namespace fuzzjson

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace json = vantel::base::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Value v;
  const vantel::base::Error err = json::Unmarshal(text, v);
  const vantel::base::Error valid = json::Valid(text);
  // A read checks as it goes: a malformed text fails with the check's own error.
  if (valid.ok() != err.ok()) std::abort();
  if (!valid.ok() && err.Text() != valid.Text()) std::abort();
  if (err.ok()) {
    auto once = json::Marshal(v);
    if (!once.ok()) std::abort();
    json::Value back;
    if (!json::Unmarshal(*once, back).ok()) std::abort();
    auto twice = json::Marshal(back);
    if (!twice.ok() || *twice != *once) std::abort();
    auto indented = json::MarshalIndent(v, "", " ");
    if (!indented.ok()) std::abort();
    auto compact = json::Compact(*indented);
    if (!compact.ok() || *compact != *once) std::abort();
  }

  fuzzjson::Item item;
  const vantel::base::Error item_err = json::Unmarshal(text, item);
  if (!valid.ok() && (item_err.Text() != valid.Text() || *json::Marshal(item) != *json::Marshal(fuzzjson::Item{}))) {
    std::abort();  // a syntax error leaves the record as it was
  }
  if (valid.ok()) {
    // The same as the plain reader gives on the checked text.
    fuzzjson::Item plain;
    json::Decoder d(text);
    json::detail::Decode(d, plain);
    if (d.error().Text() != item_err.Text()) std::abort();
    auto a = json::Marshal(item), b = json::Marshal(plain);
    if (a.ok() != b.ok() || (a.ok() && *a != *b)) std::abort();
  }
  if (item_err.ok()) {
    // A record that read cleanly writes out and reads back to the same text.
    auto out = json::Marshal(item);
    if (!out.ok()) std::abort();
    fuzzjson::Item again;
    if (!json::Unmarshal(*out, again).ok()) std::abort();
    auto out2 = json::Marshal(again);
    if (!out2.ok() || *out2 != *out) std::abort();
  }
  return 0;
}
