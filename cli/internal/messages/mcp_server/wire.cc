/*
 * Turns a byte stream into single request lines and values into single answer lines. LineReader
 * cuts lines out of its buffer under a size limit, and DecodeRequest checks one such line and
 * returns the error to answer with, if there is one. Answers, failures and notifications are
 * encoded and then meet in WriteLine, where one mutex keeps lines whole and the first failed write
 * stops the later ones. The reader keeps its place between calls without a lock, so it belongs to
 * one thread, while the writer may be shared.
 */
#include "cli/internal/messages/mcp_server/wire.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "base/strings.h"

namespace vantel::mcp_server {

// The text names kMaxLine, whatever max a caller hands to ReadLine.
const base::Error& kErrLineTooLong = base::Sentinel(base::Sprintf("mcp: request line over %d bytes", kMaxLine));

namespace {

struct Response {
  std::string jsonrpc = "2.0";
  base::json::Raw id;
  base::json::Raw result;
  std::optional<RPCError> error;
};

struct Notification {
  std::string jsonrpc = "2.0";
  std::string method;
  base::json::Raw params;
};

// id has no omitempty, so it is written even when it is null. Answer sets only the result and Fail
// only the error, and the unset one is left out, as JSON-RPC wants one of the two.
VANTEL_JSON(Response, (jsonrpc, "jsonrpc"), (id, "id"), (result, "result", base::json::omitempty),
            (error, "error", base::json::omitempty))
VANTEL_JSON(Notification, (jsonrpc, "jsonrpc"), (method, "method"), (params, "params", base::json::omitempty))

}  // namespace

VANTEL_JSON(RPCError, (code, "code"), (message, "message"))
VANTEL_JSON(Request, (jsonrpc, "jsonrpc"), (id, "id"), (method, "method"), (params, "params"))


// --- reading -------------------------------------------------------------------

LineReader::LineReader(base::Reader& in, std::size_t buffer) : in_(in), buf_(buffer, '\0') {}

base::Error LineReader::Fill() {
  if (begin_ < end_) return {};
  // Reset before the read, so a failed read leaves an empty buffer and the next call reads again.
  begin_ = end_ = 0;
  base::Result<std::size_t> n = in_.Read(buf_.data(), buf_.size());
  if (!n.ok()) return n.error();
  end_ = *n;
  return {};
}

// Errors go out through err and not through the result, because the end of the input can come with
// bytes that still have to be served.
base::Result<std::string> LineReader::ReadLine(std::size_t max, base::Error* err) {
  std::string line;
  *err = {};
  for (;;) {
    if (base::Error e = Fill()) {
      *err = std::move(e);
      return line;
    }
    const char* from = buf_.data() + begin_;
    const void* nl = std::memchr(from, '\n', end_ - begin_);
    const std::size_t take = nl ? static_cast<const char*>(nl) - from + 1 : end_ - begin_;
    // Checked before appending, so line never outgrows max. begin_ has not moved yet: SkipLine
    // must search this same piece again, since the line feed may already be in it.
    if (line.size() + take > max) {
      // Only what the limit allowed was gathered; the rest goes unread.
      *err = SkipLine();
      return std::string();
    }
    line.append(from, take);
    begin_ += take;
    // Bytes behind the line feed stay in the buffer for the next call.
    if (nl) return line;
  }
}

// Never returns success: reaching the line feed gives kErrLineTooLong, and a read error other than
// the end of the input is returned alone.
base::Error LineReader::SkipLine() {
  for (;;) {
    if (base::Error e = Fill()) {
      if (base::Is(e, base::kEOF)) return base::Error::Wrap(kErrLineTooLong.Text(), {kErrLineTooLong, e});
      return e;
    }
    const char* from = buf_.data() + begin_;
    const void* nl = std::memchr(from, '\n', end_ - begin_);
    if (nl) {
      begin_ += static_cast<const char*>(nl) - from + 1;
      return kErrLineTooLong;
    }
    begin_ = end_;
  }
}

// --- decoding --------------------------------------------------------------------

bool IsValidID(std::string_view raw) {
  if (raw.empty()) return false;
  // The first character is enough for text taken from valid JSON: null, true, false, objects and
  // arrays all begin differently.
  const char c = raw.front();
  return c == '"' || c == '-' || (c >= '0' && c <= '9');
}

std::optional<RPCError> DecodeRequest(std::string_view text, Request& req) {
  const std::string trimmed = base::strings::TrimSpace(text);
  const std::string_view line = trimmed;
  if (base::json::Valid(line)) return RPCError{kParseError, "parse error: not JSON"};
  // Empty text is not JSON and was turned away above, so front() has a character to read.
  if (line.front() != '{') {
    return RPCError{kInvalidRequest, "invalid request: one JSON-RPC object per line, no batches"};
  }
  if (base::Error err = base::json::Unmarshal(line, req)) {
    return RPCError{kInvalidRequest, "invalid request: " + err.Text()};
  }
  // Comes before the check of the id, so a request wrong in both ways gets this message.
  if (req.jsonrpc != "2.0" || req.method.empty()) {
    return RPCError{kInvalidRequest, "invalid request: needs \"jsonrpc\": \"2.0\" and a method"};
  }
  if (req.IsCall() && !IsValidID(req.id)) {
    return RPCError{kInvalidRequest, "invalid request: id must be a string or a number"};
  }
  return std::nullopt;
}

// --- writing ---------------------------------------------------------------------

base::Error LineWriter::WriteLine(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(mu_);
  // Once err_ is set, out_ is not touched again, so nothing can follow a line that may have been
  // cut short.
  if (!err_) err_ = out_.Write(line);
  return err_;
}

base::Error LineWriter::Answer(std::string_view id, std::string_view result) {
  return Write(Response{.id = base::json::Raw(id), .result = base::json::Raw(result)});
}

void LineWriter::Fail(std::string_view id, const RPCError& err) {
  Response r{.id = base::json::Raw(IsValidID(id) ? id : std::string_view("null")), .error = err};
  (void)Write(r);
}

base::Error LineWriter::Notify(std::string_view method, std::string_view params) {
  return Write(Notification{.method = std::string(method), .params = base::json::Raw(params)});
}

base::Error LineWriter::WriteErr() const {
  std::lock_guard lock(mu_);
  return err_;
}

}  // namespace vantel::mcp_server
