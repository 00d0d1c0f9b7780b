// Which signing keys the program trusts: an ordered list of minisign keys
// whose first key of the signature's id decides, and the compiled-in release
// key (a build setting) whose id marks every other key's package as a
// development one. Pure; any thread once the start-up check has run.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/extension/minisign/minisign.h"

namespace vantel::extension {

extern const base::Error& kErrSignedByNoTrustedKey;  // "extension: signed by no trusted key"

using Trust = std::vector<minisign::PublicKey>;

// The result of the first key that does not answer "signed by another key";
// with none, the last key's "signed by another key" (an empty list: signed by
// no trusted key).
base::Result<minisign::Signed> VerifyTrusted(const Trust& keys, std::string_view message, std::string_view sig_file);

// The release key's text as the build was given it.
std::string_view CompiledReleaseKey();

// The start-up check of a release key text: success, or "extension: the
// compiled-in release key does not parse: <cause>". The program's first step
// runs it on CompiledReleaseKey() and stops on a failure.
base::Error CheckReleaseKey(std::string_view text);

// The program's first step: the check of the compiled-in key, its failure
// written to standard error; false when the program must stop.
bool ReleaseKeyStartup();

// The id of the compiled-in release key (all zero when it does not parse,
// which the start-up check has refused before any use).
const minisign::KeyID& ReleaseKeyID();

// The program's trust list: the compiled-in release key alone.
base::Result<Trust> ReleaseTrust();

}  // namespace vantel::extension
