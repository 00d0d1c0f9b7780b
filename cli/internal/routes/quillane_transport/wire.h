// The request record of the control socket, shared by the exchanges.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace vantel::quillane_transport::wire {

struct Request {
  std::string op;
  std::string name;  // always sent, even empty
  std::string gateway;
  std::string relay;
  std::string pick;
  std::string transport;
  std::string ext;
  bool fresh_carrier = false;
  std::int64_t wait_ms = 0;
  std::string svc_version;
  std::int64_t max_carriers = 0;
  bool want_session_id = false;
};

// The request as protocol JSON, members in their declared order.
base::Result<std::string> EncodeRequest(const Request& req);

}  // namespace vantel::quillane_transport::wire
