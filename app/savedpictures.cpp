/*
 * Derives the path of the folder for saved captures, without creating it.
 */
#include "app/savedpictures.h"

#include <QStandardPaths>

namespace SavedPictures {

QString folder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Otherwise the suffix alone would give "/kestrelpix", a folder at the root.
    if (pictures.isEmpty())
        return QString();
    return pictures + QStringLiteral("/kestrelpix");
}

} // namespace SavedPictures
