#include "upload/unsentshots.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace UnsentShots {

namespace {

const QRegularExpression &ownName()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(-\\d+)?\\.(png|jpg)$"));
    return pattern;
}

// Within the same instant (a coarse clock), the count in the name decides.
int countIn(const QString &name)
{
    const int dash = name.indexOf(QLatin1Char('-'), 19);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dash < 0 ? 1 : name.mid(dash + 1, dot - dash - 1).toInt();
}

} // namespace

QString dataFolder(const QString &xdgDataHome, const QString &home)
{
    const QString base = (!xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome))
        ? xdgDataHome
        : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base);
}

QString fileName(const QDateTime &when, int sameSecond, const QString &extension)
{
    QString name = when.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    if (sameSecond > 1)
        name += QLatin1Char('-') + QString::number(sameSecond);
    return name + QLatin1Char('.') + extension;
}

bool isShotName(const QString &name)
{
    return ownName().match(name).hasMatch();
}

QStringList surplus(QVector<Entry> entries, int cap)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const Entry &entry) { return !isShotName(entry.name); }),
                  entries.end());
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.writtenNs != b.writtenNs)
            return a.writtenNs < b.writtenNs;
        if (a.name.left(19) != b.name.left(19))
            return a.name.left(19) < b.name.left(19);
        return countIn(a.name) < countIn(b.name);
    });
    QStringList names;
    for (int i = 0; i < entries.size() - std::max(cap, 0); ++i)
        names.append(entries.at(i).name);
    return names;
}

} // namespace UnsentShots
