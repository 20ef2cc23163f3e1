// Entry point of each of the project's DLLs: loading one starts nothing, so
// the only thing done is asking the system to spare the per-thread
// notifications nobody listens to. The system declines for a DLL with
// thread-local storage of its own, as the statically linked C++ run time
// gives every one of these, and the notifications then come and do nothing.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
