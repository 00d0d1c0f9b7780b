// A daemon stand-in whose control replies a test scripts, and the dialer of
// plain control streams to it that the devices exchanges take.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/internal/boxes/devices/devices.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::devices::testing {

class ControlStandin : public ::testing::Test {
 protected:
  // Starts the stand-in with control as its scenario's "control" member.
  void Start(const std::string& control) {
    standin::Options o;
    o.scenario_json = R"({"control":)" + control + "}";
    auto s = standin::DaemonStandin::Start(o);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    daemon_ = std::move(*s);
  }
  // Each call opens a fresh control stream, its init line written.
  Dialer Dial() const {
    return [this]() -> base::Result<std::shared_ptr<base::Conn>> {
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> c, daemon_->Dial());
      protocol::InitLine line;
      line.kind = "control";
      VANTEL_TRY(protocol::EncodeInitLine(*c, line));
      return c;
    };
  }

  std::unique_ptr<standin::DaemonStandin> daemon_;
};

}  // namespace vantel::devices::testing
