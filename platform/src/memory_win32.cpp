#include "platform/memory.h"

namespace platform {

// The process heap gives no pages of a block in use back to the system:
// they go when the block is freed.
void DiscardPages(void*, size_t) noexcept {}

}  // namespace platform
