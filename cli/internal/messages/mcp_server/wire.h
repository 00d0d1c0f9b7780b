// The wire layer of the MCP stdio server: newline-delimited JSON-RPC 2.0, one
// object a line each way. Request lines are read under a size limit, decoded
// and checked one at a time; answers, errors and notifications leave as
// whole lines through one locked writer.
//
// Ids stay their raw JSON text from the line they came on to the answer they
// go out in: "7" and 7 are two ids, and 1.50 comes back as 1.50.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::mcp_server {

// A request line may hold this many bytes, its line feed counted.
inline constexpr std::size_t kMaxLine = 1 << 20;

// "mcp: request line over 1048576 bytes"; compared by identity, also when
// it comes joined with the end of the input.
extern const base::Error& kErrLineTooLong;

// JSON-RPC's error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

struct RPCError {
  int64_t code = 0;
  std::string message;
};

struct Request {
  std::string jsonrpc;
  base::json::Raw id;  // as written; empty when absent (a notification); null counts as present
  std::string method;
  base::json::Raw params;
  bool IsCall() const { return !id.empty(); }
};

// A buffered reader over a stream, read by one thread.
class LineReader {
 public:
  explicit LineReader(base::Reader& in, std::size_t buffer = 64 * 1024);

  // The next line with its line feed. At the end of the input: the last
  // unterminated piece (maybe empty) with base::kEOF; on another read error
  // what was read with that error. A line over max bytes is read to its end
  // and dropped: no bytes and kErrLineTooLong, or kErrLineTooLong joined
  // with kEOF when the input ended inside it.
  base::Result<std::string> ReadLine(std::size_t max, base::Error* err);

 private:
  // Fills the buffer when it is empty; the read's error.
  base::Error Fill();
  // Discards up to and including the next line feed (see ReadLine).
  base::Error SkipLine();

  base::Reader& in_;
  std::string buf_;
  std::size_t begin_ = 0, end_ = 0;
};

// Whether a raw id is a JSON string or number.
bool IsValidID(std::string_view raw);

// One line decoded and checked. On a failure the request is filled as far
// as it was decoded, so that its id can be echoed.
std::optional<RPCError> DecodeRequest(std::string_view line, Request& req);

// What a server-initiated push writes through: one notification a call.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // method with params (JSON text; empty: none) as one line.
  virtual base::Error Notify(std::string_view method, std::string_view params) = 0;
};

// Whole lines to one stream from any number of threads. Each value is
// encoded before the lock is taken and written with one write; the first
// failed write is kept, and every later write is skipped and answers it.
class LineWriter final : public Notifier {
 public:
  explicit LineWriter(base::Writer& out) : out_(out) {}

  // One JSON text as one line.
  base::Error WriteLine(std::string line);
  // A value as one line, `<` `>` `&` unescaped.
  template <class T>
  base::Error Write(const T& value) {
    base::Result<std::string> text = base::json::Marshal(value, base::json::EncodeOptions{.escape_html = false});
    if (!text.ok()) return text.error();
    return WriteLine(std::move(*text));
  }
  // A result answer for id (raw JSON text); result is JSON text too.
  base::Error Answer(std::string_view id, std::string_view result);
  // An error answer: the id when it is a valid one, else null. The write's
  // error is not reported (it is kept).
  void Fail(std::string_view id, const RPCError& err);
  // A notification.
  base::Error Notify(std::string_view method, std::string_view params) override;
  // The first failed write; success while none failed.
  base::Error WriteErr() const;

 private:
  base::Writer& out_;
  mutable std::mutex mu_;
  base::Error err_;  // under mu_
};

}  // namespace vantel::mcp_server
