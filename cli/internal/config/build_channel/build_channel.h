// The release channel this build is, and the per-user folder with its
// channel-specific file names.
//
// The channel text is fixed at build time and never changes; start-up checks
// it once (channel::Parse) and stops a bad build. Everything here is a pure
// function of the build channel and the environment (HOME, TMPDIR); nothing
// creates a folder.
#pragma once

#include <string>
#include <string_view>

#include "core/channel/channel.h"

namespace vantel::build_channel {

// The channel text the build was made with ("production" unless the build
// set "beta"); unchecked.
std::string_view Text();

// The names of the build channel (an all-empty record for a bad build).
const channel::Names& Names();

// The per-user folder: $HOME joined with ".vantel"; without a home folder
// (HOME unset or empty), $TMPDIR (else /tmp) joined with "vantel".
std::string UserDir();

// The build channel's form of a name inside the per-user folder: unchanged
// on production; on beta ".beta" goes before the extension of the last path
// element (a.tar.gz -> a.tar.beta.gz), or at the end when there is none or
// the extension is the whole name (logs -> logs.beta, .tmp -> .tmp.beta).
std::string StateName(std::string_view name);

// UserDir() joined with StateName(name).
std::string StateFile(std::string_view name);

// The same rules for any channel text, for callers and tests that need the
// other channel's names.
std::string StateNameFor(std::string_view channel_text, std::string_view name);
std::string UserDirFor(const channel::Names& names);

}  // namespace vantel::build_channel
