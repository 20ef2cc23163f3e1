#include <windows.h>

#include <string>

#include "platform/module.h"
#include "system_text_win32.h"

namespace platform {

// The module is looked for in the program's directory, the system directory
// and the directories the host added with AddDllDirectory, never in the
// current directory (where a document being signed could have put one).
void* LoadModule(const char* file_name) noexcept {
  return LoadLibraryExA(file_name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* FindSymbol(void* module, const char* name) noexcept {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module) noexcept { FreeLibrary(static_cast<HMODULE>(module)); }

std::string ModuleLoadError(const char* file_name) {
  void* module = LoadModule(file_name);
  if (module != nullptr) {
    UnloadModule(module);
    return "";
  }
  return SystemText(GetLastError());
}

}  // namespace platform
