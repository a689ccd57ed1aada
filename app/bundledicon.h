#ifndef KESTRELPIX_APP_BUNDLEDICON_H
#define KESTRELPIX_APP_BUNDLEDICON_H

#include <QIcon>
#include <QString>
#include <QVector>

namespace BundledIcon {

// An icon drawn from square pictures, one per edge in `edges`, found at
// `pathPattern` with %1 standing for the edge. A picture is read each time a
// size is asked for and not kept: the tray asks rarely, and an icon that held
// every size would hold them for as long as the program runs.
QIcon fromFiles(const QString &pathPattern, const QVector<int> &edges);

} // namespace BundledIcon

#endif
