#include "cli/internal/harnesses/skill/skill_hook.h"

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/config/atomic_file/atomic_file.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::skill {

const base::Error& kErrHookShape = base::Sentinel("does not parse as a JSON object of hooks");

namespace {

// Hook files are settings files: anything larger is not one.
constexpr std::size_t kMaxHookFile = std::size_t(16) << 20;

struct NestedCommand {
  std::optional<std::string> command;
};
VANTEL_JSON(NestedCommand, (command, "command"))

struct EntryCommands {
  std::optional<std::string> command;
  std::vector<NestedCommand> hooks;
};
VANTEL_JSON(EntryCommands, (command, "command"), (hooks, "hooks"))

base::json::Value ItemValue(const HookForm& form, std::string_view id) {
  base::json::Value item = base::json::Value::EmptyObject();
  if (form.flat) {
    item.Set("command", HookCommand(id));
    return item;
  }
  base::json::Value inner = base::json::Value::EmptyObject();
  inner.Set("command", HookCommand(id));
  inner.Set("timeout", 5);
  inner.Set("type", "command");
  base::json::Value list = base::json::Value::EmptyArray();
  list.Append(std::move(inner));
  item.Set("hooks", std::move(list));
  return item;
}

std::string Indented(const base::json::Value& v, std::string_view prefix, std::string_view unit) {
  base::Result<std::string> text = base::json::MarshalIndent(v, prefix, unit);
  return text.ok() ? *text : std::string();
}

bool OnlySpace(std::string_view data) { return data.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The file at a hook path: its bytes and permission bits, or the state word
// "missing" or "unreadable".
struct HookFile {
  std::string data;
  uint32_t perm = 0;
  std::string state;
};
HookFile HookFileState(const std::string& path) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  if (!st.ok()) return {.state = "unreadable"};
  if (!st->exists) return {.state = "missing"};
  if (!st->is_reg || st->is_symlink) return {.state = "unreadable"};
  base::Result<std::string> data = base::ReadRegularFile(path, kMaxHookFile);
  if (!data.ok()) return {.state = "unreadable"};
  return {.data = std::move(*data), .perm = st->mode & 0777};
}

// The client of the first entry in the event's list that is not the running
// one's; empty when none.
std::string OtherClient(std::string_view data, const HookDoc& doc) {
  const std::string own(build_channel::Names().Client);
  for (const json_splice::Span& s : doc.items) {
    std::string c = HookItemClient(data.substr(s.start, s.end - s.start));
    if (!c.empty() && c != own) return c;
  }
  return {};
}

// The index of the first entry of the running client, or -1.
int OwnItem(std::string_view data, const HookDoc& doc) {
  const std::string own(build_channel::Names().Client);
  for (std::size_t i = 0; i < doc.items.size(); ++i) {
    const json_splice::Span& s = doc.items[i];
    if (HookItemClient(data.substr(s.start, s.end - s.start)) == own) return static_cast<int>(i);
  }
  return -1;
}

base::Result<HookEdit> AddHookLF(std::string_view data, const HookForm& form, std::string_view id) {
  VANTEL_ASSIGN_OR_RETURN(HookDoc doc, ParseHookDoc(data, form.event));
  const std::string unit = json_splice::IndentUnit(data);
  base::json::Value entries = base::json::Value::EmptyArray();
  entries.Append(ItemValue(form, id));
  if (doc.hooks_index < 0) {
    const std::string prefix = json_splice::MemberIndent(data, doc.top, doc.top_end, unit);
    base::json::Value hooks = base::json::Value::EmptyObject();
    hooks.Set(std::string(form.event), std::move(entries));
    const std::string member = "\"hooks\": " + Indented(hooks, prefix, unit);
    return HookEdit{json_splice::SpliceInsert(data, doc.top, doc.top_end, unit, member), ""};
  }
  if (doc.event_index < 0) {
    const std::string prefix = json_splice::MemberIndent(data, doc.events, doc.hooks_end, unit);
    std::string member;
    base::json::AppendQuoted(member, form.event);
    member += ": " + Indented(entries, prefix, unit);
    return HookEdit{json_splice::SpliceInsert(data, doc.events, doc.hooks_end, unit, member), ""};
  }
  if (OwnItem(data, doc) >= 0) return HookEdit{std::string(data), "unchanged"};
  if (std::string other = OtherClient(data, doc); !other.empty()) {
    return HookEdit{std::string(data), "left (the " + other + " entry is there)"};
  }
  const std::string prefix = json_splice::MemberIndent(data, doc.items, doc.event_end, unit);
  return HookEdit{
      json_splice::SpliceInsert(data, doc.items, doc.event_end, unit, HookItem(form, id, prefix, unit)), ""};
}

base::Result<HookCut> CutHookLF(std::string_view data, std::string_view event) {
  HookCut out{std::string(data), false};
  for (;;) {
    VANTEL_ASSIGN_OR_RETURN(HookDoc doc, ParseHookDoc(out.text, event));
    const int index = OwnItem(out.text, doc);
    if (index < 0) return out;
    if (doc.items.size() > 1) {
      out.text = json_splice::SpliceCut(out.text, doc.items, index, doc.event_start, doc.event_end);
    } else if (doc.events.size() > 1) {
      out.text = json_splice::SpliceCut(out.text, doc.events, doc.event_index, doc.hooks_start, doc.hooks_end);
    } else {
      out.text = json_splice::SpliceCut(out.text, doc.top, doc.hooks_index, doc.top_open, doc.top_end);
    }
    out.cut = true;
  }
}

// Writes a hook file in one rename, keeping the permission bits of the file
// it replaces (a new one stays 0600).
Outcome WriteHookFile(const std::string& path, std::string_view text, uint32_t perm) {
  base::Result<base::FileInfo> st = base::Lstat(path);
  if (st.ok() && st->exists && (!st->is_reg || st->is_symlink)) return {"refused (not a regular file)", {}};
  if (base::Error err = atomic_file::write(path, text, false)) return {"", err};
  if (perm != 0) {
    if (base::Error err = base::Chmod(path, perm)) return {"", err};
  }
  return {"", {}};
}

}  // namespace

std::optional<HookForm> HookFormOf(std::string_view id) {
  if (id == "claude") return HookForm{"settings.json", "SessionStart", false};
  if (id == "codex") return HookForm{"hooks.json", "SessionStart", false};
  if (id == "cursor") return HookForm{"hooks.json", "sessionStart", true};
  return std::nullopt;
}

std::optional<std::string> HookPath(const Harness& h) {
  std::optional<HookForm> form = HookFormOf(h.id);
  if (!form || !h.Usable()) return std::nullopt;
  return base::filepath::Join(h.Dir(), form->file);
}

std::string HookCommand(std::string_view id) {
  return std::string(build_channel::Names().Client) + " __internal session-start --agent " + std::string(id);
}

std::string HookItem(const HookForm& form, std::string_view id, std::string_view prefix, std::string_view unit) {
  return Indented(ItemValue(form, id), prefix, unit);
}

std::string NewHookFile(const HookForm& form, std::string_view id) {
  base::json::Value entries = base::json::Value::EmptyArray();
  entries.Append(ItemValue(form, id));
  base::json::Value hooks = base::json::Value::EmptyObject();
  hooks.Set(std::string(form.event), std::move(entries));
  base::json::Value file = base::json::Value::EmptyObject();
  file.Set("hooks", std::move(hooks));
  if (form.flat) file.Set("version", 1);
  return Indented(file, "", "  ") + "\n";
}

base::Result<HookDoc> ParseHookDoc(std::string_view data, std::string_view event) {
  if (base::json::Valid(data)) return kErrHookShape;
  HookDoc doc;
  doc.top_open = data.find_first_not_of(" \t\r\n");
  if (doc.top_open == std::string_view::npos) return kErrHookShape;
  base::Result<json_splice::Container> top = json_splice::Members(data, doc.top_open);
  if (!top.ok()) return kErrHookShape;
  doc.top = std::move(top->spans);
  doc.top_end = top->close;
  for (std::size_t i = 0; i < doc.top.size(); ++i) {
    if (doc.top[i].key != "hooks") continue;
    if (doc.hooks_index >= 0) return kErrHookShape;
    doc.hooks_index = static_cast<int>(i);
  }
  if (doc.hooks_index < 0) return doc;
  doc.hooks_start = doc.top[doc.hooks_index].val_start;
  base::Result<json_splice::Container> events = json_splice::Members(data, doc.hooks_start);
  if (!events.ok()) return kErrHookShape;
  doc.events = std::move(events->spans);
  doc.hooks_end = events->close;
  for (std::size_t i = 0; i < doc.events.size(); ++i) {
    if (doc.events[i].key != event) continue;
    if (doc.event_index >= 0) return kErrHookShape;
    doc.event_index = static_cast<int>(i);
  }
  if (doc.event_index < 0) return doc;
  doc.event_start = doc.events[doc.event_index].val_start;
  base::Result<json_splice::Container> items = json_splice::Elements(data, doc.event_start);
  if (!items.ok()) return kErrHookShape;
  doc.items = std::move(items->spans);
  doc.event_end = items->close;
  return doc;
}

std::vector<std::string> HookClients() {
  std::vector<std::string> out{std::string(build_channel::Names().Client)};
  for (channel::Channel c : {channel::Channel::kProduction, channel::Channel::kBeta}) {
    std::string name(channel::NamesOf(c).Client);
    if (name != out.front()) out.push_back(std::move(name));
  }
  return out;
}

std::string HookItemClient(std::string_view entry) {
  EntryCommands e;
  if (base::json::Unmarshal(entry, e)) return {};
  std::vector<std::string> commands;
  if (e.command) commands.push_back(*e.command);
  for (const NestedCommand& n : e.hooks) {
    if (n.command) commands.push_back(*n.command);
  }
  for (const std::string& client : HookClients()) {
    const std::string head = client + " __internal session-start";
    for (const std::string& c : commands) {
      if (c.starts_with(head)) return client;
    }
  }
  return {};
}

base::Result<HookEdit> AddHook(std::string_view data, const HookForm& form, std::string_view id) {
  std::string word;
  VANTEL_ASSIGN_OR_RETURN(std::string text, json_splice::WithLF(data, [&](std::string_view lf) -> base::Result<std::string> {
    VANTEL_ASSIGN_OR_RETURN(HookEdit e, AddHookLF(lf, form, id));
    word = std::move(e.word);
    return std::move(e.text);
  }));
  if (!word.empty()) return HookEdit{std::string(data), std::move(word)};
  return HookEdit{std::move(text), ""};
}

base::Result<HookCut> CutHook(std::string_view data, std::string_view event) {
  bool cut = false;
  VANTEL_ASSIGN_OR_RETURN(std::string text, json_splice::WithLF(data, [&](std::string_view lf) -> base::Result<std::string> {
    VANTEL_ASSIGN_OR_RETURN(HookCut c, CutHookLF(lf, event));
    cut = c.cut;
    return std::move(c.text);
  }));
  if (!cut) return HookCut{std::string(data), false};
  return HookCut{std::move(text), true};
}

Outcome WriteHook(const Harness& h) {
  std::optional<std::string> path = HookPath(h);
  if (!path) return {};
  const HookForm form = *HookFormOf(h.id);
  HookFile file = HookFileState(*path);
  if (file.state == "unreadable") return {"refused (not a regular file)", {}};
  std::string text;
  if (file.state == "missing" || OnlySpace(file.data)) {
    text = NewHookFile(form, h.id);
  } else {
    base::Result<HookEdit> edit = AddHook(file.data, form, h.id);
    if (!edit.ok()) return {"refused (" + edit.error().Text() + ")", {}};
    if (!edit->word.empty()) return {edit->word, {}};
    text = std::move(edit->text);
  }
  Outcome w = WriteHookFile(*path, text, file.perm);
  if (w.err || !w.word.empty()) return w;
  return {"wrote", {}};
}

Outcome RemoveHook(const Harness& h) {
  std::optional<std::string> path = HookPath(h);
  if (!path) return {};
  HookFile file = HookFileState(*path);
  if (file.state == "missing" || (file.state.empty() && OnlySpace(file.data))) return {};
  if (file.state == "unreadable") return {"left (not a regular file)", {}};
  base::Result<HookCut> cut = CutHook(file.data, HookFormOf(h.id)->event);
  if (!cut.ok()) return {"left (" + cut.error().Text() + ")", {}};
  if (!cut->cut) return {};
  Outcome w = WriteHookFile(*path, cut->text, file.perm);
  if (w.err || !w.word.empty()) return w;
  return {"removed", {}};
}

std::string HookState(const Harness& h) {
  std::optional<std::string> path = HookPath(h);
  if (!path) return "n/a";
  HookFile file = HookFileState(*path);
  if (!file.state.empty()) return file.state;
  if (OnlySpace(file.data)) return "missing";
  const std::string_view event = HookFormOf(h.id)->event;
  std::string other;
  bool own = false;
  base::Result<std::string> probe = json_splice::WithLF(file.data, [&](std::string_view lf) -> base::Result<std::string> {
    VANTEL_ASSIGN_OR_RETURN(HookDoc doc, ParseHookDoc(lf, event));
    own = OwnItem(lf, doc) >= 0;
    other = OtherClient(lf, doc);
    return std::string();
  });
  if (!probe.ok()) return "unreadable";
  if (own) return h.id == "codex" && CodexHooksDisabled(h.Dir()) ? "installed (disabled in config.toml)" : "installed";
  if (!other.empty()) return "installed (" + other + ")";
  return "missing";
}

bool CodexHooksDisabled(std::string_view folder) {
  base::Result<std::string> text = base::ReadRegularFile(base::filepath::Join(folder, "config.toml"), kMaxHookFile);
  if (!text.ok()) return false;
  std::string table;
  for (const std::string& raw : base::strings::Split(*text, "\n")) {
    std::string line = base::strings::TrimSpace(raw);
    if (std::size_t hash = line.find('#'); hash != std::string::npos) line = base::strings::TrimSpace(line.substr(0, hash));
    if (line.starts_with("[")) {
      table = base::strings::Trim(line, "[] ");
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (base::strings::TrimSpace(line.substr(eq + 1)) != "false") continue;
    const std::string key = base::strings::TrimSpace(line.substr(0, eq));
    std::string name;
    if (!table.empty()) {
      name = table + "/" + key;
    } else {
      name = key;
      if (std::size_t at = name.find("features."); at != std::string::npos) name.replace(at, 9, "features/");
    }
    if (name == "features/hooks" || name == "features/codex_hooks") return true;
  }
  return false;
}

int ReportHook(const Harness& h, std::string_view verb, const HookStep& step, base::Writer& out,
               base::Writer& err) {
  const Outcome r = step(h);
  const std::string path = HookPath(h).value_or("");
  if (r.err) {
    (void)err.Write(base::Sprintf("skill %s: %s hook: %v\n", verb, h.id, r.err));
    return 1;
  }
  if (r.word.empty()) return 0;
  (void)out.Write(base::Sprintf("%s hook %s %s\n", h.id, r.word, path));
  if (verb == "setup" && h.id == "codex" && CodexHooksDisabled(h.Dir())) {
    (void)out.Write(base::Sprintf("codex hook: hooks are off in %s; set [features] hooks = true there to run it\n",
                                  base::filepath::Join(h.Dir(), "config.toml")));
  }
  return r.word.starts_with("refused") ? 1 : 0;
}

}  // namespace vantel::skill
