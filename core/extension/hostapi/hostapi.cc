/*
 * Answers single JSON request lines over a private unix socket and supplies the methods that work
 * on a state store. Listen makes the folder and socket and starts one accept thread, which hands
 * each connection to Serve in the serving group. Serve reads a line, checks the peer and passes
 * the line to Answer, which checks the permissions, looks the method up in the table and turns its
 * result or error into a reply line. Methods signal failure through Fail or StateError, whose code
 * Answer recovers from the error. Close undoes Listen in order: listener, accept thread,
 * connections, folder.
 */
#include "core/extension/hostapi/hostapi.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "base/conn.h"
#include "base/conn_group.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/unix_socket.h"

namespace vantel::extension::hostapi {

namespace {

// A connection lives this long; a request line is at most this long.
constexpr auto kConnLife = std::chrono::seconds(30);
// Counted from the start of the method call in Answer, separately from the connection's deadline,
// which Serve sets before reading.
constexpr base::Duration kCallLife = 30 * base::kSecond;
// The newline counts: a line whose newline is byte 1048576 is still read, one byte more is
// refused.
constexpr std::size_t kMaxLine = std::size_t(1) << 20;

const base::Error& kErrPeer = base::Sentinel("hostapi: peer");

// The id stays raw JSON so that it goes back as it came: the number 7 as 7, the string "7" with
// its quotes.
struct OkReply {
  base::json::Raw id;
  bool ok = true;
  base::json::Raw result;
};
VANTEL_JSON(OkReply, (id, "id"), (ok, "ok"), (result, "result"))

struct ErrorReply {
  base::json::Raw id;
  bool ok = false;
  Error error;
};
VANTEL_JSON(ErrorReply, (id, "id"), (ok, "ok"), (error, "error"))

std::string Line(base::Result<std::string> encoded, std::string_view id) {
  // A reply that does not encode gives way to a failed one under the same id, carrying the
  // encoder's message.
  if (!encoded.ok()) {
    encoded = base::json::Marshal(
        ErrorReply{.id = base::json::Raw(id), .error = {std::string(kFailed), encoded.error().Text()}});
  }
  return *encoded + "\n";
}

// Bytes up to and including the first newline, through one buffer of
// kMaxLine bytes; what follows the newline is left unread or ignored.
base::Result<std::string> ReadLine(base::Conn& conn) {
  // The megabyte is left uninitialized; only the first have bytes, those already read, may be
  // looked at.
  auto buf = std::make_unique_for_overwrite<char[]>(kMaxLine);
  std::size_t have = 0;
  while (have < kMaxLine) {
    VANTEL_ASSIGN_OR_RETURN(std::size_t n, conn.Read(buf.get() + have, kMaxLine - have));
    const std::string_view fresh(buf.get() + have, n);
    // Only the new bytes are searched, since the earlier ones held no newline. With 10 bytes held
    // and the newline at index 4 of the next read, the line is 10 + 4 + 1 = 15 bytes.
    const std::size_t nl = fresh.find('\n');
    if (nl != std::string_view::npos) return std::string(buf.get(), have + nl + 1);
    have += n;
  }
  return base::MakeError("hostapi: no newline within the buffer");
}

// An empty error means the peer matches, so a caller's true branch is the refusal.
base::Error PeerIs(base::Conn& conn, uint32_t uid) {
  if (!conn.is_socket()) return base::Errorf("%w: not a unix socket", kErrPeer);
  base::Result<base::PeerCredentials> cred = base::PeerCred(conn);
  if (!cred.ok()) return base::Errorf("%w: %w", kErrPeer, cred.error());
  if (cred->uid != uid) return base::Errorf("%w: uid %d", kErrPeer, cred->uid);
  return {};
}

// The params record of a base method: none is "no params"; unknown members
// and wrong types are the reader's message.
template <class T>
base::Error DecodeParams(const base::json::Raw& params, T& out) {
  // Unlike DecodeHostParams, absent params are an error here, because every base method needs at
  // least one member.
  if (params.empty()) return Fail(kBadParams, "no params");
  if (base::Error err = base::json::Unmarshal(params, out, {.disallow_unknown = true})) {
    return Fail(kBadParams, err.Text());
  }
  return {};
}

template <class T>
base::Result<base::json::Raw> Encoded(const T& v) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(v));
  return base::json::Raw(std::move(text));
}

struct KeyParams {
  std::string key;
};
VANTEL_JSON(KeyParams, (key, "key"))

struct SetParams {
  std::string key;
  // Optional so that state.set can tell a missing value, which it refuses, from an empty string,
  // which it stores.
  std::optional<std::string> value;
};
VANTEL_JSON(SetParams, (key, "key"), (value, "value"))

struct PathParams {
  std::string path;
};
VANTEL_JSON(PathParams, (path, "path"))

struct LogParams {
  std::string level;
  std::optional<std::string> message;
};
VANTEL_JSON(LogParams, (level, "level"), (message, "message"))

