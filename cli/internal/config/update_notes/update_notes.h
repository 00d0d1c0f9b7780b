// The process-wide update notes the views show: the newest client and
// daemon versions found by the background update checks ("major.minor.patch")
// and their full stamps (with a leading "v"), each absent ("") until set; and
// the daemon check's record of which daemon version it last checked. Any
// thread: the notes are read without locks and seen whole, old or new.
#pragma once

#include <string>
#include <string_view>

namespace vantel::update_notes {

std::string LatestClient();
std::string LatestClientStamp();
std::string LatestDaemon();
std::string LatestDaemonStamp();

void SetClient(std::string latest, std::string stamp);

// The start of a daemon check for version: false (nothing to do) for an
// empty version or the one last checked; otherwise the version is recorded
// and the daemon notes cleared.
bool BeginDaemonCheck(std::string_view version);
// Publishes the daemon notes found for version, only while it is still the
// version last checked; false when a newer check has replaced it.
bool FinishDaemonCheck(std::string_view version, std::string latest, std::string stamp);

// Every note and the record cleared, for tests.
void ResetForTest();

}  // namespace vantel::update_notes
