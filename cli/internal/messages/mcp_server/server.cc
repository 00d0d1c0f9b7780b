// The session of one Serve: the read loop, the methods answered inline, the
// push offer and start, and the drain at the end of the input. Tool calls
// are in call.cc.
#include "cli/internal/messages/mcp_server/server.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "cli/internal/messages/mcp_server/session.h"

namespace vantel::mcp_server {
namespace {

struct NamedVersion {
  std::string name;
  std::string version;
};

struct InitializeParams {
  std::string protocolVersion;
  base::json::Raw capabilities;
  NamedVersion clientInfo;
};

struct ToolsCapability {
  bool listChanged = false;
};

// Members in sorted order, as the answer reads them.
struct Capabilities {
  std::map<std::string, base::json::Raw> experimental;
  ToolsCapability tools;
};

struct InitializeResult {
  std::string protocolVersion;
  Capabilities capabilities;
  NamedVersion serverInfo;
  std::string instructions;
};

struct ToolEntry {
  std::string name;
  std::string description;
  base::json::Raw inputSchema;
};

struct ToolsList {
  std::vector<ToolEntry> tools;
};

struct CancelledParams {
  base::json::Raw requestId;
};

constexpr base::Duration kDefaultGrace = 2 * base::kSecond;

VANTEL_JSON(NamedVersion, (name, "name"), (version, "version"))
VANTEL_JSON(InitializeParams, (protocolVersion, "protocolVersion"), (capabilities, "capabilities"),
            (clientInfo, "clientInfo"))
VANTEL_JSON(ToolsCapability, (listChanged, "listChanged"))
VANTEL_JSON(Capabilities, (experimental, "experimental", base::json::omitempty), (tools, "tools"))
VANTEL_JSON(InitializeResult, (protocolVersion, "protocolVersion"), (capabilities, "capabilities"),
            (serverInfo, "serverInfo"), (instructions, "instructions", base::json::omitempty))
VANTEL_JSON(ToolEntry, (name, "name"), (description, "description"), (inputSchema, "inputSchema"))
VANTEL_JSON(ToolsList, (tools, "tools"))
VANTEL_JSON(CancelledParams, (requestId, "requestId"))

}  // namespace


Session::Session(const Server& srv, const base::Context& parent, base::Writer& out)
    : srv_(srv), w_(std::make_shared<LineWriter>(out)) {
  auto [ctx, cancel] = base::WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

Session::~Session() {
  cancel_();
  JoinTasks(false);
}

void Session::JoinTasks(bool finished_only) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (finished_only && !it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = tasks_.erase(it);
  }
}

base::Error Session::Run(base::Reader& in) {
  LineReader reader(in);
  base::Error read_err;
  for (;;) {
    base::Error err;
    base::Result<std::string> line = reader.ReadLine(kMaxLine, &err);
    if (base::Is(err, kErrLineTooLong)) {
      w_->Fail("", RPCError{kInvalidRequest, kErrLineTooLong.Text()});
      if (!base::Is(err, base::kEOF)) continue;
      break;
    }
    if (line.ok() && !base::strings::TrimSpace(*line).empty()) Handle(*line);
    if (err) {
      if (!base::Is(err, base::kEOF)) read_err = err;
      break;
    }
  }
  Drain();
  cancel_();
  JoinTasks(false);
  return read_err ? read_err : w_->WriteErr();
}

void Session::Handle(std::string_view line) {
  Request req;
  if (std::optional<RPCError> bad = DecodeRequest(line, req)) {
    w_->Fail(req.id, *bad);
    return;
  }
  if (!req.IsCall()) {
    Notice(req);
    return;
  }
  if (req.method == "initialize") {
    (void)w_->Answer(req.id, Initialize(req.params));
  } else if (req.method == "ping") {
    (void)w_->Answer(req.id, "{}");
  } else if (req.method == "tools/list") {
    ToolsList list;
    for (const Tool& t : srv_.tools) list.tools.push_back({t.name, t.description, base::json::Raw(t.schema)});
    base::Result<std::string> text = base::json::Marshal(list, base::json::EncodeOptions{.escape_html = false});
    if (text.ok()) (void)w_->Answer(req.id, *text);
  } else if (req.method == "tools/call") {
    Call(req);
  } else {
    w_->Fail(req.id, RPCError{kMethodNotFound, "method not found: " + req.method});
  }
}

void Session::Notice(const Request& req) {
  if (req.method == "notifications/initialized") {
    StartPush();
    return;
  }
  if (req.method != "notifications/cancelled") return;
  CancelledParams p;
  if (base::json::Unmarshal(req.params, p) || p.requestId.empty()) return;
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    auto at = active_.find(p.requestId);
    if (at == active_.end()) return;
    cancel = at->second;
  }
  cancel();
}

std::string Session::Initialize(const base::json::Raw& params) {
  InitializeParams p;
  (void)base::json::Unmarshal(params, p);  // what does not decode stays empty
  InitializeResult r;
  r.protocolVersion = std::string(kProtocolVersions[0]);
  for (std::string_view v : kProtocolVersions) {
    if (v == p.protocolVersion) r.protocolVersion = p.protocolVersion;
  }
  r.serverInfo = {srv_.name, srv_.version};
  r.instructions = srv_.instructions;
  Offer offer = OfferFor(ClientInfo{p.clientInfo.name, p.clientInfo.version, p.capabilities});
  r.capabilities.experimental = offer.experimental;
  if (!offer.instructions.empty()) {
    r.instructions = base::strings::TrimSpace(r.instructions + " " + offer.instructions);
  }
  base::Result<std::string> text = base::json::Marshal(r, base::json::EncodeOptions{.escape_html = false});
  return text.ok() ? *text : "{}";
}

Offer Session::OfferFor(const ClientInfo& client) {
  if (!srv_.push) return {};
  std::lock_guard lock(mu_);
  if (!offered_) {
    push_offer_ = srv_.push->OfferFor(client);
    offered_ = true;
  }
  return push_offer_;
}

void Session::StartPush() {
  if (!srv_.push) return;
  {
    std::lock_guard lock(mu_);
    if (!offered_ || push_started_) return;
    push_started_ = true;
  }
  srv_.push->Start(ctx_, w_);
}

void Session::Drain() {
  const base::Duration grace = srv_.shutdown_grace > base::Duration(0) ? srv_.shutdown_grace : kDefaultGrace;
  std::unique_lock lock(mu_);
  if (calls_done_.wait_for(lock, grace, [&] { return running_ == 0; })) return;
  lock.unlock();
  cancel_();  // every call's context ends; their answers are dropped
  lock.lock();
  calls_done_.wait(lock, [&] { return running_ == 0; });
}

base::Error Server::Serve(const base::Context& ctx, base::Reader& in, base::Writer& out) const {
  Session s(*this, ctx, out);
  return s.Run(in);
}

}  // namespace vantel::mcp_server
