// Windows has no session bus. Until this half has a way of its own (a named
// mutex for the claim and a message window for the request), every start is
// a tool of its own and --capture finds none.
#include "app/toolinstance.h"

ToolInstance::Claim ToolInstance::claim()
{
    return Claim::Unavailable;
}

ToolInstance::Answer ToolInstance::requestCapture(int /*waitMs*/, QString *reason)
{
    if (reason)
        *reason = QStringLiteral("not available on this system");
    return Answer::Failed;
}
