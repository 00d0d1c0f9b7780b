// Base frames: a 4-byte big-endian payload length, then the payload.
//
// Every stream to a daemon, and the relay daemon's control socket, carries
// these frames. WriteFrame hands header and payload to the writer in one
// Write call, so a frame is never split by another whole-frame write on the
// same writer; callers writing one stream from several threads serialise
// whole frames, for instance through a LockedWriter.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/conn.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace vantel::protocol {

// The largest payload a frame may carry (16 MiB); exactly MaxFrame is allowed.
inline constexpr std::uint32_t MaxFrame = 16 * 1024 * 1024;

// "protocol: frame exceeds MaxFrame"
extern const base::Error& kErrFrameTooLarge;

// Writes one frame in a single Write call. A payload over MaxFrame fails with
// kErrFrameTooLarge and writes nothing; a writer error is returned as it is.
base::Error WriteFrame(base::Writer& w, std::string_view payload);

// The same on a Conn: large payloads go out with the header in one gathered
// write instead of being copied behind it; still one whole Write.
base::Error WriteFrame(base::Conn& c, std::string_view payload);

// One frame whose payload is the parts one after another, written as
// WriteFrame(Conn&) writes it, without first joining them.
base::Error WriteFrameParts(base::Conn& c, std::span<const std::string_view> parts);

// Reads one frame no larger than min(cap, MaxFrame). End of stream before the
// first header byte is base::kEOF; end of stream anywhere later in the frame is
// base::kUnexpectedEOF. An announced length over the cap fails with
// kErrFrameTooLarge before anything is allocated or read; the stream is out of
// step afterwards and the caller closes it. The payload buffer grows as bytes
// arrive, never past the announced length, so a bare header commits little.
base::Result<std::string> ReadFrameMax(base::Reader& r, std::uint32_t cap);
// The same into payload, whose room is reused: a reader of many large frames
// allocates once. On an error payload holds no meaningful bytes.
base::Error ReadFrameInto(base::Reader& r, std::uint32_t cap, std::string& payload);

// Reads the n payload bytes a frame header announced (n already checked
// against the caller's cap) into payload, which grows with the bytes that
// actually arrive and never past n; room it already has is used first. End
// of stream is base::kUnexpectedEOF: the header is already consumed. Every
// frame reader goes through this, so no announced length is ever allocated
// up front.
base::Error ReadPayloadInto(base::Reader& r, std::uint32_t n, std::string& payload);

// A Writer that serialises the Write calls of several threads onto one stream.
// Since every frame writer of this package issues one Write per frame, frames
// from different threads never interleave through it. (A base::Conn already
// serialises its own Writes; this is for the other writers.)
class LockedWriter : public base::Writer {
 public:
  explicit LockedWriter(base::Writer& inner) : inner_(inner) {}
  base::Error Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    return inner_.Write(data);
  }

 private:
  base::Writer& inner_;
  std::mutex mu_;
};

}  // namespace vantel::protocol
