// The host interface an extension process reaches while the program runs
// it: a unix socket in a private folder made for the run, one request line
// and one reply line per connection, from peers of one user id only. A
// request names a method; only the methods the run declared are called, and
// each answer is either {"id","ok":true,"result"} or {"id","ok":false,
// "error":{"code","message"}} with the codes below.
//
// One server serves one run: connections are served concurrently, each on
// a thread of its own and for at most 30 s; Close waits for them and
// removes the folder. The server holds no lock of its own; methods that
// touch shared files protect themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "core/extension/state/state.h"

namespace vantel::extension::hostapi {

// The error codes of a reply.
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kBadParams = "bad_params";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kNotFound = "not_found";

// A method's failure with the code its reply carries; its text is
// "<code>: <message>". Found in a method's error with base::As, wrapped or
// not.
struct Error {
  std::string code;
  std::string message;
};
VANTEL_JSON(Error, (code, "code"), (message, "message"))
base::Error Fail(std::string_view code, std::string message);

// A method: the request's raw params (empty when it had none) in, the
// result's JSON text out (empty: an empty object). The context ends 30 s
// after the call began, or earlier when the run ends.
using Method = std::function<base::Result<base::json::Raw>(const base::Context& ctx, const base::json::Raw& params)>;
using Methods = std::map<std::string, Method, std::less<>>;

// The log method's output: a level ("step", "ok", "warn" or "fail") and the
// message.
using Printer = std::function<void(std::string_view level, std::string_view message)>;

// One request line.
struct Request {
  base::json::Raw id;
  std::string method;
  base::json::Raw params;
};
VANTEL_JSON(Request, (id, "id"), (method, "method"), (params, "params"))

class Server {
 public:
  // Makes "vantel-api-<random>" (0700) under parent, listens on its
  // "api.sock" (0600) and starts accepting. Only peers whose user id is uid
  // are served; of the table only the methods named in permissions are
  // called. Failures are "hostapi: %w", with nothing left behind.
  static base::Result<std::shared_ptr<Server>> Listen(const std::string& parent, uint32_t uid, Methods methods,
                                                      std::vector<std::string> permissions);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The socket's path, inside Dir().
  std::string Path() const;
  const std::string& Dir() const;
  // Stops accepting, waits for every connection being served to end, then
  // removes the folder; the listener's and the removal's failures joined.
  // Later calls return success at once.
  base::Error Close();

  struct Core;

 private:
  explicit Server(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// The params of a method the program adds: missing, empty or null params
// read as an empty object; a member the record does not have, a value of the
// wrong type or params that are no object are bad_params with the reader's
// message.
template <class T>
base::Error DecodeHostParams(const base::json::Raw& params, T& out) {
  // A request's params hold the value's exact bytes: null is "null".
  if (params.empty() || params == "null") return {};
  if (base::Error err = base::json::Unmarshal(params, out, {.disallow_unknown = true})) {
    return Fail(kBadParams, err.Text());
  }
  return {};
}
// The params of a method that takes none: only an empty object (or none).
base::Error DecodeNoParams(const base::json::Raw& params);

// The base methods of every run over the extension's state store:
// state.get, state.set, files.retire (at the time `now` gives) and log
// (through printer).
Methods BaseMethods(const state::Store& store, Printer printer, std::function<base::Time()> now);

// --- steps, for the tests ---

// The reply line (with its newline) for one request line: what a peer of
// the right user gets.
std::string Answer(const Methods& methods, const std::vector<std::string>& permissions, std::string_view line);
// The reply line of a refusal or failure.
std::string ErrorLine(std::string_view id, std::string_view code, std::string message);
// A state store failure with its code: not found, refused, bad parameters
// or failed; the message is the whole text.
base::Error StateError(const base::Error& err);

}  // namespace vantel::extension::hostapi
