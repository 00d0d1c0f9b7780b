// The box page's edits: adding a box's first ssh host, adding and renaming,
// deleting a user or a whole box, the two prompts they ask through and the
// outcome line they leave. Every change passes the access guard's refusal
// test first (never a question here) and is saved at once.
#include <algorithm>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/view_style/view_style.h"
#include "cli/internal/config/ssh_routes/ssh_routes.h"

namespace vantel::app::box_picker {

using box_tree::Row;
using box_tree::RowKind;

namespace {

std::string Outcome(std::string_view colour, std::string_view glyph, std::string_view text) {
  return std::string(view_style::kReset) + std::string(colour) + std::string(glyph) + " " +
         display_text::Clean(text) + std::string(view_style::kReset);
}

list_frame::FrameBox InputHead(const std::string& title, const std::string& hint) {
  list_frame::FrameBox box;
  box.title_text = title;
  box.panel_lines.push_back(hint);
  box.bottom_label = view_style::Key("save", "⏎") + " · " + view_style::Key("cancel", "esc");
  box.tone = list_frame::kAccent;
  return box;
}

list_frame::FrameBox DangerHead(std::string title, std::string_view line, std::string_view action) {
  list_frame::FrameBox box;
  box.title_text = std::move(title);
  box.panel_lines.push_back(std::string(view_style::kDim) + std::string(line) + std::string(view_style::kReset));
  box.bottom_label = view_style::Key(action, "y") + " · " + view_style::Key("keep", "esc");
  box.tone = list_frame::kAlert;
  return box;
}

}  // namespace

std::string PrimaryRouteKey(const BoxPref& box) {
  if (!box.GatewayFP.empty()) return box.GatewayFP;
  if (box.Local) return std::string(client_config::kLocalRoute);
  if (!box.PinnedHost.empty()) return box.PinnedHost;
  return box.SSHHosts.empty() ? std::string() : box.SSHHosts.front();
}

list_frame::FrameBox DeleteBoxBox(std::string_view name, int hosts, int users) {
  return DangerHead("delete box " + std::string(name),
                    base::Sprintf("with %d ssh hosts and %d users — their stanzas go too; nothing on the host is touched",
                                  hosts, users),
                    "delete");
}

// ---- the outcome line and the guard

void GatewayUI::Saved(std::string_view text) {
  message.clear();
  result = Outcome(view_style::kGreen, glyph::Now().OK, text);
}

void GatewayUI::Refused(const base::Error& err) {
  message = err.Text();
  const std::size_t cut = message.find(": ");
  result = Outcome(view_style::kRed, glyph::Now().Fail, cut == std::string::npos ? message : message.substr(0, cut));
}

base::Error GatewayUI::Guard(const std::string& change) const { return box_select::GuardCheckStep()(change); }

base::Error GatewayUI::SaveConfig() {
  if (!save || !cfg) return {};
  return save(*cfg);
}

std::string GatewayUI::SSHPath() const { return sshPath.empty() ? ssh_config::DefaultPath() : sshPath; }

BoxPref* GatewayUI::BoxByID(const std::string& id) {
  if (!cfg || id.empty()) return nullptr;
  auto it = cfg->BoxSet.find(id);
  return it == cfg->BoxSet.end() ? nullptr : &it->second;
}

std::string GatewayUI::BoxShownName(const BoxPref& box) const {
  for (const Row& r : brows) {
    if (r.Kind == RowKind::kBox && r.BoxID == box.ID) return r.Name;
  }
  return box.DisplayName();
}

// ---- prompts

box_prompter::BoxPrompter GatewayUI::Prompter() {
  return box_prompter::BoxPrompter{
      .out = [this](std::string_view s) { Write(s); }, .keys = keys, .width = BoxSize().first, .min_height = 0};
}

box_prompter::PromptText GatewayUI::AskInput(const std::string& title, const std::string& hint,
                                             const std::string& initial) {
  box_prompter::PromptText t = Prompter().promptInput(initial, nullptr, InputHead(title, hint));
  t.text = base::strings::TrimSpace(t.text);
  return t;
}

bool GatewayUI::AskDanger(const list_frame::FrameBox& box) { return Prompter().promptConfirm(box); }

// ---- adding

void GatewayUI::BoxAddFirstHost() {
  if (base::Error refused = Guard("add an ssh host")) {
    Refused(refused);
    return;
  }
  const box_prompter::PromptText typed = AskInput("add ssh host", std::string(kSSHSpellingHint), "");
  if (!typed.ok || typed.text.empty() || !cfg) return;
  auto save_hook = [this](Config& c) { return save ? save(c) : base::Error(); };
  auto confirm = [this](const std::string& question) { return Guard(question); };
  if (base::Error err = ssh_routes::SSHAddSpelling(*cfg, SSHPath(), typed.text, "", save_hook, confirm)) {
    Refused(err);
    return;
  }
  ReloadSSH();
  RebuildBoxes();
  base::Result<ssh_config::Spelling> s = ssh_config::ParseSpelling(typed.text);
  if (!s.ok()) return;
  if (const BoxPref* box = cfg->BoxFor(s->host)) focus = InitialFocus(brows, box->ID, "");
  Saved("added " + s->host);
}

void GatewayUI::BoxAddUser() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  const std::string id = box->ID;
  const std::string shown = BoxShownName(*box);
  if (base::Error refused = Guard("add a user to " + box->DisplayName())) {
    Refused(refused);
  } else {
    const box_prompter::PromptText typed = AskInput("add user to " + shown, "e.g. admin", "");
    if (typed.ok && !typed.text.empty()) AddBoxUser(id, shown, typed.text);
  }
  Render();
}

