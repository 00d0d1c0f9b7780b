/*
 * Makes upload ids, runs one upload through protocol::RunUpload and reads the local file that
 * feeds it. streamUploadPlan turns a plan into the init message and hooks, then maps a refusal to
 * the error for the verb "upload". FileSource tracks its position itself, so its limit still
 * counts from the start of the file after a Seek.
 */
#include "cli/internal/transfers/transfer/upload_stream.h"

#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.h"
#include "base/format.h"
#include "cli/internal/transfers/transfer/idle_conn.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"

namespace vantel::transfer {

std::string sha256Hex32(std::string_view in) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string, not an error.
  if (EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 16 && i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

std::string uploadID(std::string_view dest, std::int64_t size) {
  std::string in(dest);
  // The NUL keeps the two parts apart: without it "a1" with size 2 and "a" with size 12 would both
  // hash "a12".
  in.push_back('\0');
  in += std::to_string(size);
  return sha256Hex32(in);
}

base::Error streamUploadPlan(base::Reader& in, base::Writer& out, protocol::UploadSource& src,
                             const uploadPlan& plan) {
  const protocol::UploadInit init{.upload_id = plan.uploadID,
                                  .dest = plan.dest,
                                  .total_size = plan.size,
                                  .archive = plan.archive,
                                  .sid = plan.sid,
                                  .resume = plan.resume};
  // Null for any other kind of reader; the before_ack hook then does nothing.
  IdleConn* idle = dynamic_cast<IdleConn*>(&in);
  protocol::UploadHooks hooks{
      .gate = [&]() -> base::Error { return plan.gate && plan.gate() ? kErrCancelled : base::Error(); },
      .progress = plan.progress,
      .before_ack = [idle] {
        if (idle != nullptr) idle->AwaitAck();
      }};
  base::Result<protocol::UploadResult> r = protocol::RunUpload(in, out, init, src, plan.chunk, hooks);
  if (r.ok()) return {};
  if (const protocol::TransferRejected* rej = base::As<protocol::TransferRejected>(r.error())) {
    return Rejected("upload", rej->reason);
  }
  return r.error();
}

base::Error FileSource::Seek(std::int64_t offset) {
  if (::lseek(fd_, offset, SEEK_SET) < 0) return base::SyscallError("seek", errno);
  pos_ = offset;
  return {};
}

base::Result<std::size_t> FileSource::Read(char* buf, std::size_t n) {
  // With limit 100 and position 96 a request for 10 bytes becomes 4; at or past the limit it
  // becomes 0, which ends in kEOF below.
  if (limit_ >= 0) n = static_cast<std::size_t>(std::clamp<std::int64_t>(limit_ - pos_, 0, static_cast<std::int64_t>(n)));
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it is repeated until the buffer is full or the
  // file ends.
  while (got < n) {
    const ssize_t k = ::read(fd_, buf + got, n - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      return base::SyscallError("read", errno);
    }
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  if (got == 0) return base::kEOF;
  pos_ += static_cast<std::int64_t>(got);
  return got;
}

}  // namespace vantel::transfer
