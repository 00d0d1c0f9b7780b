// The installer: the one object through which every change of an account's
// extension registry passes. An install takes a package from the channel's
// list, verifies it before anything is written, and commits it in one
// transaction (placed, linked into its install root with anything in the
// way moved aside, options kept, command conflicts settled, hook run) or
// undoes everything it did. Update follows the list and adopts installs of
// the version-1 scheme; Remove unlinks, runs the remove hook and purges on
// request; Check proves what is installed again, offline. Built anew for each
// run of the verb; it holds configuration only. Writers in different
// processes exclude each other through the registry's lock, which fails at
// once; Check takes no lock. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/extensions/extension_macho/extension_macho.h"
#include "core/channel/channel.h"
#include "core/extension/catalog.h"
#include "core/extension/hostapi/hostapi.h"
#include "core/extension/registry.h"
#include "core/extension/routing.h"
#include "core/extension/trust.h"

namespace vantel::extension_install {

extern const base::Error& kErrRefused;       // "refused"
extern const base::Error& kErrHookFailed;    // "hook failed"
extern const base::Error& kErrNotInCatalog;  // "not in the catalog"
extern const base::Error& kErrNotInstalled;  // "not installed"

using CommandPath = std::vector<std::string>;
// Option name -> a bool or a string value.
using OptionValues = std::map<std::string, base::json::Value>;

// What the verb asks of Install and Update.
struct InstallRequest {
  std::string name;                  // empty for Update
  std::vector<std::string> options;  // the extension's option words, as typed after its name
  std::vector<CommandPath> override_paths;
  std::vector<CommandPath> keep;
  bool allow_downgrade = false;
};

// Option words that do not parse: "<name>: <cause> (its options: <list>)".
// Its cause is the error's only cause.
struct OptionError {
  std::string name;
  std::vector<extension::Option> options;
};

// The outcome of the check of one installed version.
struct Report {
  std::string name;
  std::string version;
  int files = 0;  // of the verified package; 0 when the package check failed
  std::string key_id;
  bool dev = false;
  base::Error err;
};

// The conflict question: the owner's or the candidate's name, or an error.
using AskFn = std::function<base::Result<std::string>(const extension::Conflict&)>;

struct Installer {
  extension::Registry registry;
  extension::Catalog catalog;
  std::string channel;  // the list read: "production" or "beta"
  extension::Trust trust;
  std::shared_ptr<const extension_macho::Checker> macho;  // absent: every Mach-O file refused
  channel::Names names;
  std::string home;
  uint32_t uid = 0;
  std::function<std::string(std::string_view)> getenv;  // absent: the process environment
  std::vector<std::string> environ;                     // what hooks start from
  std::string running;                                  // this build's version stamp
  std::string vantel_bin;                               // the running program
  std::vector<std::string> reserved;
  AskFn ask;  // absent without a terminal
  std::function<extension::hostapi::Methods(const extension::Installed&)> methods_for;
  base::Duration hook_timeout{0};  // zero or less: 120 s
  std::function<base::Time()> now;  // absent: the system clock
  base::Writer* out = nullptr;
  base::Writer* err_out = nullptr;

  base::Error Install(const base::Context& ctx, InstallRequest request) const;
  // names empty: every installed extension; with none installed, adoption
  // of the whole list is tried.
  base::Error Update(const base::Context& ctx, const std::vector<std::string>& names, InstallRequest request) const;
  base::Error Remove(const base::Context& ctx, std::string_view name, bool purge) const;
  // names empty: every installed extension.
  base::Result<std::vector<Report>> Check(const base::Context& ctx, const std::vector<std::string>& names) const;
};

// The option list an OptionError shows: "none", or "--fast, --level <value>".
std::string OptionList(const std::vector<extension::Option>& options);

// The option words parsed against a manifest's declared options (only the
// options the words set), an OptionError, or a refusal of a manifest that
// declares one of the program's own flags.
base::Result<OptionValues> ParseOptions(const std::vector<std::string>& words, const extension::Manifest& manifest,
                                        std::string_view client);

// The decisions of overrides without those the extension won or lost, and
// whether any went.
extension::Overrides DropDecisions(const extension::Overrides& overrides, std::string_view name, bool* changed);

// The conflict question on a terminal: asked on err_out, answered by a line
// of in ("1" the owner, "2" the candidate), asked again otherwise; the end of
// input is "no answer".
AskFn TerminalQuestion(base::Writer* err_out, base::Reader* in);

}  // namespace vantel::extension_install
