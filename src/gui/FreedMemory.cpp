/*
 * Trims glibc's heap on request; does nothing elsewhere.
 */
#include "FreedMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReleaseFreedMemory() {
#if defined(__GLIBC__)
  // Zero keeps no slack at the heap's top.
  malloc_trim(0);
#endif
}
