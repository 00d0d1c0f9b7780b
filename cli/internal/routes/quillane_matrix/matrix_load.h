// The matrix loader every reader of the relay route matrix calls (start-up,
// selection, listings, the relay selector): Load, then the outcome recorded
// as the last good matrix and the schema-mismatch note. Replaceable as a
// whole for tests.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::quillane_matrix {

using LoadRelayMatrixFn = std::function<base::Result<MatrixPtr>(const std::string& tool)>;

// The seam; by default Load followed by RecordMatrixLoad, loads of one tool
// that overlap sharing one run of it.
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

// The background load of a bare launch, which must not wait for the relay
// tool: StartQuillaneLoad drops any result not yet taken and runs
// LoadRelayMatrix(tool) on a thread of its own; TakeQuillaneLoad hands the
// published result out exactly once (false before it is published and after
// it was taken), whichever threads race for it. A load started earlier that
// ends after a newer start publishes nothing.
struct QuillaneLoadResult {
  MatrixPtr matrix;  // null when the load failed
  base::Error err;
};
void StartQuillaneLoad(const std::string& tool);
bool TakeQuillaneLoad(QuillaneLoadResult& out);

}  // namespace vantel::quillane_matrix
