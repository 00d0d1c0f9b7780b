// EndpointRef: how messages, links, grants and notices name an endpoint.
#pragma once

#include <string>

#include "base/json.h"

namespace vantel::protocol {

struct EndpointRef {
  std::string address;  // endpoint address in canonical form (Address::String)
  std::string box_fp;   // fingerprint of the endpoint's box
  friend bool operator==(const EndpointRef&, const EndpointRef&) = default;
};
VANTEL_JSON(EndpointRef, (address, "address"), (box_fp, "box_fp", base::json::omitempty))

}  // namespace vantel::protocol
