#include "core/protocol/frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace vantel::protocol {

const base::Error& kErrFrameTooLarge = base::Sentinel("protocol: frame exceeds MaxFrame");

namespace {
constexpr std::size_t kHeader = 4;
// Below this, copying the payload behind the header costs less than the
// gathered write's bookkeeping.
constexpr std::size_t kGatherFrom = 16 * 1024;

void PutLength(char* p, std::uint32_t n) {
  p[0] = static_cast<char>(n >> 24);
  p[1] = static_cast<char>(n >> 16);
  p[2] = static_cast<char>(n >> 8);
  p[3] = static_cast<char>(n);
}

std::uint32_t GetLength(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

// The first payload buffer of a frame; later steps double it.
constexpr std::size_t kFirstStep = 32 * 1024;

// Resizes buf to exactly size bytes (a fresh allocation of that size, not the
// string's own doubling, which could reserve more than the frame announced).
void Grow(std::string& buf, std::size_t size) {
  std::string bigger;
  bigger.reserve(size);
  bigger.append(buf);
  bigger.resize(size);
  buf.swap(bigger);
}

base::Error CheckSize(std::string_view payload) {
  if (payload.size() > MaxFrame) return base::Errorf("%w: %d bytes", kErrFrameTooLarge, payload.size());
  return {};
}
}  // namespace

base::Error WriteFrame(base::Writer& w, std::string_view payload) {
  VANTEL_TRY(CheckSize(payload));
  std::string buf(kHeader + payload.size(), '\0');
  PutLength(buf.data(), static_cast<std::uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(buf.data() + kHeader, payload.data(), payload.size());
  return w.Write(buf);
}

base::Error WriteFrame(base::Conn& c, std::string_view payload) {
  const std::string_view parts[] = {payload};
  return WriteFrameParts(c, parts);
}

base::Error WriteFrameParts(base::Conn& c, std::span<const std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  if (size > MaxFrame) return base::Errorf("%w: %d bytes", kErrFrameTooLarge, size);
  if (size < kGatherFrom) {
    std::string buf(kHeader, '\0');
    buf.reserve(kHeader + size);
    PutLength(buf.data(), static_cast<std::uint32_t>(size));
    for (std::string_view p : parts) buf.append(p);
    return c.Write(buf);
  }
  char header[kHeader];
  PutLength(header, static_cast<std::uint32_t>(size));
  std::vector<std::string_view> all;
  all.reserve(parts.size() + 1);
  all.emplace_back(header, kHeader);
  all.insert(all.end(), parts.begin(), parts.end());
  return c.WriteV(all);
}

base::Error ReadFrameInto(base::Reader& r, std::uint32_t cap, std::string& payload) {
  char header[kHeader];
  if (base::Error err = base::ReadFull(r, header, kHeader)) return err;
  const std::uint32_t limit = cap < MaxFrame ? cap : MaxFrame;
  const std::uint32_t n = GetLength(header);
  if (n > limit) {
    return base::Errorf("%w: %d bytes (max %d)", kErrFrameTooLarge, n, limit);
  }
  return ReadPayloadInto(r, n, payload);
}

base::Error ReadPayloadInto(base::Reader& r, std::uint32_t n, std::string& payload) {
  // A peer that announces 16 MiB and sends nothing costs one first step, not
  // 16 MiB, however many streams do it at once.
  payload.resize(std::min<std::size_t>(n, std::max(payload.capacity(), kFirstStep)));
  std::size_t got = 0;
  while (got < n) {
    if (got == payload.size()) Grow(payload, std::min<std::size_t>(n, 2 * payload.size()));
    base::Result<std::size_t> res = r.Read(payload.data() + got, payload.size() - got);
    if (!res.ok()) {
      // The header is already consumed: a stream that ends now ends mid-frame.
      if (base::Is(res.error(), base::kEOF)) return base::kUnexpectedEOF;
      return res.error();
    }
    got += *res;
  }
  return {};
}

base::Result<std::string> ReadFrameMax(base::Reader& r, std::uint32_t cap) {
  std::string payload;
  VANTEL_TRY(ReadFrameInto(r, cap, payload));
  return payload;
}

}  // namespace vantel::protocol
