#include "base/late_load.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace vantel::base {

void* LateSymbol(const char* soname, const char* name) {
  static std::mutex mu;
  static auto* loaded = new std::map<std::string, void*>;  // lives as long as the process
  void* lib = nullptr;
  {
    std::lock_guard lk(mu);
    void*& slot = (*loaded)[soname];
    if (slot == nullptr) slot = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    lib = slot;
  }
  void* sym = lib != nullptr ? ::dlsym(lib, name) : nullptr;
  if (sym == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "%s\n", why != nullptr ? why : soname);
    std::_Exit(127);
  }
  return sym;
}

}  // namespace vantel::base
