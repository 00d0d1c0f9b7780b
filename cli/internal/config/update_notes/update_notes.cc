#include "cli/internal/config/update_notes/update_notes.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vantel::update_notes {
namespace {

// The notes and the record are never destroyed: a check still running on a
// background thread when the process exits may yet write them.
class Note {
 public:
  std::string Get() const {
    std::shared_ptr<const std::string> v = value_.load();
    return v ? *v : std::string();
  }
  void Set(std::string v) { value_.store(std::make_shared<const std::string>(std::move(v))); }
  void Clear() { value_.store(nullptr); }

 private:
  std::atomic<std::shared_ptr<const std::string>> value_;
};

Note& ClientNote() {
  static Note& n = *new Note();
  return n;
}
Note& ClientStampNote() {
  static Note& n = *new Note();
  return n;
}
Note& DaemonNote() {
  static Note& n = *new Note();
  return n;
}
Note& DaemonStampNote() {
  static Note& n = *new Note();
  return n;
}

// Guards only the record of the version checked and the publishing; the
// network work of a check runs outside it.
std::mutex& DaemonMu() {
  static std::mutex& mu = *new std::mutex();
  return mu;
}
std::string& DaemonChecked() {
  static std::string& v = *new std::string();
  return v;
}

}  // namespace

std::string LatestClient() { return ClientNote().Get(); }
std::string LatestClientStamp() { return ClientStampNote().Get(); }
std::string LatestDaemon() { return DaemonNote().Get(); }
std::string LatestDaemonStamp() { return DaemonStampNote().Get(); }

void SetClient(std::string latest, std::string stamp) {
  ClientNote().Set(std::move(latest));
  ClientStampNote().Set(std::move(stamp));
}

bool BeginDaemonCheck(std::string_view version) {
  if (version.empty()) return false;
  std::lock_guard<std::mutex> lock(DaemonMu());
  if (DaemonChecked() == version) return false;
  DaemonChecked() = std::string(version);
  DaemonNote().Clear();
  DaemonStampNote().Clear();
  return true;
}

bool FinishDaemonCheck(std::string_view version, std::string latest, std::string stamp) {
  std::lock_guard<std::mutex> lock(DaemonMu());
  if (DaemonChecked() != version) return false;
  DaemonNote().Set(std::move(latest));
  DaemonStampNote().Set(std::move(stamp));
  return true;
}

void ResetForTest() {
  std::lock_guard<std::mutex> lock(DaemonMu());
  DaemonChecked().clear();
  for (Note* n : {&ClientNote(), &ClientStampNote(), &DaemonNote(), &DaemonStampNote()}) n->Clear();
}

}  // namespace vantel::update_notes
