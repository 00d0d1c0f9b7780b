#include "cli/internal/routes/quillane_matrix/pick.h"

#include "base/format.h"

namespace vantel::quillane_matrix {

bool hasURLScheme(std::string_view text) {
  const std::size_t at = text.find("://");
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : text.substr(0, at)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

PickParts SplitPickToken(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (!hasURLScheme(text) || at == std::string_view::npos) return {std::string(text), "", false};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1)), true};
}

base::Error ValidatePickToken(std::string_view text) {
  if (text.empty()) return {};
  const PickParts parts = SplitPickToken(text);
  if (!parts.token) return {};
  if (parts.address.find('@') != std::string::npos) {
    return base::Errorf(
        "relay face %q: the address %q carries userinfo — a pick token is `<address>@<short-id>`, and an address "
        "with credentials in it is not one",
        text, parts.address);
  }
  if (parts.short_id.empty()) {
    return base::Errorf("relay face %q names no relay after the %q — the form is `<address>@<short-id>`", text,
                        std::string("@"));
  }
  return {};
}

}  // namespace vantel::quillane_matrix
