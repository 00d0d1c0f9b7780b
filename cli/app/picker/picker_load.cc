#include "cli/app/picker/picker_load.h"

#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/app/picker/picker_pins.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/pty_cache/pty_cache.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::app::picker {
namespace {

// The nested records without an equality of their own are rare and small:
// compared by their encoding, which every field takes part in.
template <class T>
bool SameEncoded(const T& a, const T& b) {
  auto ea = base::json::Marshal(a);
  auto eb = base::json::Marshal(b);
  return ea.ok() && eb.ok() && *ea == *eb;
}

template <class T>
bool SameOptional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || SameEncoded(*a, *b);
}

template <class T>
bool SameList(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || SameEncoded(a, b);
}

auto Scalars(const protocol::SessionInfo& s) {
  return std::tie(s.sid, s.name, s.name_source, s.shell, s.shell_info, s.cols, s.rows, s.created_at,
                  s.last_interact_at, s.state, s.restart_count, s.disk_bytes, s.output_bytes, s.last_output_at,
                  s.alive, s.holder_pid, s.connected, s.attached_by, s.attached_kind, s.attached_fp,
                  s.holder_version, s.attached_client_version, s.last_attached_by, s.last_attached_fp,
                  s.last_attached_via, s.last_attached_kind, s.last_attached_at, s.viewers, s.harness,
                  s.pending_joins, s.vudo, s.attached_via, s.opened_kind, s.cwd, s.wake, s.deliver);
}

bool SameSession(const protocol::SessionInfo& a, const protocol::SessionInfo& b) {
  return Scalars(a) == Scalars(b) && SameOptional(a.writer, b.writer) && a.attention == b.attention &&
         SameList(a.connections, b.connections) && SameOptional(a.take, b.take) &&
         SameOptional(a.created_by, b.created_by) && SameOptional(a.notifications, b.notifications) &&
         a.activity == b.activity;
}

auto MetaFields(const local_session::Meta& m) {
  return std::tie(m.LocalID, m.Name, m.NameSource, m.SyncedPtyName, m.PtySid, m.Socket, m.Gateway, m.User, m.BoxID,
                  m.InstanceID, m.CreatedAt, m.LastUsedAt);
}

}  // namespace

ListOrCacheResult listOrCache(std::string_view gw_fp, std::vector<protocol::SessionInfo> ptys,
                              const base::Error& err) {
  if (!err) {
    (void)pty_cache::Save(gw_fp, ptys);
    return {.ptys = std::move(ptys)};
  }
  base::Result<pty_cache::Cached> cached = pty_cache::Load(gw_fp);
  if (cached.ok() && cached->cached_at != 0) {
    return {.ptys = std::move(cached->sessions), .notice = std::string(kCachedListNotice)};
  }
  return {.ptys = std::move(ptys), .fill_notice = "remote sessions unavailable — " + verb_kit::ClassifyChainError(err)};
}

std::vector<vantel::picker::Entry> joinEntries(const std::vector<local_session::Meta>& records,
                                               const std::vector<protocol::SessionInfo>& ptys) {
  std::vector<vantel::picker::Entry> out;
  out.reserve(records.size() + ptys.size());
  std::vector<bool> named(ptys.size(), false);
  for (const local_session::Meta& m : records) {
    vantel::picker::Entry e{
        .local_id = m.LocalID, .name = m.Name, .created_at = m.CreatedAt, .last_used_at = m.LastUsedAt};
    e.pty.sid = m.PtySid;
    for (size_t i = 0; i < ptys.size(); ++i) {
      if (!m.PtySid.empty() && ptys[i].sid == m.PtySid) {
        e.pty = ptys[i];
        e.pty_found = true;
        named[i] = true;
        break;
      }
    }
    out.push_back(std::move(e));
  }
  for (size_t i = 0; i < ptys.size(); ++i) {
    if (named[i]) continue;
    out.push_back(vantel::picker::Entry{.pty = ptys[i], .pty_found = true});
  }
  vantel::picker::SortEntries(out);
  return out;
}

std::vector<vantel::picker::Entry> pickerEntries(std::string_view gw_fp, std::string_view user,
                                                 const std::vector<local_session::Meta>& records,
                                                 const std::vector<protocol::SessionInfo>& ptys) {
  std::vector<vantel::picker::Entry> entries = joinEntries(records, ptys);
  const SessionPinMap all = readSessionPinFile();
  auto it = all.find(sessionPinKey(local_session::sessionStoreKey(gw_fp), user));
  if (it == all.end()) return entries;
  for (vantel::picker::Entry& e : entries) e.pinned = it->second.Has(e);
  return entries;
}

std::string localListNotice(const std::vector<std::string>& unreadable, const base::Error& err) {
  if (err) return "local sessions: " + err.Text();
  if (!unreadable.empty()) {
    return base::Sprintf("local sessions: %d unreadable session(s) skipped: %s", static_cast<int>(unreadable.size()),
                         base::strings::Join(unreadable, ", "));
  }
  return "";
}

bool SameSessions(const std::vector<protocol::SessionInfo>& a, const std::vector<protocol::SessionInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameSession(a[i], b[i])) return false;
  }
  return true;
}

bool SameRecords(const std::vector<local_session::Meta>& a, const std::vector<local_session::Meta>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (MetaFields(a[i]) != MetaFields(b[i])) return false;
  }
  return true;
}

