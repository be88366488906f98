#include "platform/Memory.h"

#include <malloc.h>

namespace Corvantis {

void KeepLargeBuffersApart() {
    // A fixed threshold also ends the allocator's habit of raising it after each large buffer
    // freed, which would keep the next ones inside its own heaps.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes));
}

void ReturnFreedMemory() {
    ::malloc_trim(0);
}

} // namespace Corvantis
