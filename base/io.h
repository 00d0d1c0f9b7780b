// Readers and writers: the byte-stream interfaces every codec works on.
//
// Read returns the number of bytes read (at least 1) or an error; end of
// stream is the error kEOF. Write hands over the whole buffer or fails; a
// writer that took fewer bytes reports kShortWrite.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::base {

extern const Error& kEOF;            // "EOF"
extern const Error& kUnexpectedEOF;  // "unexpected EOF"
extern const Error& kShortWrite;     // "short write"
extern const Error& kClosed;         // "use of closed network connection"

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  virtual Error Write(std::string_view data) = 0;
};

// Reads exactly n bytes: kEOF when the stream ends before the first byte,
// kUnexpectedEOF when it ends part-way.
Error ReadFull(Reader& r, char* buf, std::size_t n);

// Reads until end of stream (or an error other than kEOF).
Result<std::string> ReadAll(Reader& r);

// An in-memory reader over a copy of the data.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  std::size_t remaining() const { return data_.size() - pos_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// A reader over another that reads it a buffer at a time, so that a stream
// of small records costs one read of the source for many, and what was read
// ahead can be told (Buffered). A read that asks for half the buffer or
// more while nothing is buffered goes to the source directly, without a
// copy. Not for two threads at once.
class BufferedReader : public Reader {
 public:
  explicit BufferedReader(Reader& src, std::size_t size = std::size_t{64} << 10) : src_(src), buf_(size, '\0') {}
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  // Bytes read from the source and not yet taken.
  std::size_t Buffered() const { return end_ - pos_; }

 private:
  Reader& src_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// An in-memory writer that appends, and counts how many Write calls it got.
class StringWriter : public Writer {
 public:
  Error Write(std::string_view data) override {
    data_.append(data);
    ++writes_;
    return {};
  }
  const std::string& data() const { return data_; }
  int writes() const { return writes_; }

 private:
  std::string data_;
  int writes_ = 0;
};

}  // namespace vantel::base
