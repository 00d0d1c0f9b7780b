// vantel_config_boxes: prints the boxes of a configuration file in list
// order, one line each, as the pickers would list them. A test tool: it reads
// the file with the normal load (migrations included) and never writes.
//
//   vantel_config_boxes [--user NAME] FILE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"

namespace cc = vantel::client_config;
namespace base = vantel::base;

int main(int argc, char** argv) {
  std::string user;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--user" && i + 1 < argc) {
      user = argv[++i];
    } else if (path.empty() && !arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      std::fputs("usage: vantel_config_boxes [--user NAME] FILE\n", stderr);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs("usage: vantel_config_boxes [--user NAME] FILE\n", stderr);
    return 2;
  }
  cc::Config config;
  if (base::Error err = cc::LoadFromWithEnv(path, user, config)) {
    std::fprintf(stderr, "vantel_config_boxes: %s\n", err.Text().c_str());
    return 1;
  }
  for (const cc::BoxPref* b : config.Boxes()) {
    std::vector<std::string> users;
    for (const cc::UserPref& u : b->Users) users.push_back(u.Paired ? u.Name + "*" : u.Name);
    std::fputs(base::Sprintf("%s %q routes=[%s] users=[%s] last=%q instances=[%s]\n", b->ID, b->DisplayName(),
                             base::strings::Join(b->RouteKeys(), " "), base::strings::Join(users, " "), b->LastUser,
                             base::strings::Join(config.BoxInstances(*b), " "))
                   .c_str(),
               stdout);
  }
  return 0;
}
