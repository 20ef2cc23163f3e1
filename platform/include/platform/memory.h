// Memory the process holds: pages whose bytes are no longer needed are
// given back to the system before their block is freed.
#ifndef PLATFORM_MEMORY_H
#define PLATFORM_MEMORY_H

#include <stddef.h>

namespace platform {

// The whole pages inside [data, data + size) go back to the system at once:
// a large block that is copied elsewhere piece by piece need not be held
// whole beside its copy until it is freed. Their bytes are then undefined
// (the block is only to be freed); where the system has no such call
// nothing happens.
void DiscardPages(void* data, size_t size) noexcept;

}  // namespace platform

#endif