void GatewayUI::AddBoxUser(const std::string& box_id, const std::string& shown, const std::string& user) {
  const BoxPref* box = BoxByID(box_id);
  if (box == nullptr) return;
  if (base::Error err = cfg->AddGatewayUser(PrimaryRouteKey(*box), user)) {
    Refused(err);
    return;
  }
  (void)SaveConfig();
  RebuildBoxes();
  focus = InitialFocus(brows, box_id, user);
  Saved("added " + user + " to " + shown);
}

// ---- renaming

void GatewayUI::BoxRename() {
  BoxPref* box = BoxUnderForWrite();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  const std::string id = box->ID;
  const std::string shown = BoxShownName(*box);
  if (base::Error refused = Guard("rename box " + shown)) {
    Refused(refused);
  } else {
    const box_prompter::PromptText typed = AskInput("rename box " + shown, "e.g. home-server", shown);
    BoxPref* still = BoxByID(id);
    if (typed.ok && typed.text != shown && still != nullptr) {
      still->SetName(typed.text);
      (void)SaveConfig();
      RebuildBoxes();
      Saved("renamed " + shown + " to " + typed.text);
    }
  }
  Render();
}

// ---- deleting

void GatewayUI::BoxDelete() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  const std::string id = box->ID;
  const bool on_user = focus.Col == kColUser && focus.Row >= 0 && focus.Row < static_cast<int64_t>(brows.size()) &&
                       box_tree::RowHasUser(brows[focus.Row]);
  if (std::optional<std::string> done = on_user ? DeleteFocusedUser(id) : DeleteWholeBox(id)) FinishBoxDelete(*done);
}

std::optional<std::string> GatewayUI::DeleteFocusedUser(const std::string& box_id) {
  const BoxPref* box = BoxByID(box_id);
  if (box == nullptr) return std::nullopt;
  const std::string user = brows[focus.Row].User;
  const std::string name = box->DisplayName();
  if (base::Error refused = Guard(base::Sprintf("delete user %s from %s", user, name))) {
    Refused(refused);
    Render();
    return std::nullopt;
  }
  if (!AskDanger(DangerHead("delete user " + user + " from " + name,
                            "removes it from config.json only — nothing on the host is touched", "delete"))) {
    Render();
    return std::nullopt;
  }
  box = BoxByID(box_id);
  if (box == nullptr) return std::nullopt;
  cfg->RemoveGatewayUser(PrimaryRouteKey(*box), user);
  return "deleted " + user + " from " + name;
}

std::optional<std::string> GatewayUI::DeleteWholeBox(const std::string& box_id) {
  const BoxPref* box = BoxByID(box_id);
  if (box == nullptr) return std::nullopt;
  if (focus.Col == kColUser) {
    message = std::string(kNoUserToDelete);
    return std::nullopt;
  }
  if (box->Local) {
    message = std::string(kLocalNoDelete);
    return std::nullopt;
  }
  const std::string name = box->DisplayName();
  if (base::Error refused = Guard("delete box " + name)) {
    Refused(refused);
    Render();
    return std::nullopt;
  }
  if (!AskDanger(DeleteBoxBox(name, static_cast<int>(box->SSHHosts.size()), static_cast<int>(box->Users.size())))) {
    Render();
    return std::nullopt;
  }
  if (!RemoveBoxHosts(box_id)) return std::nullopt;
  cfg->RemoveBox(box_id);
  ReloadSSH();
  return "deleted box " + name;
}

bool GatewayUI::RemoveBoxHosts(const std::string& box_id) {
  BoxPref* box = BoxByID(box_id);
  if (box == nullptr) return false;
  const std::vector<std::string> hosts = box->SSHHosts;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    base::Error err = ssh_config::Remove(SSHPath(), hosts[i]);
    if (err && !base::Is(err, ssh_config::ErrNoSuchHost)) {
      // The box stays, less the hosts whose stanzas are already gone, so the
      // configuration never names a host the ssh configuration lost.
      for (std::size_t j = 0; j < i; ++j) {
        std::erase(box->SSHHosts, hosts[j]);
        if (box->PinnedHost == hosts[j]) box->PinnedHost.clear();
      }
      (void)SaveConfig();
      ReloadSSH();
      RebuildBoxes();
      message = err.Text();
      Render();
      return false;
    }
    cfg->Gateways.erase(hosts[i]);
  }
  return true;
}

// The outcome is set only once the change is saved: the save paints its
// banner, and an outcome set before would claim a file not yet written.
void GatewayUI::FinishBoxDelete(const std::string& done) {
  (void)SaveConfig();
  Saved(done);
  lastBoxID.clear();
  lastBoxUser.clear();
  RebuildBoxes();
  enterGuardTripped = true;
  Render();
}

}  // namespace vantel::app::box_picker
