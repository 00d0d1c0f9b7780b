// HTTPS GET with the habits of the classic client: redirects followed (at
// most 10), proxies from HTTPS_PROXY / HTTP_PROXY and NO_PROXY (never for
// localhost or a loopback address), system roots unless SSL_CERT_FILE /
// SSL_CERT_DIR or a CA file name others, a 30 s connect limit and no other
// limit of its own: the caller's context cancels. The body is read at most to
// a cap, so an oversized answer costs one byte beyond what the caller takes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::base::https {

// A URL that cannot be sent as it is (a control byte, no scheme or host).
extern const Error& kBadURL;

// A caller's rule for redirects, asked before each one is followed: the
// address that answered, the absolute address it points to, and how many
// requests were made so far (1 before the first redirect). An error stops
// the GET with that error as its cause ('Get "<to>": <its text>'). The ten
// redirects of the default still bound what a rule allows.
using RedirectPolicy = std::function<Error(const std::string& from, const std::string& to, int requests_made)>;

struct Client {
  // A PEM file of the roots to trust in place of the system's; empty: the
  // system's (or SSL_CERT_FILE / SSL_CERT_DIR when set).
  std::string ca_file;
  // Unset: redirects are followed as they come.
  RedirectPolicy redirect;
  // One limit for the whole GET, every hop included (kDeadlineExceeded at
  // its end); zero: only the caller's context.
  Duration timeout{};
  // Request header lines sent on every hop ("Accept: application/json").
  std::vector<std::string> headers;
};

struct Response {
  int status = 0;    // of the final answer, after redirects
  std::string body;  // at most the cap's bytes
  // The body was longer than the cap: cut there, or, when the answer told
  // its length up front, not read at all (body empty).
  bool cut = false;
  std::string url;   // the address that gave the final answer
  // The final answer's header lines, in order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case ignored), trimmed; "" when none.
  std::string Header(std::string_view name) const;
};

// GET url; the body is read up to max_body bytes and no further (a longer
// body is cut there, without an error, and cut is set; one whose told
// length is over max_body is not read). Errors: a URL that fails to parse
// ('parse "U": invalid control character in URL', Is kBadURL), a failed
// exchange (the transport's own text), and the context's end (Is its
// error: kCanceled or kDeadlineExceeded).
Result<Response> Get(const Context& ctx, const std::string& url, std::size_t max_body, const Client& client = {});

// The parts of an absolute URL that a caller's checks compare: the scheme
// in lower case, the host as written and the port only when written.
struct URLParts {
  std::string scheme;
  std::string host;
  std::string port;
  // host, then ":" and the port when there is one.
  std::string Authority() const { return port.empty() ? host : host + ":" + port; }
};
Result<URLParts> SplitURL(const std::string& url);

// url with the password of its user information, if any, shown as
// "xxxxx" (for messages).
std::string Redacted(std::string_view url);

// Appends path with every byte outside the path characters of RFC 3986
// (unreserved, sub-delims, ':', '@') and '/' written as %XX.
void AppendEscapedPath(std::string& out, std::string_view path);

}  // namespace vantel::base::https
