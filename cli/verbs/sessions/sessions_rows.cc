#include "cli/verbs/sessions/sessions_rows.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <utility>

#include "base/format.h"
#include "base/timefmt.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/sessions/sessions_json/session_rows.h"

namespace vantel::verbs::sessions {
namespace {

// Whether the writer is the program's standard output on a terminal.
bool WriterIsTerminal(const base::Writer& out) { return &out == &verb_kit::Stdout() && ::isatty(STDOUT_FILENO) == 1; }

int RowsCols(const base::Writer& out, bool json) {
  if (json || !WriterIsTerminal(out)) return 0;
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// Puts the glyph set back however the rows end.
class GlyphsRestored {
 public:
  GlyphsRestored() : saved_(glyph::Now()) {}
  ~GlyphsRestored() { glyph::Use(saved_); }
  GlyphsRestored(const GlyphsRestored&) = delete;
  GlyphsRestored& operator=(const GlyphsRestored&) = delete;

 private:
  glyph::Set saved_;
};

}  // namespace

RowsPickerSteps& RowsPickerStep() {
  static RowsPickerSteps steps{
      .entries = [](std::string_view, std::string_view, const std::vector<local_session::Meta>&,
                    const std::vector<protocol::SessionInfo>&) { return std::vector<picker::Entry>(); },
      .local_notice = [](const std::vector<std::string>&, const base::Error&) { return std::string(); },
  };
  return steps;
}

ScopedRowsPickerSteps::ScopedRowsPickerSteps(RowsPickerSteps steps) : old_(std::move(RowsPickerStep())) {
  RowsPickerStep() = std::move(steps);
}

ScopedRowsPickerSteps::~ScopedRowsPickerSteps() { RowsPickerStep() = std::move(old_); }

int PrintSessionRows(base::Writer& out, const std::string& daemon_version,
                     const std::vector<protocol::SessionInfo>& sessions, const SessionsFlags& flags,
                     const addr::Resolved& rs, const sessions_io::SessionsEnv& env) {
  GlyphsRestored restore;
  picker::Palette palette = picker::DefaultPalette();
  if (!WriterIsTerminal(out) && !flags.color) {
    palette = picker::Palette{};
    glyph::Use(glyph::For(glyph::ModeText));
  }
  std::vector<local_session::Meta> records;
  base::Result<local_session::Listing> local =
      local_session::ListForUser(local_session::sessionStoreKey(rs.GatewayFP), rs.User);
  std::vector<std::string> unreadable;
  if (local.ok()) {
    records = std::move(local->records);
    unreadable = std::move(local->bad);
  }
  // Unreadable records are reported and the rows still printed.
  if (std::string notice = RowsPickerStep().local_notice(unreadable, local.ok() ? base::Error() : local.error()); !notice.empty()) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), display_text::Clean(notice)));
  }
  std::string own_fp;
  if (!env.auth.signers.empty() && env.auth.signers.front()) {
    own_fp = client_auth::FingerprintSHA256(env.auth.signers.front()->Public());
  }
  const std::string own_kind = verb_kit::ClientKindOverride().empty() ? "tui" : "app";
  auto [header, listed] =
      picker::Listing(picker::PartitionEntriesByState(RowsPickerStep().entries(rs.GatewayFP, rs.User, records, sessions)),
                      flags.agent ? picker::kTabAgent : picker::kTabHuman,
                      base::Time::Now().Unix(), own_fp, own_kind, palette, build_version::Short(daemon_version),
                      RowsCols(out, flags.json));
  std::vector<sessions_json::SessionRow> rows;
  rows.reserve(listed.size());
  for (picker::ListedRow& r : listed) rows.push_back({std::move(r.sid), {std::move(r.lines[0]), std::move(r.lines[1])}});
  if (base::Error err = sessions_json::WriteSessionRows(out, flags.json, header, rows))
    return sessions_io::OutputFailure(out, err);
  return 0;
}

}  // namespace vantel::verbs::sessions
