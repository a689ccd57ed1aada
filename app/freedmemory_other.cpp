#include "app/freedmemory.h"

// Heaps other than glibc's return large blocks to the system by themselves
// and have no call to ask for the rest.
void FreedMemory::tuneHeap()
{
}

void FreedMemory::release()
{
}
