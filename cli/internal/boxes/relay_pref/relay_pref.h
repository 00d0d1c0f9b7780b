// Per-gateway relay preferences: the State of one gateway (state.h), its
// files (store.h), the LAN classification of its relays (subnet.h), and the
// relay list's rows (rows.h) and drawing (list_view.h).
#pragma once

#include "cli/internal/boxes/relay_pref/list_view.h"
#include "cli/internal/boxes/relay_pref/rows.h"
#include "cli/internal/boxes/relay_pref/state.h"
#include "cli/internal/boxes/relay_pref/store.h"
#include "cli/internal/boxes/relay_pref/subnet.h"
