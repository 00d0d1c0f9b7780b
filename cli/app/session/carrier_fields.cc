/*
 * Passes diagnostics to an optional sink, and hands a stream's id to whoever first asks with the
 * matching connection.
 */
#include "cli/app/session/carrier_fields.h"

namespace vantel::app::session {

CarrierDiagSink& ActiveCarrierDiag() {
  static CarrierDiagSink sink;
  return sink;
}

void CarrierDiag(std::string_view msg, const std::vector<std::pair<std::string, std::string>>& kv) {
  if (const CarrierDiagSink& sink = ActiveCarrierDiag()) sink(msg, kv);
}

void StoreCarrierStream(CarrierFields& f, const std::shared_ptr<base::Conn>& conn, std::string id) {
  f.stream.store(std::make_shared<const CarrierStream>(CarrierStream{conn, std::move(id)}));
}

std::string TakeCarrierStream(CarrierFields& f, const std::shared_ptr<base::Conn>& conn) {
  std::shared_ptr<const CarrierStream> cur = f.stream.load();
  if (!cur || cur->conn != conn) return "";
  // The exchange fails if the record was taken or replaced since the load, so no two callers get
  // the same stored id.
  if (!f.stream.compare_exchange_strong(cur, nullptr)) return "";
  return cur->id;
}

}  // namespace vantel::app::session