std::string pickerBoxLabel(std::string_view gw_fp, client_config::Config* cfg) {
  if (cfg == nullptr) return display_text::Clean(gw_fp);
  const std::string store = local_session::sessionStoreKey(gw_fp);
  if (store != gw_fp) {
    // The route reaches a known daemon instance: its box, if it has one.
    const client_config::BoxPref* box = cfg->ResolveBox(gw_fp, store);
    if (box == nullptr) return "unorganized";
    if (!box->Name.empty()) return display_text::Clean(box->Name);
  }
  return box_select::DisplayGatewayName(gw_fp, nullptr, *cfg);
}

void setIdentityLine(vantel::picker::Model& m, std::string_view gw_fp, std::string_view user, bool switch_mode,
                     client_config::Config* cfg) {
  m.user_label = std::string(user);
  m.via = route::clientVia();
  if (m.via.empty()) m.via = "quillane";
  if (!gw_fp.empty()) {
    m.gateway_label = pickerBoxLabel(gw_fp, cfg);
    m.gateway_switch = !switch_mode;
  }
}

}  // namespace vantel::app::picker

// ---- applying a fetch's answer (the pass's side, on the picker's thread)

namespace vantel::app::picker {

void PickerPass::ApplyList(const ListAnswer& answer) {
  list_.in_flight = false;
  list_.failed = static_cast<bool>(answer.err);
  const bool announce = list_.reload_notice && !list_.reload_owed;
  if (announce) list_.reload_notice = false;
  std::string kept = model_.notice == list_.last_notice ? std::string() : model_.notice;
  const std::string footer_host = model_.footer_host, footer_gw = model_.footer_gw,
                    footer_latency = model_.footer_latency, footer_ttl = model_.footer_ttl;
  const bool footer_probing = model_.footer_probing;

  std::vector<local_session::Meta> records;
  std::vector<std::string> unreadable;
  base::Error local_err;
  auto listed = local_session::ListForUser(local_session::sessionStoreKey(answer.gw_fp), answer.auth.user);
  if (listed.ok()) {
    records = std::move(listed->records);
    unreadable = std::move(listed->bad);
  } else {
    local_err = listed.error();
  }
  // An unchanged answer costs no rebuild and no redraw; the comparison comes first.
  if (!answer.err && list_.last_ok && !local_err && unreadable.empty() && SameSessions(answer.ptys, list_.last_ptys) &&
      SameRecords(records, list_.last_metas)) {
    if (announce) {
      model_.notice = std::string(kReloadedNotice);
    } else {
      list_.skip_paint = true;
    }
    return;
  }
  list_.last_ptys = answer.ptys;
  list_.last_metas = records;
  list_.last_ok = !answer.err;
  RebuildModel(records, answer);
  PlaceListNotice(std::move(kept), unreadable, local_err, answer);
  model_.footer_host = footer_host;
  model_.footer_gw = footer_gw;
  model_.footer_latency = footer_latency;
  model_.footer_ttl = footer_ttl;
  model_.footer_probing = footer_probing;
  model_.relay_switch = route::routeHasRelay();
  if (announce && !answer.err) model_.notice = std::string(kReloadedNotice);
}

void PickerPass::RebuildModel(const std::vector<local_session::Meta>& records, const ListAnswer& answer) {
  const bool on_auth = model_.OnAuth();
  const bool on_new = model_.OnNew();
  const auto [entry, new_row] = model_.Selected();
  const bool on_entry = !on_auth && !new_row && model_.SelectedEntryIndex() >= 0;
  const auto [harness, on_harness] = model_.SelectedHarness();
  vantel::picker::Model next(
      vantel::picker::PartitionEntriesByState(pickerEntries(answer.gw_fp, answer.auth.user, records, answer.ptys)),
      run_.args_.bound_local_id, run_.args_.bound_sid);
  next.SetFilter(model_.Filter());
  next.SetQuotaState(model_.quota());
  next.auth = vantel::picker::AuthRow{.active = run_.auth_need_, .detail = run_.auth_detail_};
  CarryHarnesses(next);
  next.ClampCursor();
  if (on_auth) {
    next.SetCursor(0);
  } else if (on_new) {
    next.SelectNew();
  } else if (on_harness) {
    (void)next.SelectHarness(harness.Ref());
  } else if (on_entry) {
    (void)next.SelectEntry(entry);
  }
  next.ravudid_version = build_version::Short(answer.ravudid_version);
  next.route_line = model_.route_line;
  setIdentityLine(next, answer.gw_fp, answer.auth.user, run_.switch_mode(), run_.identity_.Reads().get());
  model_ = std::move(next);
}

void PickerPass::PlaceListNotice(std::string kept, const std::vector<std::string>& unreadable,
                                 const base::Error& local_err, const ListAnswer& answer) {
  model_.notice = std::move(kept);
  if (!answer.notice.empty()) {
    model_.notice = answer.notice;
  } else if (!answer.fill_notice.empty() && model_.notice.empty()) {
    model_.notice = answer.fill_notice;
  }
  if (std::string local = localListNotice(unreadable, local_err); !local.empty()) model_.notice = local;
  if (!answer.notice.empty()) {
    list_.last_notice = answer.notice;
  } else if (!answer.fill_notice.empty() && model_.notice == answer.fill_notice) {
    list_.last_notice = answer.fill_notice;
  } else {
    list_.last_notice.clear();
  }
}

}  // namespace vantel::app::picker
