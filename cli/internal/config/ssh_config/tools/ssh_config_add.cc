// vantel_ssh_config_add: adds one stanza per alias to the ssh_config file at
// PATH (HostName ALIAS.example). A test tool for writers in separate processes.
//
//   vantel_ssh_config_add PATH ALIAS...
#include <cstdio>
#include <string>

#include "cli/internal/config/ssh_config/ssh_config.h"

namespace ssh_config = vantel::ssh_config;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: vantel_ssh_config_add PATH ALIAS...\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string alias = argv[i];
    if (vantel::base::Error err = ssh_config::Add(path, ssh_config::Stanza{alias, alias + ".example", "", "", false})) {
      std::fprintf(stderr, "vantel_ssh_config_add: %s\n", err.Text().c_str());
      return 1;
    }
  }
  return 0;
}
