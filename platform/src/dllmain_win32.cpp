// Entry point of each of the project's DLLs: loading one starts nothing, so
// the only thing done is turning off the per-thread notifications nobody
// listens to.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
