#include "cli/internal/boxes/gateway_list/listing.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/tabwriter.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::gateway_list {
namespace {

using client_config::Config;
namespace strings = base::strings;

std::string Columns(std::string_view text) {
  std::string out;
  base::TabWriter tw(&out, 0, 0, 2, ' ', 0);
  (void)tw.Write(text);
  (void)tw.Flush();
  return out;
}

}  // namespace

std::string LocalSection(bool daemon_answers, bool terminal, const Config& cfg) {
  const std::string local(client_config::kLocalRoute);
  const std::string client(build_channel::Names().Client);
  std::vector<client_config::UserPref> users = cfg.GatewayUsers(local);
  std::string status;
  if (!daemon_answers) {
    status = "not detected — no " + std::string(build_channel::Names().Daemon) + " answering on this machine";
  } else if (box_select::LocalEnrolled(cfg)) {
    if (users.empty()) status = "no user — run: " + client + " gateways user " + local + " add <user>";
  } else {
    status = "not enrolled — run: " + client + " local";
  }
  std::string name = cfg.GatewayName(local);
  std::string fp = cfg.LocalBoxFP();
  std::string text = base::Sprintf("%s\t%s\t%s\t%s\t%s\n", local, name.empty() ? "—" : name,
                                   fp.empty() ? "fp unknown — run: " + client + " local" : fp,
                                   users.empty() ? std::string("—") : users.front().Name, status);
  for (std::size_t i = 1; i < users.size(); ++i) text += "\t\t\t" + users[i].Name + "\t\n";
  std::vector<std::string> lines = strings::Split(strings::TrimRight(Columns(text), " \n"), "\n");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = strings::TrimRight(lines[i], " ");
    if (!daemon_answers && terminal) line = "\x1b[2m" + line + "\x1b[0m";
    if (i > 0) out += "\n";
    out += line;
  }
  return out + "\n";
}

std::string MatrixTable(const Matrix* m, const Config& cfg) {
  if (m == nullptr) return "";
  std::map<std::string, std::vector<local_session::Meta>> records;
  if (auto all = local_session::ListAll(); all.ok()) records = std::move(*all);
  std::string text = "GATEWAY\tFP\tRELAYS\tUSERS\tSESSIONS\tDEFAULT\n";
  for (const std::string& id : m->Gateways()) {
    const int relays = int(quillane_matrix::MatrixRelaySet(*m, id).ids.size());
    auto it = records.find(id);
    int sessions = it == records.end() ? 0 : int(it->second.size());
    text += base::Sprintf("%s\t%s\t%d\t%d\t%d\t%s\n", box_select::DisplayGatewayName(id, m, cfg),
                          display_text::Clean(box_select::ShortGatewayKey(id)), relays,
                          int(cfg.GatewayUsers(id).size()), sessions, id == m->DefaultGateway() ? "yes" : "—");
  }
  return Columns(text);
}

std::size_t VisibleRunes(std::string_view line) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      if (i + 1 < line.size() && line[i + 1] == '[') {
        i += 2;
        while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7e)) ++i;
        if (i < line.size()) ++i;
      } else {
        ++i;
      }
      continue;
    }
    if ((c & 0xc0) != 0x80) ++n;  // a lead byte or ASCII: one character
    ++i;
  }
  return n;
}

std::size_t WidestLine(const std::vector<std::string>& texts) {
  std::size_t widest = 0;
  for (const std::string& t : texts) {
    std::string body = strings::TrimRight(t, "\n");
    if (body.empty()) continue;
    for (const std::string& line : strings::Split(body, "\n")) widest = std::max(widest, VisibleRunes(line));
  }
  return widest;
}

std::string FormatList(const Matrix* m, bool daemon_answers, bool terminal, const Config& cfg) {
  std::string section = LocalSection(daemon_answers, terminal, cfg);
  std::string table = MatrixTable(m, cfg);
  if (table.empty()) return section;
  return section + strings::Repeat("─", WidestLine({section, table})) + "\n" + table;
}

int List(const Matrix* m, base::Writer& out, bool daemon_answers, bool terminal, const Config& cfg) {
  return out.Write(FormatList(m, daemon_answers, terminal, cfg)) ? 1 : 0;
}

}  // namespace vantel::gateway_list
