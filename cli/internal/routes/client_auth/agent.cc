/*
 * Speaks the ssh agent protocol over one connection, one request and one reply at a time. List and
 * Sign build a request and parse the answer, Call serialises them under the mutex and sets the
 * deadline, and Exchange does the framing. A failed exchange drops the connection for good, so a
 * caller has to dial again. Signers wraps the listed keys in objects that share the client and
 * sign through it.
 */
#include "cli/internal/routes/client_auth/agent.h"

#include <chrono>

#include "base/io.h"
#include "base/unix_socket.h"

namespace vantel::client_auth {

namespace {

constexpr unsigned char kFailure = 5;
constexpr unsigned char kRequestIdentities = 11;
constexpr unsigned char kIdentitiesAnswer = 12;
constexpr unsigned char kSignRequest = 13;
constexpr unsigned char kSignResponse = 14;
constexpr std::uint32_t kRsaSha2_512 = 4;
// No agent answer is anywhere near this large; it bounds what a broken or
// hostile socket can make us allocate.
constexpr std::uint32_t kMaxReply = 256 * 1024;

const base::Error& kErrAgentFailure = base::Sentinel("agent: failure");
const base::Error& kErrAgentReply = base::Sentinel("agent: unexpected reply");

class AgentSigner final : public Signer {
 public:
  AgentSigner(std::shared_ptr<AgentClient> agent, PublicKey key, std::string comment)
      : agent_(std::move(agent)), key_(std::move(key)), comment_(std::move(comment)) {}
  const PublicKey& Public() const override { return key_; }
  base::Result<std::string> Sign(std::string_view data) override { return agent_->Sign(key_, data); }
  std::string AgentComment() const override { return comment_; }

 private:
  std::shared_ptr<AgentClient> agent_;
  PublicKey key_;
  std::string comment_;
};

}  // namespace

// Hands out a reference to one process-wide value so that ScopedAgentTimeout can replace it. Dial
// and Call read it afresh, so a change also applies to the next call on an existing client.
base::Duration& AgentTimeout() {
  static base::Duration d = kAgentTimeout;
  return d;
}

base::Result<std::shared_ptr<AgentClient>> AgentClient::Dial(const std::string& path) {
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, base::DialUnix(path, AgentTimeout()));
  return std::make_shared<AgentClient>(std::move(conn));
}

base::Result<std::string> AgentClient::Call(std::string_view request) {
  // Held across the write and the read, so that two signers sharing the client cannot take each
  // other's replies.
  std::lock_guard<std::mutex> lock(mu_);
  // The connection is null after Close or an earlier failed exchange.
  if (!conn_) return base::kClosed;
  conn_->SetDeadline(std::chrono::steady_clock::now() + AgentTimeout());
  auto reply = Exchange(request);
  if (!reply.ok()) {
    // After a timeout or a broken reply, what comes next would be taken for
    // the next call's answer: the connection is out of step for good.
    conn_->Close();
    conn_.reset();
    return reply;
  }
  conn_->SetDeadline({});
  return reply;
}

base::Result<std::string> AgentClient::Exchange(std::string_view request) {
  std::string msg;
  // The agent's framing is a four-byte length and then the message, the same layout as a wire
  // string, so the one-byte list request goes out as 00 00 00 01 0b.
  PutString(msg, request);
  VANTEL_TRY(conn_->Write(msg));
  char head[4];
  VANTEL_TRY(base::ReadFull(*conn_, head, 4));
  std::uint32_t n = 0;
  WireReader(std::string_view(head, 4)).U32(n);
  // A reply needs at least its type byte, so zero is refused too. The body stays unread, which is
  // harmless only because Call closes the connection on this error.
  if (n == 0 || n > kMaxReply) return kErrAgentReply;
  std::string reply(n, '\0');
  base::Error err = base::ReadFull(*conn_, reply.data(), n);
  // The header promised n bytes, so an end of stream here is a truncated reply and not an orderly
  // close.
  if (err) return base::Is(err, base::kEOF) ? base::kUnexpectedEOF : err;
  return reply;
}

base::Result<std::vector<AgentClient::Identity>> AgentClient::List() {
  std::string req(1, static_cast<char>(kRequestIdentities));
  VANTEL_ASSIGN_OR_RETURN(std::string reply, Call(req));
  WireReader r(reply);
  unsigned char type = 0;
  std::uint32_t count = 0;
  if (!r.Byte(type)) return kErrAgentReply;
  if (type == kFailure) return kErrAgentFailure;
  // Errors from here on leave the connection open: the whole frame has been read, so the next call
  // still starts in step.
  if (type != kIdentitiesAnswer || !r.U32(count)) return kErrAgentReply;
  std::vector<Identity> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view blob, comment;
    // Both fields are read before the key is judged, so skipping a key leaves the reader at the
    // next entry. A count larger than the entries present fails here.
    if (!r.String(blob) || !r.String(comment)) return kErrAgentReply;
    auto key = ParsePublicKey(blob);
    // Key types we cannot verify locally (certificates, sk keys) are skipped.
    if (!key.ok()) continue;
    out.push_back({*key, std::string(comment)});
  }
  return out;
}

base::Result<std::string> AgentClient::Sign(const PublicKey& key, std::string_view data) {
  std::string req(1, static_cast<char>(kSignRequest));
  PutString(req, key.wire);
  PutString(req, data);
  // Without the flag an agent signs for an ssh-rsa key with SHA-1; other key types take no flag.
  PutU32(req, key.type == "ssh-rsa" ? kRsaSha2_512 : 0);
  VANTEL_ASSIGN_OR_RETURN(std::string reply, Call(req));
  WireReader r(reply);
  unsigned char type = 0;
  std::string_view sig;
  if (!r.Byte(type)) return kErrAgentReply;
  if (type == kFailure) return kErrAgentFailure;
  if (type != kSignResponse || !r.String(sig)) return kErrAgentReply;
  return std::string(sig);
}

void AgentClient::Close() {
  std::shared_ptr<base::Conn> conn;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking the connection out under the lock waits for a running call to finish and makes later
    // ones fail with kClosed.
    conn.swap(conn_);
  }
  if (conn) conn->Close();
}

base::Result<std::vector<std::shared_ptr<Signer>>> AgentClient::Signers() {
  VANTEL_ASSIGN_OR_RETURN(std::vector<Identity> ids, List());
  std::vector<std::shared_ptr<Signer>> out;
  std::shared_ptr<AgentClient> self = shared_from_this();
  for (Identity& id : ids) {
    out.push_back(std::make_shared<AgentSigner>(self, std::move(id.key), std::move(id.comment)));
  }
  return out;
}

}  // namespace vantel::client_auth
