#include "core/support/free_heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kav {

void releaseFreeHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace kav
