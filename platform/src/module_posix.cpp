/*
 * Loads, queries and unloads shared modules through dlopen, and tells why a module does not load
 * by trying to load it once.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace platform {

void* LoadModule(const char* file_name) noexcept {
  return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* module, const char* name) noexcept { return dlsym(module, name); }

void UnloadModule(void* module) noexcept { dlclose(module); }

std::string ModuleLoadError(const char* file_name) {
  // Clears any earlier error so that the dlerror below reports this load.
  dlerror();
  void* module = LoadModule(file_name);
  if (module != nullptr) {
    UnloadModule(module);
    return "";
  }
  const char* why = dlerror();
  return why != nullptr ? why : "the loader gives no reason";
}

}  // namespace platform
