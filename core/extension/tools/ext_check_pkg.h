// ext-check's package commands (see ext_check_pkg.cc).
#pragma once

#include <string>
#include <vector>

namespace vantel::extension::tool {

int InstallCmd(std::vector<std::string> args);
int CheckCmd(std::vector<std::string> args);
int CheckFileCmd(std::vector<std::string> args);
int HoldLockCmd(std::vector<std::string> args);

}  // namespace vantel::extension::tool
