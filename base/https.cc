#include "base/https.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>
#include <variant>

#include "base/chan.h"
#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"

namespace vantel::base::https {

const Error& kBadURL = Sentinel("https: bad URL");

namespace {

// The transfer library is opened on the first transfer or URL split rather
// than linked: with it and the libraries it pulls in (about thirty) mapped
// and relocated at every start, each run of the program paid several
// milliseconds for it, though few runs fetch anything.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_url_strerror) url_strerror;
  decltype(&curl_free) free;
};

template <typename F>
bool Bind(void* lib, const char* name, F& fn, std::string& missing) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  if (fn == nullptr && missing.empty()) missing = name;
  return fn != nullptr;
}

// The library, opened and initialised once; an error when it cannot be.
Result<const Curl*> Lib() {
  static const Result<const Curl*> lib = []() -> Result<const Curl*> {
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = ::dlerror();
      return MakeError(std::string("https: cannot load libcurl.so.4: ") + (why != nullptr ? why : "not found"));
    }
    static Curl c;
    std::string missing;
    Bind(h, "curl_global_init", c.global_init, missing);
    Bind(h, "curl_easy_init", c.easy_init, missing);
    Bind(h, "curl_easy_cleanup", c.easy_cleanup, missing);
    Bind(h, "curl_easy_setopt", c.easy_setopt, missing);
    Bind(h, "curl_easy_getinfo", c.easy_getinfo, missing);
    Bind(h, "curl_easy_strerror", c.easy_strerror, missing);
    Bind(h, "curl_multi_init", c.multi_init, missing);
    Bind(h, "curl_multi_cleanup", c.multi_cleanup, missing);
    Bind(h, "curl_multi_add_handle", c.multi_add_handle, missing);
    Bind(h, "curl_multi_remove_handle", c.multi_remove_handle, missing);
    Bind(h, "curl_multi_perform", c.multi_perform, missing);
    Bind(h, "curl_multi_poll", c.multi_poll, missing);
    Bind(h, "curl_multi_wakeup", c.multi_wakeup, missing);
    Bind(h, "curl_multi_info_read", c.multi_info_read, missing);
    Bind(h, "curl_multi_strerror", c.multi_strerror, missing);
    Bind(h, "curl_slist_append", c.slist_append, missing);
    Bind(h, "curl_slist_free_all", c.slist_free_all, missing);
    Bind(h, "curl_url", c.url, missing);
    Bind(h, "curl_url_cleanup", c.url_cleanup, missing);
    Bind(h, "curl_url_set", c.url_set, missing);
    Bind(h, "curl_url_get", c.url_get, missing);
    Bind(h, "curl_url_strerror", c.url_strerror, missing);
    Bind(h, "curl_free", c.free, missing);
    if (!missing.empty()) return MakeError("https: libcurl.so.4 has no " + missing);
    c.global_init(CURL_GLOBAL_DEFAULT);
    return &c;
  }();
  return lib;
}


