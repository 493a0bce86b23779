// Gives the heap's free memory back to the system, where the C library can:
// a large tree, once deleted, leaves its pages with the allocator otherwise.
#pragma once

void ReleaseFreedMemory();
