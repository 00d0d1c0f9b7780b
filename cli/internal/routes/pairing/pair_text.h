// Every text of the pairing screen that depends on the pairing state: the
// header the picker draws, the status line with its dots and elapsed time,
// and the full-screen key chooser.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/routes/pairing/pair_session.h"

namespace vantel::pairing {

// Which pairing screen the picker draws.
enum class PairForm : int { kNone = 0, kNotPaired = 1, kPending = 2, kUnreachable = 3, kChecking = 4 };

// The header the picker draws in pairing mode.
struct PairHeader {
  bool active = false;
  PairForm form = PairForm::kNone;
  std::string gateway;
  std::string gw_fp;  // cut to 8 when it is a longer run of hex digits
  std::string status;
  std::string key_fp;  // empty while checking or unreachable
  friend bool operator==(const PairHeader&, const PairHeader&) = default;
};

PairHeader PairPickerHeader(bool probing, const PairView& view);
// The status line; " · checking…" follows while a probe runs (not in the
// checking state itself).
std::string PairStatusText(bool probing, const PairView& view);
std::string PairPendingStatus(const PairView& view);
// "59s", "1m 05s", "1h 00m"; a negative duration counts as 0.
std::string PairElapsedText(base::Duration d);

// One row of the key chooser.
struct PairKey {
  std::string fp;
  std::string comment;  // the agent's comment for an agent key, else empty
  std::shared_ptr<client_auth::Signer> signer;
};
std::vector<PairKey> PairKeyChoices(const std::vector<std::shared_ptr<client_auth::Signer>>& signers);
// The whole chooser screen, every line ending CR LF; the cursor stays hidden.
std::string RenderPairKeys(const std::vector<PairKey>& rows, size_t cursor);

// The picker's texts around the header: the label of the form's row, the
// approval notice (states pending and not paired; empty otherwise) and the
// key hint entries as (label, key).
std::string PairRowLabel(PairForm form);
std::string PairNotice(const PairView& view);
std::vector<std::pair<std::string, std::string>> PairHints(PairForm form, bool has_relays);

}  // namespace vantel::pairing