// Every descriptor of ours is close-on-exec, the transfer's sockets too.
curl_socket_t OpenSocket(void*, curlsocktype, struct curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

struct Sink {
  std::string* body;
  std::size_t cap;
  bool cut = false;
};

size_t Write(char* data, size_t size, size_t n, void* user) {
  Sink* s = static_cast<Sink*>(user);
  const std::size_t len = size * n;
  const std::size_t room = s->cap - s->body->size();
  if (len <= room) {
    s->body->append(data, len);
    return len;
  }
  // Keep what fits and end the transfer: the answer is longer than the cap.
  s->body->append(data, room);
  s->cut = true;
  return CURL_WRITEFUNC_ERROR;
}

std::string Env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return "";
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // An IPv4 address in 127.0.0.0/8 (the four decimal parts only).
  if (!host.starts_with("127.")) return false;
  int parts = 1;
  for (char c : host) {
    if (c == '.') {
      ++parts;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return parts == 4;
}

// The proxy the classic client takes for a scheme and host: HTTPS_PROXY for
// https, HTTP_PROXY for http (not under CGI, where it could come from a
// request header), none for a loopback host. A value without a scheme is an
// http:// one. NO_PROXY is matched by the transfer itself.
std::string ProxyFor(const std::string& scheme, const std::string& host) {
  std::string proxy;
  if (scheme == "https") {
    proxy = Env("HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http" && std::getenv("REQUEST_METHOD") == nullptr) {
    proxy = Env("HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty() || IsLoopback(strings::ToLower(host))) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// Wakes the transfer's wait when the context ends, so a cancel is heard at
// once rather than at the next poll.
class CancelWatch {
 public:
  CancelWatch(const Context& ctx, const Curl* lib, CURLM* multi) : stop_(0) {
    if (ctx.Done().IsNil()) return;
    thread_ = std::thread([done = ctx.Done(), stop = stop_, lib, multi] {
      Select sel;
      bool cancelled = false;
      sel.OnRecv(done, [&](auto) { cancelled = true; });
      sel.OnRecv(stop);
      sel.Wait();
      if (cancelled) lib->multi_wakeup(multi);
    });
  }
  ~CancelWatch() {
    stop_.Close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Chan<std::monostate> stop_;
  std::thread thread_;
};

}  // namespace

Result<URLParts> SplitURL(const std::string& url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return Error::Wrap("parse " + Quote(url) + ": invalid control character in URL", {kBadURL});
  }
  VANTEL_ASSIGN_OR_RETURN(const Curl* lib, Lib());
  std::unique_ptr<CURLU, decltype(Curl::url_cleanup)> u(lib->url(), lib->url_cleanup);
  if (!u) return MakeError("https: out of memory");
  if (CURLUcode rc = lib->url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Error::Wrap("parse " + Quote(url) + ": " + lib->url_strerror(rc), {kBadURL});
  }
  URLParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host},
                           std::pair{CURLUPART_PORT, &parts.port}}) {
    char* v = nullptr;
    if (lib->url_get(u.get(), part, &v, 0) == CURLUE_OK && v != nullptr) *out = v;
    lib->free(v);
  }
  parts.scheme = strings::ToLower(parts.scheme);
  return parts;
}

std::string Redacted(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.rfind('@', end == url.size() ? std::string_view::npos : end);
  if (at == std::string_view::npos || at < start) return std::string(url);
  const std::size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

namespace {

size_t HeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  const std::size_t len = size * n;
  std::string_view line(data, len);
  // Each answer of the transfer begins with its status line: keep the last's.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return len;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(strings::TrimSpace(line.substr(colon + 1))));
  return len;
}

struct Exchanged {
  Response resp;
  std::string redirect;  // the absolute address a 3xx answer names; "" when none
};

// One exchange of url; redirects are followed by the transfer only when
// follow is set.
Result<Exchanged> Exchange(const Context& ctx, const std::string& url, std::size_t max_body, const Client& client,
                           bool follow) {
  VANTEL_ASSIGN_OR_RETURN(URLParts parts, SplitURL(url));
  VANTEL_ASSIGN_OR_RETURN(const Curl* lib, Lib());
  const auto fail = [&url](std::string_view cause, std::vector<Error> causes = {}) {
    return Error::Wrap("Get " + Quote(url) + ": " + std::string(cause), std::move(causes));
  };
  if (Error err = ctx.Err()) return fail(Cause(ctx).Text(), {Cause(ctx)});

  std::unique_ptr<CURL, decltype(Curl::easy_cleanup)> easy(lib->easy_init(), lib->easy_cleanup);
  std::unique_ptr<CURLM, decltype(Curl::multi_cleanup)> multi(lib->multi_init(), lib->multi_cleanup);
  if (!easy || !multi) return fail("out of memory");
  CURL* e = easy.get();
  std::unique_ptr<curl_slist, decltype(Curl::slist_free_all)> request_headers(nullptr, lib->slist_free_all);
  for (const std::string& h : client.headers) request_headers.reset(lib->slist_append(request_headers.release(), h.c_str()));

  Exchanged x;
  Response& resp = x.resp;
  Sink sink{&resp.body, max_body};
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string proxy = ProxyFor(parts.scheme, parts.host);
  const std::string no_proxy = Env("NO_PROXY", "no_proxy");
  const char* cert_file = std::getenv("SSL_CERT_FILE");
  const char* cert_dir = std::getenv("SSL_CERT_DIR");

  lib->easy_setopt(e, CURLOPT_URL, url.c_str());
  lib->easy_setopt(e, CURLOPT_HTTPGET, 1L);
  lib->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  lib->easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  lib->easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  lib->easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  lib->easy_setopt(e, CURLOPT_PROXY, proxy.c_str());  // "" turns the transfer's own look-up off
  if (!no_proxy.empty()) lib->easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
  if (!client.ca_file.empty()) {
    lib->easy_setopt(e, CURLOPT_CAINFO, client.ca_file.c_str());
    lib->easy_setopt(e, CURLOPT_CAPATH, nullptr);
  } else {
    if (cert_file != nullptr && *cert_file != '\0') lib->easy_setopt(e, CURLOPT_CAINFO, cert_file);
    if (cert_dir != nullptr && *cert_dir != '\0') lib->easy_setopt(e, CURLOPT_CAPATH, cert_dir);
  }
  if (request_headers) lib->easy_setopt(e, CURLOPT_HTTPHEADER, request_headers.get());
  lib->easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  lib->easy_setopt(e, CURLOPT_WRITEFUNCTION, Write);
  lib->easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  lib->easy_setopt(e, CURLOPT_HEADERFUNCTION, HeaderLine);
  lib->easy_setopt(e, CURLOPT_HEADERDATA, &resp.headers);
  lib->easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);

  lib->multi_add_handle(multi.get(), e);
  std::optional<CURLcode> result;
  {
    CancelWatch watch(ctx, lib, multi.get());
    for (;;) {
      int running = 0;
      if (CURLMcode mc = lib->multi_perform(multi.get(), &running); mc != CURLM_OK) {
        lib->multi_remove_handle(multi.get(), e);
        return fail(lib->multi_strerror(mc));
      }
      int left = 0;
      while (CURLMsg* msg = lib->multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      if (result) break;
      if (Error err = ctx.Err()) {
        lib->multi_remove_handle(multi.get(), e);
        return fail(Cause(ctx).Text(), {Cause(ctx)});
      }
      lib->multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  long status = 0;
  lib->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  char* final_url = nullptr;
  if (lib->easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr) resp.url = final_url;
  char* location = nullptr;
  if (lib->easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) x.redirect = location;
  lib->multi_remove_handle(multi.get(), e);
  if (*result == CURLE_WRITE_ERROR && sink.cut) *result = CURLE_OK;
  if (*result == CURLE_TOO_MANY_REDIRECTS) return fail("stopped after 10 redirects");
  if (*result != CURLE_OK) return fail(errbuf[0] != '\0' ? errbuf : lib->easy_strerror(*result));
  resp.status = static_cast<int>(status);
  return x;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strings::EqualFold(k, name)) return v;
  }
  return "";
}

Result<Response> Get(const Context& ctx, const std::string& url, std::size_t max_body, const Client& client) {
  Context run = ctx;
  CancelFunc cancel;
  if (client.timeout > Duration{}) std::tie(run, cancel) = WithTimeout(ctx, client.timeout);
  struct End {
    CancelFunc& cancel;
    ~End() {
      if (cancel) cancel();
    }
  } end{cancel};
  if (!client.redirect) {
    VANTEL_ASSIGN_OR_RETURN(Exchanged x, Exchange(run, url, max_body, client, true));
    return std::move(x.resp);
  }
  // Every hop is the policy's to allow, so the transfer follows none itself.
  std::string at = url;
  for (int hops = 0;; ++hops) {
    VANTEL_ASSIGN_OR_RETURN(Exchanged x, Exchange(run, at, max_body, client, false));
    if (x.redirect.empty() || x.resp.status < 300 || x.resp.status > 399) return std::move(x.resp);
    if (hops == 10) return MakeError("Get " + Quote(at) + ": stopped after 10 redirects");
    // As the classic client does, a refused hop is named by where it led.
    if (Error refused = client.redirect(at, x.redirect, hops + 1)) {
      return Error::Wrap("Get " + Quote(x.redirect) + ": " + refused.Text(), {refused});
    }
    at = std::move(x.redirect);
  }
}

}  // namespace vantel::base::https
