#include <windows.h>

#include <memory>
#include <string>

#include "platform/module.h"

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
  const DWORD error = GetLastError();
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  struct LocalFreer {
    void operator()(char* p) const { LocalFree(p); }
  };
  const std::unique_ptr<char, LocalFreer> owner(text);
  std::string why =
      n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(error);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) {
    why.pop_back();
  }
  return why;
}

}  // namespace platform
