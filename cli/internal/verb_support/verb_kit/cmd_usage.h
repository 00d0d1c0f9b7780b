// The top-level usage: how to attach, the tree of verbs with their
// arguments and flags, the bare-invocation flags and the interactive keys.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/io.h"

namespace vantel::verb_kit {

// The usage text, built once on first use (after the tree's paths are set),
// without the block of installed extension commands.
const std::string& UsageText();

// The usage with the extension block of the user's home folder inserted.
void PrintUsage(base::Writer& out);

// The block inserted at the newline before the attach flags heading, with a
// newline before it; appended after a newline when the heading is missing;
// the text unchanged for an empty block.
std::string UsageWithExtensions(std::string_view usage, std::string_view block);

// The installed extensions' block for a home folder ("Extension commands:"
// and its rows, or empty). Until the extension registry exists this gives
// the empty block.
using ExtensionBlockFn = std::function<std::string(const std::string& home)>;
class ScopedExtensionBlock {
 public:
  explicit ScopedExtensionBlock(ExtensionBlockFn fn);
  ~ScopedExtensionBlock();
  ScopedExtensionBlock(const ScopedExtensionBlock&) = delete;
  ScopedExtensionBlock& operator=(const ScopedExtensionBlock&) = delete;

 private:
  ExtensionBlockFn old_;
};

}  // namespace vantel::verb_kit
