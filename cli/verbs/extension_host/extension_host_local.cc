// sessions.local.list and sessions.local.get: the local session records.
#include <algorithm>

#include "base/strings.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/verbs/extension_host/extension_host.h"
#include "cli/verbs/extension_host/extension_host_internal.h"

namespace vantel::verbs::extension_host {

namespace {

namespace hostapi = extension::hostapi;

struct LocalRecord {
  std::string store;
  local_session::Meta meta;
};

struct StoreMember {
  std::string store;
};
VANTEL_JSON(StoreMember, (store, "store"))

struct SidParams {
  std::optional<std::string> sid;
};
VANTEL_JSON(SidParams, (sid, "sid"))

// Every record with its store's key, sorted by "<store>/<local id>".
base::Result<std::vector<LocalRecord>> HostLocalSessions() {
  base::Result<std::map<std::string, std::vector<local_session::Meta>>> all = local_session::ListAll();
  if (!all.ok()) return hostapi::Fail(hostapi::kFailed, all.error().Text());
  std::vector<LocalRecord> out;
  for (auto& [store, metas] : *all) {
    for (local_session::Meta& m : metas) out.push_back({store, std::move(m)});
  }
  std::sort(out.begin(), out.end(), [](const LocalRecord& a, const LocalRecord& b) {
    return a.store + "/" + a.meta.LocalID < b.store + "/" + b.meta.LocalID;
  });
  return out;
}

base::Result<std::string> LocalSessionJSON(const LocalRecord& r) {
  VANTEL_ASSIGN_OR_RETURN(std::string meta, base::json::Marshal(r.meta));
  VANTEL_ASSIGN_OR_RETURN(std::string store, base::json::Marshal(StoreMember{r.store}));
  return WithMembers(std::move(meta), std::string_view(store).substr(1, store.size() - 2));
}

// The record a sid names: a local id or session id exactly, first in
// order; else the one record whose session id begins with it.
base::Result<const LocalRecord*> PickLocalSession(const std::vector<LocalRecord>& records, const std::string& sid) {
  std::vector<const LocalRecord*> prefixed;
  for (const LocalRecord& r : records) {
    if (r.meta.LocalID == sid || r.meta.PtySid == sid) return &r;
    if (base::strings::HasPrefix(r.meta.PtySid, sid)) prefixed.push_back(&r);
  }
  if (prefixed.size() == 1) return prefixed.front();
  if (prefixed.size() > 1) return BadParams("sid " + sid + " names more than one local session");
  return hostapi::Fail(hostapi::kNotFound, "no local session " + sid);
}

}  // namespace

Method SessionsLocalList() {
  return [](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    VANTEL_TRY(hostapi::DecodeNoParams(params));
    VANTEL_ASSIGN_OR_RETURN(std::vector<LocalRecord> records, HostLocalSessions());
    std::string list = "[";
    for (const LocalRecord& r : records) {
      VANTEL_ASSIGN_OR_RETURN(std::string one, LocalSessionJSON(r));
      if (list.size() > 1) list += ',';
      list += one;
    }
    return base::json::Raw(R"({"sessions":)" + list + "]}");
  };
}

Method SessionsLocalGet() {
  return [](const base::Context&, const base::json::Raw& params) -> base::Result<base::json::Raw> {
    SidParams p;
    VANTEL_TRY(hostapi::DecodeHostParams(params, p));
    if (!p.sid || p.sid->size() < 4) {
      return BadParams("sessions.local.get needs a sid: a local id, a session id, or a session id prefix of 4 or more");
    }
    VANTEL_ASSIGN_OR_RETURN(std::vector<LocalRecord> records, HostLocalSessions());
    VANTEL_ASSIGN_OR_RETURN(const LocalRecord* r, PickLocalSession(records, *p.sid));
    VANTEL_ASSIGN_OR_RETURN(std::string one, LocalSessionJSON(*r));
    return base::json::Raw(R"({"session":)" + one + "}");
  };
}

}  // namespace vantel::verbs::extension_host
