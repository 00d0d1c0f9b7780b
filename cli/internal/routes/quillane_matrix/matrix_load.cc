// The matrix loader seam and what it remembers of the last loads.
#include "cli/internal/routes/quillane_matrix/matrix_load.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vantel::quillane_matrix {

namespace {

std::atomic<std::shared_ptr<const Matrix>> g_last_matrix;
std::atomic<std::shared_ptr<const std::string>> g_schema_note;

// The background load: the published result, whether it was handed out, and
// the generation of the newest start (only its load publishes).
std::atomic<std::shared_ptr<const QuillaneLoadResult>> g_pending_load;
std::atomic<int> g_load_taken{0};
std::atomic<std::uint64_t> g_load_generation{0};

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

namespace {

// One run of the tool that loads overlapping with it wait for and share.
struct Flight {
  std::mutex mu;
  std::condition_variable done;
  std::optional<base::Result<MatrixPtr>> result;  // guarded by mu
};

// Loads of one tool that overlap share its run: a page of boxes asking each
// its adverts at once starts one export, not one for every box (each a
// process of the tool's, all on the way to the page's first paint). A load
// that starts after the run ended runs the tool again.
base::Result<MatrixPtr> SharedLoad(const std::string& tool) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<Flight>> flying;  // guarded by mu
  std::shared_ptr<Flight> flight;
  bool runs = false;
  {
    std::lock_guard lk(mu);
    std::shared_ptr<Flight>& slot = flying[tool];
    if (!slot) {
      slot = std::make_shared<Flight>();
      runs = true;
    }
    flight = slot;
  }
  if (!runs) {
    std::unique_lock lk(flight->mu);
    flight->done.wait(lk, [&] { return flight->result.has_value(); });
    return *flight->result;
  }
  base::Result<MatrixPtr> loaded = RecordMatrixLoad(Load(tool));
  {
    std::lock_guard lk(mu);
    flying.erase(tool);
  }
  {
    std::lock_guard lk(flight->mu);
    flight->result = loaded;
  }
  flight->done.notify_all();
  return loaded;
}

}  // namespace

LoadRelayMatrixFn& LoadRelayMatrixStep() {
  static LoadRelayMatrixFn fn = SharedLoad;
  return fn;
}

base::Result<MatrixPtr> LoadRelayMatrix(const std::string& tool) { return LoadRelayMatrixStep()(tool); }

void StartQuillaneLoad(const std::string& tool) {
  const std::uint64_t generation = g_load_generation.fetch_add(1) + 1;
  g_pending_load.store(nullptr);
  g_load_taken.store(0);
  std::thread([tool, generation] {
    base::Result<MatrixPtr> m = LoadRelayMatrix(tool);
    auto result = std::make_shared<QuillaneLoadResult>();
    if (m.ok()) {
      result->matrix = *m;
    } else {
      result->err = m.error();
    }
    if (g_load_generation.load() == generation) g_pending_load.store(std::move(result));
  }).detach();
}

bool TakeQuillaneLoad(QuillaneLoadResult& out) {
  std::shared_ptr<const QuillaneLoadResult> published = g_pending_load.load();
  if (!published) return false;
  int untaken = 0;
  if (!g_load_taken.compare_exchange_strong(untaken, 1)) return false;
  out = *published;
  return true;
}

}  // namespace vantel::quillane_matrix