struct GetResult {
  bool found = false;
  std::optional<std::string> value;
};
VANTEL_JSON(GetResult, (found, "found"), (value, "value", base::json::omitempty))

struct RetireResult {
  std::string retired;
};
VANTEL_JSON(RetireResult, (retired, "retired"))

}  // namespace

// The code goes into the text but not into the message, because a reply carries the two apart:
// bad_params with "no key" has the text "bad_params: no key". The text is built first, before
// message is moved from.
base::Error Fail(std::string_view code, std::string message) {
  std::string text = std::string(code) + ": " + message;
  return base::Error::Make(Error{std::string(code), std::move(message)}, std::move(text));
}

// An error that matches none of the three sentinels keeps the code failed.
base::Error StateError(const base::Error& err) {
  std::string_view code = kFailed;
  if (base::Is(err, state::kErrNotFound)) {
    code = kNotFound;
  } else if (base::Is(err, state::kErrRefused)) {
    code = kRefused;
  } else if (base::Is(err, state::kErrBadParameters)) {
    code = kBadParams;
  }
  return Fail(code, err.Text());
}

std::string ErrorLine(std::string_view id, std::string_view code, std::string message) {
  ErrorReply r{.id = base::json::Raw(id), .error = {std::string(code), std::move(message)}};
  return Line(base::json::Marshal(r), id);
}

std::string Answer(const Methods& methods, const std::vector<std::string>& permissions, std::string_view line) {
  Request req;
  base::Result<std::size_t> read = base::json::UnmarshalFirst(line, req, {.disallow_unknown = true});
  if (!read.ok() || req.method.empty()) return ErrorLine(req.id, kBadParams, "not a request object with a method");
  // Permissions are checked before the table, so an undeclared method gets the same refusal
  // whether or not the host has it.
  if (std::find(permissions.begin(), permissions.end(), req.method) == permissions.end()) {
    return ErrorLine(req.id, kRefused, req.method + " is not in the declared permissions");
  }
  auto m = methods.find(req.method);
  if (m == methods.end()) return ErrorLine(req.id, kRefused, req.method + " is not served by this host");
  // The deadline reaches a method only through ctx; nothing here interrupts one that does not look
  // at it.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kCallLife);
  base::Result<base::json::Raw> result = m->second(ctx, req.params);
  cancel();
  if (!result.ok()) {
    // A coded error is found even when wrapped, but the reply then holds only its own code and
    // message, not the wrapping text. Other errors become failed with their whole text.
    if (const Error* e = base::As<Error>(result.error())) return ErrorLine(req.id, e->code, e->message);
    return ErrorLine(req.id, kFailed, result.error().Text());
  }
  // Methods with nothing to return, such as state.set and log, give an empty result, which would
  // not be a JSON value by itself.
  OkReply ok{.id = req.id, .result = result->empty() ? base::json::Raw("{}") : *result};
  return Line(base::json::Marshal(ok), req.id);
}

// --- the server ---------------------------------------------------------------

struct Server::Core {
  // The table, permissions, uid and dir are set before the accept thread starts and only read
  // afterwards, so they need no lock. Methods may be called from several serving threads at once.
  Methods methods;
  std::vector<std::string> permissions;
  uint32_t uid = 0;
  std::string dir;
  std::unique_ptr<base::Listener> ln;
  std::thread accept;
  base::ConnGroup serving;

  std::mutex mu;
  bool closed = false;  // guarded by mu

  void Serve(const std::shared_ptr<base::Conn>& conn) {
    {
      // Close fails the reads of the connections it finds; one that starts
      // after it must not give itself a fresh deadline.
      std::lock_guard lock(mu);
      if (closed) return;
      conn->SetDeadline(std::chrono::steady_clock::now() + kConnLife);
    }
    base::Result<std::string> line = ReadLine(*conn);
    std::string reply;
    // Checked before the line's own outcome, so a peer of another user is refused even when its
    // line could not be read, and no method runs for it.
    if (PeerIs(*conn, uid)) {
      reply = ErrorLine("", kRefused, base::Sprintf("the peer is not uid %d", uid));
    } else if (!line.ok()) {
      reply = ErrorLine("", kBadParams, "not one JSON line");
    } else {
      reply = Answer(methods, permissions, *line);
    }
    (void)conn->Write(reply);
    (void)conn->Close();
  }
};

