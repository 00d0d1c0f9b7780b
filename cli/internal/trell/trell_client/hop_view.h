// The hop view a trell view server stands for: its socket lives in a
// "trell-views" folder and is named after the view.
#pragma once

#include <string>
#include <string_view>

namespace vantel::trell_client {

// The view name of a socket path ".../trell-views/<name>.sock" whose name is
// 1 to 64 of a-z, 0-9 and '-'; else empty.
std::string HopView(std::string_view server);

}  // namespace vantel::trell_client
