// The matrix loader seam and what it remembers of the last loads.
#include "cli/internal/quillane_matrix/matrix_load.h"

#include <atomic>
#include <memory>

namespace vantel::quillane_matrix {

namespace {

std::atomic<std::shared_ptr<const Matrix>> g_last_matrix;
std::atomic<std::shared_ptr<const std::string>> g_schema_note;

}  // namespace

base::Result<MatrixPtr> RecordMatrixLoad(base::Result<MatrixPtr> loaded) {
  if (loaded.ok()) g_last_matrix.store(*loaded);
  std::string note;
  if (!loaded.ok() && base::Is(loaded.error(), ErrRoutesSchema)) note = loaded.error().Text();
  g_schema_note.store(std::make_shared<const std::string>(std::move(note)));
  return loaded;
}

MatrixPtr LastMatrix() { return g_last_matrix.load(); }

std::string MatrixSchemaNote() {
  std::shared_ptr<const std::string> note = g_schema_note.load();
  return note ? *note : std::string();
}

LoadRelayMatrixFn& LoadRelayMatrixStep() {
  static LoadRelayMatrixFn fn = [](const std::string& tool) { return RecordMatrixLoad(Load(tool)); };
  return fn;
}

base::Result<MatrixPtr> LoadRelayMatrix(const std::string& tool) { return LoadRelayMatrixStep()(tool); }

}  // namespace vantel::quillane_matrix
