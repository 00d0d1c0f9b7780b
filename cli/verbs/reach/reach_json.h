// One JSON line on a reach verb's output; kept apart so the JSON codec stays
// out of the verbs that print none.
#pragma once

#include "base/io.h"
#include "base/json.h"

namespace vantel::verbs::reach {

// The value as protocol JSON and one line feed; the encoder's or the
// writer's error.
template <class T>
base::Error WriteJSONLine(base::Writer& out, const T& value) {
  base::Result<std::string> text = base::json::Marshal(value);
  if (!text.ok()) return text.error();
  return out.Write(*text + "\n");
}

}  // namespace vantel::verbs::reach
