/*
 * Talks to trell by running its command-line tool and turning output and exit statuses into
 * results and errors. Client::Run carries each call: it adds the server and "--json", bounds the
 * time and puts the verb into failures. Has and LoadError share a method list that is loaded on
 * first use and kept, error included, for the life of the client. DetectLocated works out from the
 * environment whether the process runs in a block, and asks its locate callback when only the
 * block is known; LocateOn searches a list of servers through BlockSession.
 */
#include "cli/internal/trell/trell_client/trell_client.h"

#include <chrono>
#include <cstdlib>

#include "base/env_period.h"
#include "base/format.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"

namespace vantel::trell_client {

const base::Error& kErrTargetNotFound = base::Sentinel("target not found or ambiguous");
const base::Error& kErrServerUnreachable = base::Sentinel("server unreachable");
const base::Error& kErrInterrupted = base::Sentinel("interrupted");

namespace {

constexpr auto kRunLimit = std::chrono::seconds(2);
// After the kill at the limit, how long the output is still read: a child of
// the tool may hold its pipes open.
constexpr auto kOutputGrace = std::chrono::milliseconds(500);
// Whole-process tests run the tool's stand-in, an interpreted program whose
// start alone can pass 2 s on a starved machine: they may lengthen the limit.
constexpr const char* kRunLimitEnv = "VANTEL_TEST_TRELL_LIMIT_MS";
const base::Error& kErrNoAnswer = base::Sentinel("no answer within 2s");
const base::Error& kErrNoMethods = base::Sentinel("trell api list: no methods listed");

struct ApiMethod {
  std::string name;
};
VANTEL_JSON(ApiMethod, (name, "name"))
struct ApiList {
  // Optional, so that an object without "methods" can be told from one with an empty list; load
  // accepts only the latter as the object form.
  std::optional<std::vector<ApiMethod>> methods;
  std::vector<ApiMethod> block_methods;
};
VANTEL_JSON(ApiList, (methods, "methods"), (block_methods, "block_methods"))

struct ResolveQuery {
  std::vector<std::string> kinds;
  std::vector<std::string> queries;
};
VANTEL_JSON(ResolveQuery, (kinds, "kinds"), (queries, "queries"))
struct ResolvedTarget {
  std::string session_id;
  std::string block_id;
};
VANTEL_JSON(ResolvedTarget, (session_id, "session_id"), (block_id, "block_id"))
struct ResolveResult {
  std::string status;
  ResolvedTarget target;
};
VANTEL_JSON(ResolveResult, (status, "status"), (target, "target"))
struct ResolveAnswer {
  std::vector<ResolveResult> results;
};
VANTEL_JSON(ResolveAnswer, (results, "results"))

std::string verbOf(const std::vector<std::string>& args) {
  // Names the subcommand but leaves later arguments, such as a JSON query, out of error texts.
  if (args.size() >= 2 && args[0] == "api") return "api " + args[1];
  return args.empty() ? std::string() : args[0];
}

std::string firstLine(std::string_view s) {
  // Trimming first skips leading blank lines, so the result is empty only when the whole text is
  // blank.
  std::string t = base::strings::TrimSpace(s);
  if (auto nl = t.find('\n'); nl != std::string::npos) t = base::strings::TrimSpace(t.substr(0, nl));
  return t;
}

}  // namespace

std::vector<std::string> WithJSON(const std::vector<std::string>& args) {
  // An api call is passed through untouched, so its caller must supply every flag itself.
  if (args.size() >= 2 && args[0] == "api" && args[1] == "call") return args;
  std::size_t stop = args.size();
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The flag has to go before "--", after which arguments are commonly taken as plain operands:
    // {"x", "--", "y"} becomes {"x", "--json", "--", "y"}. A "--json" found behind it does not
    // count as the flag.
    if (args[i] == "--") {
      stop = i;
      break;
    }
    if (args[i] == "--json") return args;
  }
  std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(stop));
  out.push_back("--json");
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(stop), args.end());
  return out;
}

base::Result<std::string> Client::Run(const std::vector<std::string>& args) const {
  base::ProcessSpec how;
  how.argv = {bin_};
  if (!server_.empty()) {
    how.argv.push_back("-S");
    how.argv.push_back(server_);
  }
  // The strings are moved out of the list WithJSON returned, so the caller's args stay intact.
  for (std::string& a : WithJSON(args)) how.argv.push_back(std::move(a));
  const std::string verb = verbOf(args);
  base::RunOptions opts;
  opts.kill_grace = kOutputGrace;
  base::RunResult r =
      base::Run(how, std::chrono::steady_clock::now() + base::PeriodFromEnv(kRunLimitEnv, kRunLimit), opts);
  if (r.error) {
    if (base::Is(r.error, base::kTimeout)) return base::Errorf("trell %s: %w", verb, kErrNoAnswer);
    return base::Errorf("trell %s: %w", verb, r.error);
  }
  // A tool ended by a signal reports the status -1.
  if (r.status.code == 0 && r.status.exited()) return std::move(r.out);
  const std::string detail = firstLine(r.err);
  // Three statuses map to errors of their own; the rest keep their number, so a tool ended by a
  // signal reads "exit status -1".
  switch (r.status.code) {
    case 3:
      return base::Errorf("trell %s: %w: %s", verb, kErrTargetNotFound, detail);
    case 4:
      return base::Errorf("trell %s: %w: %s", verb, kErrServerUnreachable, detail);
    case 130:
      return base::Errorf("trell %s: %w", verb, kErrInterrupted);
    default:
      if (!detail.empty()) return base::Errorf("trell %s: exit status %d: %s", verb, r.status.code, detail);
      return base::Errorf("trell %s: exit status %d", verb, r.status.code);
  }
}

