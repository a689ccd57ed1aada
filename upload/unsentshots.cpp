#include "upload/unsentshots.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace UnsentShots {

namespace {

const QRegularExpression &ownName()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(-\\d+)?\\.png$"));
    return pattern;
}

// Ordered by time: the date part, then the count within the second.
bool earlier(const QString &a, const QString &b)
{
    const QString stampA = a.left(19), stampB = b.left(19);
    if (stampA != stampB)
        return stampA < stampB;
    const auto count = [](const QString &name) {
        const int dash = name.indexOf(QLatin1Char('-'), 19);
        return dash < 0 ? 1 : name.mid(dash + 1).chopped(4).toInt();
    };
    return count(a) < count(b);
}

} // namespace

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/kestrelpix/unsent");
}

QString fileName(const QDateTime &when, int sameSecond)
{
    QString name = when.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    if (sameSecond > 1)
        name += QLatin1Char('-') + QString::number(sameSecond);
    return name + QStringLiteral(".png");
}

QStringList surplus(QStringList names, int cap)
{
    QStringList own;
    for (const QString &name : names) {
        if (ownName().match(name).hasMatch())
            own.append(name);
    }
    std::sort(own.begin(), own.end(), earlier);
    const int remove = own.size() - (cap - 1);
    return remove > 0 ? own.mid(0, remove) : QStringList();
}

QString keep(const QPixmap &shot, const QDateTime &when, QString *error)
{
    const QString dir = folder();
    // Screenshots can show anything on the screen: for the user's eyes only.
    if (!QDir().mkpath(dir)
        || !QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = QObject::tr("the folder %1 could not be made").arg(QDir::toNativeSeparators(dir));
        return QString();
    }
    QDir folderDir(dir);
    for (const QString &old : surplus(folderDir.entryList(QDir::Files), cap))
        folderDir.remove(old);

    QString path;
    for (int n = 1; path.isEmpty() || QFile::exists(path); ++n)
        path = folderDir.filePath(fileName(when, n));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !shot.save(&file, "PNG") || !file.commit()) {
        *error = file.errorString();
        return QString();
    }
    return path;
}

} // namespace UnsentShots
