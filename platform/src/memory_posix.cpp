#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/memory.h"

namespace platform {

void DiscardPages(void* data, size_t size) noexcept {
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || data == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(page_size);
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
  // Private anonymous pages read as zeros afterwards; a failure leaves them.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace platform
