// The demo package installed once for a test binary, and what its runs are
// watched with: a writer other threads may read while a run writes it, and
// whether a process still runs.
#pragma once

#include <signal.h>

#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/io.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/extensions/extension_run/extension_run.h"
#include "core/extension/registry.h"
#include "standin/extpkg_harness.h"

namespace vantel::extension_run::testing {

class SharedWriter : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    data_.append(data);
    return {};
  }
  std::string data() const {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  mutable std::mutex mu_;
  std::string data_;
};

// Whether pid names a process that has not ended (a zombie has).
inline bool Alive(const std::string& pid_text) {
  const std::string stat = vantel::testing::ReadFileOrEmpty("/proc/" + base::strings::TrimSpace(pid_text) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A home with the demo package installed, and the description of a run of it.
class DemoHome {
 public:
  DemoHome() : home_(tmp_.Join("home")) {
    EXPECT_FALSE(base::MkdirAll(home_, 0700));
    base::Error err = standin::InstallFixture(home_, "demo");
    EXPECT_FALSE(err) << err.Text();
    base::Result<extension::Installed> v =
        extension::Registry::Account(home_ + "/.vantel/extensions").Get("demo");
    EXPECT_TRUE(v.ok()) << v.error().Text();
    if (v.ok()) installed_ = *v;
  }
  const std::string& home() const { return home_; }
  const extension::Installed& installed() const { return installed_; }
  std::string state_dir() const { return home_ + "/.vantel/state/demo"; }

  Spec Base(const std::vector<std::string>& run) const {
    Spec s;
    s.installed = installed_;
    s.trust = extension::ReleaseTrust().value_or(extension::Trust{});
    s.names = channel::NamesOf(channel::Channel::kProduction);
    s.home = home_;
    s.uid = ::getuid();
    s.run = run;
    s.vantel_bin = "/usr/local/bin/vantel-under-test";
    s.environ = {"PATH=/usr/bin:/bin", "HOME=" + home_};
    return s;
  }

 private:
  vantel::testing::TempDir tmp_;
  std::string home_;
  extension::Installed installed_;
};

}  // namespace vantel::extension_run::testing
