#include "capture/focusreturn.h"

// The desktop gives the focus back to the window that had it.
void FocusReturn::remember()
{
}

void FocusReturn::giveBack()
{
}
