#include "upload/unsentshots.h"

#include <QDir>

#include <algorithm>

namespace UnsentShots {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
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

// Matched by hand rather than by a regular expression: that is compiled to
// machine code on its first use, and the compiler's pages (some 400 kB) would
// stay resident in a tray that only listed its kept shots at start.
bool isShotName(const QString &name)
{
    // Each 'd' a digit, the rest as written.
    static const QLatin1String stamp("dddd-dd-dd_dd-dd-dd");
    const int dot = name.size() - 4;
    if (dot < stamp.size())
        return false;
    for (int i = 0; i < stamp.size(); ++i) {
        if (stamp[i] == QLatin1Char('d') ? !isAsciiDigit(name.at(i)) : name.at(i) != stamp[i])
            return false;
    }
    // The count of shots kept within the same second, from the second on.
    if (dot > stamp.size()) {
        if (name.at(stamp.size()) != QLatin1Char('-') || dot == stamp.size() + 1)
            return false;
        for (int i = stamp.size() + 1; i < dot; ++i) {
            if (!isAsciiDigit(name.at(i)))
                return false;
        }
    }
    const QStringRef extension = name.midRef(dot);
    return extension == QLatin1String(".png") || extension == QLatin1String(".jpg");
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