Server::Server(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Server::~Server() { (void)Close(); }

base::Result<std::shared_ptr<Server>> Server::Listen(const std::string& parent, uint32_t uid, Methods methods,
                                                     std::vector<std::string> permissions) {
  auto core = std::make_shared<Core>();
  core->methods = std::move(methods);
  core->permissions = std::move(permissions);
  core->uid = uid;
  // Only a name already taken is tried again, up to 17 attempts in all (0 to 16); other mkdir
  // failures return at once.
  for (int attempt = 0;; ++attempt) {
    const std::string dir = base::filepath::Join(parent, "vantel-api-" + base::RandomDigits());
    // mkdir fails on an existing name, so the folder removed later is one this call created.
    if (::mkdir(dir.c_str(), 0700) == 0) {
      core->dir = dir;
      break;
    }
    if (errno != EEXIST || attempt >= 16) return base::Errorf("hostapi: %w", base::PathError("mkdir", dir, errno));
  }
  // For failures once the folder exists: the listener is dropped before the folder that holds its
  // socket.
  auto fail = [&](const base::Error& err) -> base::Error {
    core->ln.reset();
    (void)base::RemoveAll(core->dir);
    return base::Errorf("hostapi: %w", err);
  };
  // The umask may have cleared bits from mkdir's mode: 0700 under a umask of 0277 leaves 0500.
  if (base::Error err = base::Chmod(core->dir, 0700)) return fail(err);
  base::Result<std::unique_ptr<base::Listener>> ln = base::ListenUnix(core->dir + "/api.sock", 0600);
  if (!ln.ok()) return fail(ln.error());
  core->ln = std::move(*ln);
  // Close joins this thread and every serving one before the core goes.
  core->accept = std::thread([c = core.get()] {
    for (;;) {
      base::Result<std::shared_ptr<base::Conn>> conn = c->ln->Accept();
      if (!conn.ok()) {
        // Closing the listener in Close is what ends this loop; after other accept failures the
        // server keeps listening.
        if (base::Is(conn.error(), base::kClosed)) return;
        continue;
      }
      c->serving.Go(*conn, [c](std::shared_ptr<base::Conn> served) { c->Serve(served); });
    }
  });
  return std::shared_ptr<Server>(new Server(std::move(core)));
}

std::string Server::Path() const { return core_->dir + "/api.sock"; }
const std::string& Server::Dir() const { return core_->dir; }

// Must not be called from within a method, since it waits for the connection that method is
// answering.
base::Error Server::Close() {
  {
    std::lock_guard lock(core_->mu);
    // A second caller returns here even while the first is still waiting for connections.
    if (core_->closed) return {};
    core_->closed = true;
  }
  // The accept thread is joined before the group is closed, so no connection can join the group
  // afterwards.
  base::Error close_err = core_->ln->Close();
  if (core_->accept.joinable()) core_->accept.join();
  // A request being answered finishes; a connection still waiting for its
  // line is ended.
  core_->serving.CloseAfter(kConnLife);
  // The folder is removed even when closing the listener failed.
  return base::Join({close_err, base::RemoveAll(core_->dir)});
}

// Reading into a map accepts every member name, so the error can name one: the first in key order,
// "a" for {"b":1,"a":2}.
base::Error DecodeNoParams(const base::json::Raw& params) {
  std::map<std::string, base::json::Raw> members;
  VANTEL_TRY(DecodeHostParams(params, members));
  if (!members.empty()) return Fail(kBadParams, base::Sprintf("json: unknown field %q", members.begin()->first));
  return {};
}

// --- the base methods -----------------------------------------------------------

Methods BaseMethods(const state::Store& store, Printer printer, std::function<base::Time()> now) {
  Methods m;
  m["state.get"] = [store](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    KeyParams p;
    VANTEL_TRY(DecodeParams(params, p));
    if (p.key.empty()) return Fail(kBadParams, "no key");
    base::Result<std::optional<std::string>> v = store.Get(p.key);
    if (!v.ok()) return StateError(v.error());
    // A missing key is a success with found false, not a not_found error.
    return Encoded(GetResult{.found = v->has_value(), .value = *v});
  };
  m["state.set"] = [store](const base::Context& ctx, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    SetParams p;
    VANTEL_TRY(DecodeParams(params, p));
    if (p.key.empty() || !p.value.has_value()) return Fail(kBadParams, "state.set needs a key and a string value");
    if (base::Error err = store.Set(ctx, p.key, *p.value)) return StateError(err);
    return base::json::Raw();
  };
  m["files.retire"] = [store, now](const base::Context&,
                                   const base::json::Raw& params) -> base::Result<base::json::Raw> {
    PathParams p;
    VANTEL_TRY(DecodeParams(params, p));
    if (p.path.empty()) return Fail(kBadParams, "no path");
    // Without a clock function the current time is used.
    base::Result<std::string> moved = store.Retire(p.path, now ? now() : base::Time::Now());
    if (!moved.ok()) return StateError(moved.error());
    return Encoded(RetireResult{*moved});
  };
  m["log"] = [printer](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    LogParams p;
    VANTEL_TRY(DecodeParams(params, p));
    const bool level_ok = p.level == "step" || p.level == "ok" || p.level == "warn" || p.level == "fail";
    if (!level_ok || !p.message.has_value()) {
      return Fail(kBadParams, "log needs a level of step, ok, warn or fail and a message");
    }
    // With no printer the message is still checked, then dropped, and the call succeeds. The
    // printer runs on the serving threads, so calls to it may overlap.
    if (printer) printer(p.level, *p.message);
    return base::json::Raw();
  };
  return m;
}

}  // namespace vantel::extension::hostapi
