// The matrix loader every reader of the relay route matrix calls (start-up,
// selection, listings, the relay selector): Load, then the outcome recorded
// as the last good matrix and the schema-mismatch note. Replaceable as a
// whole for tests.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/quillane_matrix/quillane_matrix.h"

namespace vantel::quillane_matrix {

using LoadRelayMatrixFn = std::function<base::Result<MatrixPtr>(const std::string& tool)>;

// The seam; by default Load followed by RecordMatrixLoad.
LoadRelayMatrixFn& LoadRelayMatrixStep();
// Calls the seam.
base::Result<MatrixPtr> LoadRelayMatrix(const std::string& tool);

class ScopedLoadRelayMatrix {
 public:
  explicit ScopedLoadRelayMatrix(LoadRelayMatrixFn fn) : saved_(LoadRelayMatrixStep()) {
    LoadRelayMatrixStep() = std::move(fn);
  }
  ~ScopedLoadRelayMatrix() { LoadRelayMatrixStep() = std::move(saved_); }
  ScopedLoadRelayMatrix(const ScopedLoadRelayMatrix&) = delete;
  ScopedLoadRelayMatrix& operator=(const ScopedLoadRelayMatrix&) = delete;

 private:
  LoadRelayMatrixFn saved_;
};

// Records one load's outcome and hands it back unchanged: a success becomes
// LastMatrix; a schema error's text becomes the note, anything else empties it.
base::Result<MatrixPtr> RecordMatrixLoad(base::Result<MatrixPtr> loaded);
// The matrix of the most recent successful load, or null.
MatrixPtr LastMatrix();
// The text of the most recent schema-mismatch error, else empty.
std::string MatrixSchemaNote();

}  // namespace vantel::quillane_matrix
