// The records of trell's JSON interface that several callers send or read.
#pragma once

#include <string>

#include "base/json.h"

namespace vantel::trell_client {

// {"block_id"}: session.focus_block, session.describe_block.
struct BlockRef {
  std::string block_id;
};
VANTEL_JSON(BlockRef, (block_id, "block_id"))

// {"layer_id"}: session.close_layer.
struct LayerRef {
  std::string layer_id;
};
VANTEL_JSON(LayerRef, (layer_id, "layer_id"))

// The answer of session.describe_block: the window id sits in one of three
// places, by the server's version.
struct BlockInfo {
  struct Window {
    std::string id;
  };
  struct Block {
    std::string window_id, label;
  };
  std::string window_id, label;
  Window window;
  Block block;
  // block.window_id, else window_id, else window.id; empty when none.
  std::string WindowID() const {
    if (!block.window_id.empty()) return block.window_id;
    if (!window_id.empty()) return window_id;
    return window.id;
  }
};
VANTEL_JSON(BlockInfo::Window, (id, "id"))
VANTEL_JSON(BlockInfo::Block, (window_id, "window_id"), (label, "label"))
VANTEL_JSON(BlockInfo, (window_id, "window_id"), (label, "label"), (window, "window"), (block, "block"))

}  // namespace vantel::trell_client
