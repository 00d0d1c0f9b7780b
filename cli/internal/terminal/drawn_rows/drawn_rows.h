// The drawn-row log: the remote output the attach drew on the local terminal
// and the sizes it drew it at, within a 4 MiB budget. Rows replays it through
// fresh screen models and returns the rows that output drew, each with the
// width it was drawn at (0 when that cannot be trusted) and whether it
// continued on the next row; copy joining tells the terminal's breaks from the
// program's with them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefmt.h"
#include "core/screen/screen.h"

namespace vantel::drawn_rows {

// One drawn row.
struct Row {
  std::vector<screen::Cell> Cells;
  int Width = 0;  // the terminal width it was drawn at; 0: not to be trusted
  bool Continues = false;
};

using ChunkKind = std::uint8_t;
inline constexpr ChunkKind ChunkLive = 0;    // ordinary output
inline constexpr ChunkKind ChunkReplay = 1;  // a replay or repaint redrawing the whole screen
inline constexpr ChunkKind ChunkNested = 2;  // a nested client's output relayed through

inline constexpr int kCap = 4 * 1024 * 1024;

// What a log holds, for its owner's checks.
struct Held {
  int Chunks = 0;
  int Marks = 0;
  int Size = 0;  // each chunk costs its length + 64, each mark 16
  bool Truncated = false;
  bool HeadMark = false;
  std::string LastChunk;  // the data of the newest chunk
};

class Log {
 public:
  // now stamps every entry; the wall clock when empty.
  explicit Log(std::function<base::Time()> now = nullptr);

  // Records output drawn on the terminal; an empty one is nothing.
  void Output(std::string_view bytes, ChunkKind kind);
  // Records a size change; cols 0 while the drawing width is not this terminal's.
  void Size(int cols, int rows);
  // Forgets everything held.
  void Reset();
  // Replays what is held into the rows it drew. Runs on the caller's thread
  // on a copy, so recording goes on meanwhile.
  std::vector<Row> Rows() const;

  drawn_rows::Held Held() const;

  struct Chunk {
    std::int64_t seq = 0;
    base::Time at;
    ChunkKind kind = ChunkLive;
    std::string data;
  };
  struct Mark {
    std::int64_t before = 0;
    base::Time at;
    int cols = 0, rows = 0;
  };

 private:
  void trim();

  mutable std::mutex mu_;
  std::deque<Chunk> chunks_;  // oldest first
  std::deque<Mark> marks_;     // oldest first
  std::optional<Mark> headMark_;
  bool truncated_ = false;
  std::int64_t nextSeq_ = 0;
  int size_ = 0;
  int cap_ = kCap;
  std::function<base::Time()> now_;
};

// A log for an attach, 4 MiB and the wall clock.
std::unique_ptr<Log> New();

// Whether feed holds a scroll region with two numbers: ESC [ digits ; digits r.
bool HasTwoNumberRegion(std::string_view feed);

}  // namespace vantel::drawn_rows
