#ifndef KESTRELPIX_APP_GRAPHICALSESSION_H
#define KESTRELPIX_APP_GRAPHICALSESSION_H

// Whether the toolkit will find a display to open. Asked before the
// application object exists, because without one the toolkit aborts the
// process with a message about reinstalling, which helps nobody.
namespace GraphicalSession {

bool available();

} // namespace GraphicalSession

#endif
