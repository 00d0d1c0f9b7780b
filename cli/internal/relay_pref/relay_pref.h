// Per-gateway relay preferences: the State of one gateway (state.h), its
// files (store.h) and the LAN classification of its relays (subnet.h).
#pragma once

#include "cli/internal/relay_pref/state.h"
#include "cli/internal/relay_pref/store.h"
#include "cli/internal/relay_pref/subnet.h"
