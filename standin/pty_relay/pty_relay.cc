// pty_relay: the steady state of one pty stream of the daemon stand-in, done
// natively so that the relay costs what a native daemon's would.
//
// The Python stand-in (ravudid/ptyrelay.py) sends a stream's opening frames
// itself, then starts this program with the stream's socket, the session's
// pty master, a control pipe and a report pipe, and reads neither the socket
// nor the pty until it has ended. Meanwhile this program moves input frames
// (1) to the pty, answers keepalives (21) with a pong (22) carrying the same
// payload when asked to, and sends what the program writes as live output
// frames (17) of at most 32 KiB, frames whole and in order. It logs nothing.
//
// It ends, giving the stream back, at the first client frame of any other
// type (which it does not serve), at the end or failure of either side, or
// when the control pipe becomes readable. Before it ends it sends what it
// still holds for the client, then writes its report on the report pipe:
//   "<reason> <sent> <read> <errno> <rest> <tail>\n" <rest bytes> <tail bytes>
// reason: frame (a frame it does not serve begins the rest), closed (the
// client closed), error (reading the client failed with errno), broken (a
// send failed), pty (the pty ended), asked (the control pipe); sent: output
// bytes in frames that went out whole; read: output bytes read from the pty;
// rest: client bytes read and not served; tail: the last output bytes read,
// at most -ring of them, for the stand-in's output ring.
//
// The socket's and the pty's file status flags are shared with the stand-in,
// so they are left as they are: the socket is read and written with
// MSG_DONTWAIT, and the pty is read only once poll says it has bytes.
//
// The frame layout (a type byte, a 4-byte big-endian length, the payload) is
// written out here rather than taken from core/protocol: the stand-in is kept
// apart from the client's codec so that one misreading cannot pass both.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/flag.h"

namespace {

constexpr unsigned char kInput = 1;
constexpr unsigned char kLive = 17;
constexpr unsigned char kKeepalive = 21;
constexpr unsigned char kPong = 22;
constexpr std::size_t kHeader = 5;
constexpr std::size_t kLiveChunk = 32 * 1024;
constexpr std::uint32_t kMaxFrame = 16 * 1024 * 1024;

void PutHeader(char* at, unsigned char type, std::size_t len) {
  at[0] = static_cast<char>(type);
  at[1] = static_cast<char>((len >> 24) & 0xff);
  at[2] = static_cast<char>((len >> 16) & 0xff);
  at[3] = static_cast<char>((len >> 8) & 0xff);
  at[4] = static_cast<char>(len & 0xff);
}

std::uint32_t GetLength(const char* at) {
  auto b = [at](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])); };
  return b(1) << 24 | b(2) << 16 | b(3) << 8 | b(4);
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The latest output, at most cap bytes of it.
class Tail {
 public:
  explicit Tail(std::size_t cap) : cap_(cap) {}
  void Add(const char* p, std::size_t n) {
    if (cap_ == 0) return;
    if (buf_.size() < cap_) {
      const std::size_t take = std::min(n, cap_ - buf_.size());
      buf_.append(p, take);
      p += take;
      n -= take;
    }
    if (n >= cap_) {
      buf_.assign(p + n - cap_, cap_);
      at_ = 0;
      return;
    }
    while (n > 0) {
      const std::size_t take = std::min(n, cap_ - at_);
      buf_.replace(at_, take, p, take);
      at_ = (at_ + take) % cap_;
      p += take;
      n -= take;
    }
  }
  std::string Ordered() const { return buf_.substr(at_) + buf_.substr(0, at_); }

 private:
  std::size_t cap_;
  std::string buf_;
  std::size_t at_ = 0;  // where the oldest byte is once buf_ is full
};

struct Relay {
  int sock = -1, pty = -1, control = -1;
  bool pong = false;
  Tail tail{0};

  std::string in;         // client bytes not yet served
  std::string out;        // frames for the client; out_at of them went
  std::size_t out_at = 0;
  // Where each live frame in out ends, and the output it carries.
  std::vector<std::pair<std::size_t, std::size_t>> live_ends;
  std::uint64_t sent = 0, read = 0;
  std::string reason;     // set once the relay is ending
  int err = 0;

  void End(const char* why, int e = 0) {
    if (reason.empty()) {
      reason = why;
      err = e;
    }
  }

