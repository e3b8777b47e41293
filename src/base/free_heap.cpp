/*
 * Compiles to an empty function unless __GLIBC__ is defined here.
 */
#include "base/free_heap.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvanta {

void release_free_heap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace orvanta
