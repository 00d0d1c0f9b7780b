#include "core/protocol/transfer_frame.h"

#include <openssl/evp.h>

#include "base/format.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {

const base::Error& kErrInvalidTransferFrame = base::Sentinel("protocol: invalid transfer frame");

base::Error WriteTransfer(base::Writer& w, std::uint8_t sub, std::string_view body) {
  std::string payload;
  payload.reserve(1 + body.size());
  payload.push_back(static_cast<char>(sub));
  payload.append(body);
  return WriteFrame(w, payload);
}

base::Error WriteTransfer(base::Conn& c, std::uint8_t sub, std::string_view body) {
  const char head = static_cast<char>(sub);
  const std::string_view parts[] = {std::string_view(&head, 1), body};
  return WriteFrameParts(c, parts);
}

base::Result<TransferFrameView> ReadTransferFrameInto(base::Reader& r, std::string& buf) {
  VANTEL_TRY(ReadFrameInto(r, MaxFrame, buf));
  if (buf.empty()) return base::Errorf("%w: empty frame", kErrInvalidTransferFrame);
  return TransferFrameView{.sub = static_cast<std::uint8_t>(buf.front()), .body = std::string_view(buf).substr(1)};
}

base::Result<TransferFrame> ReadTransferFrame(base::Reader& r) {
  std::string buf;
  VANTEL_ASSIGN_OR_RETURN(TransferFrameView v, ReadTransferFrameInto(r, buf));
  return TransferFrame{.sub = v.sub, .body = std::string(v.body)};
}

base::Error WriteUploadInit(base::Writer& w, const UploadInit& init) {
  VANTEL_ASSIGN_OR_RETURN(std::string body, base::json::Marshal(init));
  return WriteTransfer(w, transfer::kUploadInit, body);
}

base::Error WriteOffset(base::Writer& w, std::uint8_t sub, std::int64_t offset) {
  char b[8];
  auto v = static_cast<std::uint64_t>(offset);
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<char>(v);
    v >>= 8;
  }
  return WriteTransfer(w, sub, std::string_view(b, 8));
}

base::Result<std::int64_t> DecodeUploadOffset(std::string_view body) {
  if (body.size() != 8) return base::Errorf("%w: bad offset frame", kErrInvalidTransferFrame);
  if (static_cast<unsigned char>(body[0]) & 0x80) return base::Errorf("%w: negative offset", kErrInvalidTransferFrame);
  std::uint64_t v = 0;
  for (char c : body) v = (v << 8) | static_cast<unsigned char>(c);
  return static_cast<std::int64_t>(v);
}

base::Result<UploadAck> DecodeUploadAck(std::string_view body) {
  UploadAck a;
  VANTEL_TRY(base::json::Unmarshal(body, a));
  return a;
}

base::Error WriteDownloadInit(base::Writer& w, std::string_view path, std::string_view sid) {
  VANTEL_ASSIGN_OR_RETURN(std::string body, base::json::Marshal(DownloadInit{std::string(path), std::string(sid)}));
  return WriteTransfer(w, transfer::kDownloadInit, body);
}

base::Result<DownloadMeta> DecodeDownloadMeta(std::string_view body) {
  DownloadMeta m;
  if (base::Error err = base::json::Unmarshal(body, m)) return base::Errorf("%w: %v", kErrInvalidTransferFrame, err);
  return m;
}

base::Result<DownloadAck> DecodeDownloadAck(std::string_view body) {
  DownloadAck a;
  VANTEL_TRY(base::json::Unmarshal(body, a));
  return a;
}

std::string DownloadID(std::string_view path, std::int64_t size, std::int64_t mtime) {
  std::string input(path);
  input.push_back('\0');
  input += std::to_string(size);
  input.push_back('\0');
  input += std::to_string(mtime);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len && out.size() < 32; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace vantel::protocol