void Client::load() {
  // Runs once even when callers race, and a failure is kept as well: trying again takes a new
  // Client.
  std::call_once(once_, [&] {
    base::Result<std::string> out = Run({"api", "list"});
    if (!out.ok()) {
      load_err_ = out.error();
      return;
    }
    std::vector<ApiMethod> all;
    ApiList obj;
    // An error tests true, so the negation means the object form was parsed. Its two lists are
    // merged; otherwise the output is read as a bare array, and a failure there becomes the load
    // error.
    if (!base::json::Unmarshal(*out, obj) && obj.methods) {
      all = *obj.methods;
      all.insert(all.end(), obj.block_methods.begin(), obj.block_methods.end());
    } else {
      std::vector<ApiMethod> arr;
      if (base::Error e = base::json::Unmarshal(*out, arr)) {
        load_err_ = base::Errorf("trell api list: %w", e);
        return;
      }
      all = std::move(arr);
    }
    for (const ApiMethod& m : all) {
      if (!m.name.empty()) methods_.insert(m.name);
    }
    // An empty list counts as a failure, so LoadError can tell it from a method that is merely not
    // offered.
    if (methods_.empty()) load_err_ = kErrNoMethods;
  });
}

bool Client::Has(const std::string& method) {
  load();
  // False covers both a missing method and a failed load; LoadError tells them apart.
  return !load_err_ && methods_.count(method) > 0;
}

base::Error Client::LoadError() {
  load();
  return load_err_;
}

// The checks run in a fixed order and the first to fail sets Reason. Values read before that stay
// filled in, so callers must go by Inside and not by a non-empty Session or Block.
Host DetectLocated(const Getenv& getenv, const LookPath& look_path, const Locate& locate) {
  Host h;
  h.Session = getenv("TRELL_SESSION");
  h.Block = getenv("TRELL_BLOCK");
  h.Server = getenv("TRELL_SERVER");
  // A missing session is tolerated only when there is a locate callback to find it.
  if (h.Block.empty() || (h.Session.empty() && !locate)) {
    h.Reason = "not inside Trell";
    return h;
  }
  base::Result<std::string> bin = look_path("trell");
  if (!bin.ok() || bin->empty()) {
    h.Reason = "trell not on PATH";
    return h;
  }
  h.Bin = *bin;
  if (getenv("VANTEL_TRELL") == "off") {
    h.Reason = "VANTEL_TRELL=off";
    return h;
  }
  if (!h.Session.empty()) {
    h.Inside = true;
    return h;
  }
  // Asked last, so that a missing tool or the off switch ends the matter before any search for a
  // server.
  Located at = locate(h.Bin, h.Block, h.Server);
  if (!at.found) {
    h.Reason = "no Trell server holds TRELL_BLOCK";
    return h;
  }
  // The server found replaces the one from TRELL_SERVER, so that session and server belong
  // together.
  h.Server = at.server;
  h.Session = at.session;
  h.Inside = true;
  return h;
}

std::string BlockSession(const Client& client, const std::string& block) {
  base::Result<std::string> query = base::json::Marshal(ResolveQuery{{"block"}, {block}});
  if (!query.ok()) return {};
  // Run adds nothing to an api call, so the flag against starting a server is given here; a mere
  // question should not bring one up.
  base::Result<std::string> out = client.Run({"api", "call", "--autostart=false", "target.resolve", *query});
  if (!out.ok()) return {};
  ResolveAnswer answer;
  if (base::json::Unmarshal(*out, answer)) return {};
  if (answer.results.size() != 1) return {};
  const ResolveResult& r = answer.results[0];
  // The id must equal the block asked for; a query resolved to another block counts as not found.
  if (r.status != "resolved" || r.target.block_id != block) return {};
  return r.target.session_id;
}

Located LocateOn(const std::string& bin, const std::string& block, const std::vector<std::string>& servers) {
  for (const std::string& candidate : servers) {
    // Each candidate gets its own client and its own time limit, so the waits add up: three
    // servers that never answer take about 6 s at the normal limit.
    Client client(bin, candidate);
    if (std::string session = BlockSession(client, block); !session.empty()) {
      return Located{candidate, std::move(session), true};
    }
  }
  return {};
}

std::string FallbackLine(std::string_view glyph, std::string_view reason) {
  std::string line(glyph);
  line += " Trell: ";
  line += reason;
  line += " — using the terminal instead";
  return line;
}

// Built in place on the heap, because the once_flag inside Client makes it impossible to copy or
// move.
std::shared_ptr<Client> HostClient(const Host& host) { return std::make_shared<Client>(host.Bin, host.Server); }

}  // namespace vantel::trell_client
