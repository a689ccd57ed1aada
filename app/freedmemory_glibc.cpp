#include "app/freedmemory.h"

#include <malloc.h>

// glibc serves a block of at least M_MMAP_THRESHOLD bytes from a mapping of
// its own, unmapped again on free. By default that threshold grows to the
// largest such block freed so far, so after the first capture every picture
// buffer comes from the heap, whose free space is kept for later. A fixed
// threshold (which also fixes the trim threshold) keeps them out of it.
void FreedMemory::tuneHeap()
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// Smaller blocks still leave free pages between the ones in use, in the main
// heap and in the arenas of the threads that encoded and sent the picture:
// malloc_trim gives those pages back in every arena.
void FreedMemory::release()
{
    malloc_trim(0);
}
