#include "app/graphicalsession.h"

namespace GraphicalSession {

// A Windows program of the GUI subsystem always runs on a desktop.
bool available()
{
    return true;
}

} // namespace GraphicalSession
