/*
 * Drains a Reader to a fixed count or to its end, and serves reads from memory or through a
 * buffer. The loops rely on Read giving at least one byte or an error.
 */
#include "base/io.h"

#include <algorithm>
#include <cstring>

namespace vantel::base {

const Error& kEOF = Sentinel("EOF");
const Error& kUnexpectedEOF = Sentinel("unexpected EOF");
const Error& kShortWrite = Sentinel("short write");
const Error& kClosed = Sentinel("use of closed network connection");

Error ReadFull(Reader& r, char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto res = r.Read(buf + got, n - got);
    if (!res.ok()) {
      if (Is(res.error(), kEOF)) return got == 0 ? kEOF : kUnexpectedEOF;
      return res.error();
    }
    got += *res;
  }
  return {};
}

Result<std::string> ReadAll(Reader& r) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto res = r.Read(buf, sizeof buf);
    if (!res.ok()) {
      if (Is(res.error(), kEOF)) return out;
      return res.error();
    }
    out.append(buf, *res);
  }
}

Result<std::size_t> StringReader::Read(char* buf, std::size_t n) {
  if (pos_ >= data_.size()) return kEOF;
  const std::size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<std::size_t> BufferedReader::Read(char* buf, std::size_t n) {
  if (n == 0) return std::size_t{0};
  if (pos_ == end_) {
    // Going direct is right only with the buffer empty, or later bytes would overtake buffered
    // ones. With a 64-byte buffer, a request for 32 goes direct.
    if (n >= buf_.size() / 2) return src_.Read(buf, n);
    // A failed read returns here with pos_ == end_ unchanged, so the next call asks the source
    // again.
    VANTEL_ASSIGN_OR_RETURN(const std::size_t got, src_.Read(buf_.data(), buf_.size()));
    pos_ = 0;
    end_ = got;
  }
  const std::size_t k = std::min(n, end_ - pos_);
  std::memcpy(buf, buf_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace vantel::base
