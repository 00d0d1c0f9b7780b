#include "cli/app/attach/attach_features.h"

#include <utility>

namespace vantel::cmd {

AttachFeatures& ActiveAttachFeatures() {
  static AttachFeatures features;
  return features;
}

ScopedAttachFeatures::ScopedAttachFeatures(AttachFeatures features) : saved_(std::move(ActiveAttachFeatures())) {
  ActiveAttachFeatures() = std::move(features);
}

ScopedAttachFeatures::~ScopedAttachFeatures() { ActiveAttachFeatures() = std::move(saved_); }

}  // namespace vantel::cmd
