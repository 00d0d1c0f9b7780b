#include "cli/cmd/vantel/sessions_purge.h"

#include <set>
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "cli/internal/addr/addr.h"

namespace vantel::cmd {
namespace {

struct PurgeJSON {
  std::string sid;
};
VANTEL_JSON(PurgeJSON, (sid, "sid"))

}  // namespace

PurgeArgs PrecheckSessionsPurge(const std::vector<std::string>& args) {
  PurgeArgs p{.a = ParseSessionsArgs("purge", args)};
  if (p.a.stop) return p;
  if (p.a.positional.size() != 1) {
    p.a.Fail(base::Sprintf("sessions purge: takes exactly one <addr>, got %d", int(p.a.positional.size())));
    return p;
  }
  p.address = p.a.positional[0];
  return p;
}

int PurgeVerbSuccess(base::Writer& out, bool json, std::string_view sid) {
  std::string line = json ? base::json::Marshal(PurgeJSON{std::string(sid)}).value_or("{}")
                          : "purged " + std::string(sid);
  line += '\n';
  (void)out.Write(line);
  return 0;
}

base::Result<std::string> FindLocalRecordBySid(std::string_view gateway_key, std::string_view user,
                                               std::string_view sid) {
  if (sid.empty()) return std::string();
  VANTEL_ASSIGN_OR_RETURN(local_session::Listing listed,
                          local_session::ListForUser(local_session::sessionStoreKey(gateway_key), user));
  for (const local_session::Meta& m : listed.records) {
    if (m.PtySid == sid) return m.LocalID;
  }
  return std::string();
}

base::Result<local_session::Meta> MatchLocalSession(std::string_view query,
                                                    const std::vector<local_session::Meta>& records) {
  std::vector<addr::Candidate> candidates;
  for (const local_session::Meta& m : records) {
    candidates.push_back(addr::Candidate{.Sid = m.PtySid, .Name = m.Name, .NameSource = m.NameSource});
  }
  base::Result<std::string> matched = addr::MatchSession(query, candidates);
  std::string sid;
  if (matched.ok()) {
    sid = *matched;
  } else {
    if (!base::Is(matched.error(), addr::kErrAmbiguous)) return matched.error();
    std::set<std::string> sids;
    for (const local_session::Meta& m : records) {
      if (!m.PtySid.empty() && std::string_view(m.PtySid).substr(0, query.size()) == query) sids.insert(m.PtySid);
    }
    if (sids.size() != 1) return matched.error();
    sid = *sids.begin();
  }
  for (const local_session::Meta& m : records) {
    if (m.Name == query && m.NameSource != "auto") return m;
  }
  for (const local_session::Meta& m : records) {
    if (m.PtySid == sid) return m;
  }
  return addr::NewResolveError(addr::ResolveError{.Part = "session", .Input = std::string(query), .Err = addr::kErrUnknown});
}

}  // namespace vantel::cmd
