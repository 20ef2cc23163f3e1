/*
 * With test seams built in, a hook set through vorpin_test_set_allocation_hook is asked before
 * ResizeBytes resizes, and a nonzero answer makes it return false; without the seams nothing is
 * refused.
 */
#include "alloc.h"

#include "common/guard.h"
#include "vorpin_dll.h"

#ifdef VORPIN_TEST_SEAMS
namespace {
int (*g_refuse)(const char* what) = nullptr;
}

extern "C" VORPIN_API void vorpin_test_set_allocation_hook(int (*refuse)(const char* what)) {
  g_refuse = refuse;
}

// While no hook is set, nothing is refused.
bool AllocationRefused(const char* what) noexcept { return g_refuse != nullptr && g_refuse(what); }
#else
bool AllocationRefused(const char* /*what*/) noexcept { return false; }
#endif

bool ResizeBytes(std::vector<unsigned char>* bytes, size_t n, const char* what) noexcept {
  if (AllocationRefused(what)) return false;
  return common::Guarded(false, [&] {
    bytes->resize(n);
    return true;
  });
}