  // Serves the whole frames at the front of in; stops at one it does not
  // serve.
  void Serve() {
    std::size_t at = 0;
    while (reason.empty() && in.size() - at >= kHeader) {
      const auto type = static_cast<unsigned char>(in[at]);
      const std::uint32_t len = GetLength(in.data() + at);
      if ((type != kInput && type != kKeepalive) || len > kMaxFrame) {
        End("frame");
        break;
      }
      if (in.size() - at - kHeader < len) break;
      const char* payload = in.data() + at + kHeader;
      if (type == kInput) {
        // A pty that no longer takes input is the stand-in's to report.
        if (!WriteAll(pty, payload, len)) {
          End("frame");
          break;
        }
      } else if (pong) {
        const std::size_t o = out.size();
        out.resize(o + kHeader + len);
        PutHeader(out.data() + o, kPong, len);
        out.replace(o + kHeader, len, payload, len);
      }
      at += kHeader + len;
    }
    in.erase(0, at);
  }

  void ReadClient() {
    char buf[65536];
    const ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return End("closed");
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) End("error", errno);
      return;
    }
    in.append(buf, static_cast<std::size_t>(n));
    Serve();
  }

  // What the pty holds, as one live frame behind what out holds: reads go
  // on into the frame while the program has written more (a stream of
  // output goes in larger frames, as the stand-in's own live thread sends
  // it), and the frame goes as soon as the pty has nothing more.
  void ReadPty() {
    const std::size_t o = out.size();
    out.resize(o + kHeader + kLiveChunk);
    std::size_t len = 0;
    while (len < kLiveChunk) {
      const ssize_t n = ::read(pty, out.data() + o + kHeader + len, kLiveChunk - len);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // EIO: the program's side of the pty closed.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) End("pty");
        break;
      }
      len += static_cast<std::size_t>(n);
      pollfd more{pty, POLLIN, 0};
      if (len == kLiveChunk || ::poll(&more, 1, 0) != 1 || (more.revents & POLLIN) == 0) break;
    }
    out.resize(o + (len > 0 ? kHeader + len : 0));
    if (len == 0) return;
    PutHeader(out.data() + o, kLive, len);
    live_ends.emplace_back(out.size(), len);
    read += len;
    tail.Add(out.data() + o + kHeader, len);
  }

  // Sends what out holds, as far as the socket takes it now.
  void Flush() {
    while (out_at < out.size()) {
      const ssize_t n = ::send(sock, out.data() + out_at, out.size() - out_at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        End("broken", errno);
        out.clear();
        out_at = 0;
        live_ends.clear();
        return;
      }
      out_at += static_cast<std::size_t>(n);
    }
    std::size_t done = 0;
    while (done < live_ends.size() && live_ends[done].first <= out_at) sent += live_ends[done++].second;
    live_ends.erase(live_ends.begin(), live_ends.begin() + static_cast<std::ptrdiff_t>(done));
    if (out_at == out.size()) {
      out.clear();
      out_at = 0;
    }
  }

  // Runs until the relay ends and all it holds for the client is out (or
  // cannot go).
  void Run() {
    for (;;) {
      const bool holding = out_at < out.size();
      if (!reason.empty() && !holding) return;
      pollfd p[3] = {{sock, static_cast<short>(holding ? POLLOUT : 0), 0},
                     {pty, 0, 0},
                     {control, POLLIN, 0}};
      if (reason.empty()) {
        p[0].events |= POLLIN;
        // Output waits in the pty while the client has not taken the last.
        if (!holding) p[1].events = POLLIN;
      }
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        End("error", errno);
        return;
      }
      if (reason.empty() && p[2].revents != 0) End("asked");
      if (reason.empty() && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadClient();
      if (reason.empty() && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ReadPty();
      Flush();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  vantel::base::FlagSet fs("pty_relay");
  int* sock = fs.Int("socket", -1, "the stream's socket `fd`");
  int* pty = fs.Int("pty", -1, "the session's pty master `fd`");
  int* control = fs.Int("control", -1, "the `fd` whose readiness ends the relay");
  int* report = fs.Int("report", -1, "the `fd` the report goes to");
  int64_t* ring = fs.Int64("ring", 0, "how many of the latest output `bytes` the report carries");
  bool* pong = fs.Bool("pong", false, "answer keepalives");
  if (fs.Parse(std::vector<std::string>(argv + 1, argv + argc)) || *sock < 0 || *pty < 0 || *control < 0 ||
      *report < 0 || *ring < 0) {
    return 2;
  }
  Relay r;
  r.sock = *sock;
  r.pty = *pty;
  r.control = *control;
  r.pong = *pong;
  r.tail = Tail(static_cast<std::size_t>(*ring));
  r.Run();
  const std::string tail = r.tail.Ordered();
  char head[160];
  const int n = std::snprintf(head, sizeof head, "%s %llu %llu %d %zu %zu\n", r.reason.c_str(),
                              static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.read), r.err,
                              r.in.size(), tail.size());
  std::string msg(head, static_cast<std::size_t>(n));
  msg += r.in;
  msg += tail;
  return WriteAll(*report, msg.data(), msg.size()) ? 0 : 1;
}
