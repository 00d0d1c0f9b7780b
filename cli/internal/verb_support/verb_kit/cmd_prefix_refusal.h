// The start-up step through which the sessions verbs refuse a listing prefix
// that cannot resolve, before the run's identity is chosen. Start-up calls
// it; the sessions verbs install theirs.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

namespace vantel::client_config {
class Config;
}

namespace vantel::verb_kit {

// (verb word, the words after it, configuration) -> the exit code when it
// refused. Answers nothing until the sessions verbs install theirs.
using RefuseSessionsPrefixFn = std::function<std::optional<int>(
    std::string_view verb, const std::vector<std::string>& words, const client_config::Config& cfg)>;
RefuseSessionsPrefixFn& RefuseSessionsPrefixStep();

}  // namespace vantel::verb_kit
