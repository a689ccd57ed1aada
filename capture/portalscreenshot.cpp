#include "capture/portalscreenshot.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

namespace PortalScreenshot {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PortalScreenshot", text);
}

// XDG_CURRENT_DESKTOP is a list separated by ':'.
bool namesDesktop(const QString &currentDesktop, const QString &desktop)
{
    return currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts).contains(desktop, Qt::CaseInsensitive);
}

} // namespace

QString requestPath(const QString &uniqueName, const QString &token)
{
    // The portal's documented rule: the caller's unique name without its
    // leading ':' and with '.' as '_', then the token; both must be path elements.
    static const QRegularExpression element(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!uniqueName.startsWith(QLatin1Char(':')))
        return QString();
    QString sender = uniqueName.mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    if (!element.match(sender).hasMatch() || !element.match(token).hasMatch())
        return QString();
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

Outcome readResponse(uint response, const QVariantMap &results)
{
    Outcome outcome;
    switch (response) {
    case 0:
        break;
    case 1:
        outcome.reason = tr("The desktop refused the screenshot.");
        return outcome;
    default:
        outcome.reason = tr("The desktop could not take the screenshot.");
        return outcome;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString(), QUrl::StrictMode);
    // The file is removed once read: only a plain local file will do, never a
    // remote place or anything the answer could make of an odd address.
    if (!uri.isValid() || !uri.isLocalFile() || !uri.host().isEmpty() || uri.hasQuery() || uri.hasFragment()
        || uri.toLocalFile().isEmpty() || uri.toLocalFile().endsWith(QLatin1Char('/'))) {
        outcome.reason = tr("The desktop's screenshot came without a readable file.");
        return outcome;
    }
    outcome.localFile = uri.toLocalFile();
    return outcome;
}

Permission readPermission(bool found, const QMap<QString, QStringList> &permissions)
{
    // Programs outside a sandbox share the application id "".
    const auto entry = permissions.constFind(QString());
    if (!found || entry == permissions.constEnd() || entry->isEmpty())
        return Permission::Unanswered;
    // The portal itself reads the first word only.
    if (entry->first() == QLatin1String("yes"))
        return Permission::Allowed;
    if (entry->first() == QLatin1String("no"))
        return Permission::Refused;
    return Permission::Unanswered;
}

bool desktopMayAsk(const QString &currentDesktop)
{
    return namesDesktop(currentDesktop, QStringLiteral("GNOME"));
}

bool savesInPicturesFolder(const QString &currentDesktop)
{
    return namesDesktop(currentDesktop, QStringLiteral("KDE"));
}

QString missingPicturesFolderReason(const QString &folder)
{
    return tr("The desktop keeps its screenshots in the pictures folder %1, which does not exist. "
              "Create that folder, then capture again.")
        .arg(folder);
}

int answerDeadlineMs(Permission permission)
{
    return permission == Permission::Unanswered ? 120000 : 5000;
}

QString askingNotice()
{
    return tr("The desktop asks whether screenshots may be taken. The capture goes on once you allow "
              "them; press the capture key again to give up.");
}

QString refusalReason()
{
    return tr("The desktop refuses screenshots, as it was told when it asked. To be asked again, run:\n"
              "gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore "
              "--object-path /org/freedesktop/impl/portal/PermissionStore "
              "--method org.freedesktop.impl.portal.PermissionStore.DeletePermission "
              "screenshot screenshot \"\"");
}

QRect screenPart(const QSize &picture, const QRect &layout, const QRect &screen)
{
    if (picture.isEmpty() || layout.isEmpty() || !layout.contains(screen))
        return QRect();
    // Device pixels per layout unit: the same across and down, or the picture
    // is not of this layout.
    const qreal scale = qreal(picture.width()) / layout.width();
    if (qAbs(picture.height() - layout.height() * scale) >= 1.0)
        return QRect();
    const QRect part(qRound((screen.x() - layout.x()) * scale), qRound((screen.y() - layout.y()) * scale),
                     qRound(screen.width() * scale), qRound(screen.height() * scale));
    return part.intersected(QRect(QPoint(0, 0), picture));
}

QSize deviceSize(const QSize &size, qreal ratio)
{
    return QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
}

QImage screenPhotograph(const QImage &picture, const QRect &layout, const QRect &screen, qreal ratio)
{
    const QRect part = screenPart(picture.size(), layout, screen);
    if (part.isNull())
        return QImage();
    // A single screen is the whole picture: no copy of some 8 MB then.
    QImage photograph = part == picture.rect() ? picture : picture.copy(part);
    const QSize device = deviceSize(screen.size(), ratio);
    if (photograph.size() == device || device.isEmpty())
        return photograph;
    // Each device pixel of the screen takes the picture's pixel under its
    // centre. The compositor magnified the screen for the picture, and the
    // pixel at the centre of each magnified one is the screen's own wherever
    // the magnification kept it; an average over the magnified pixel would
    // blend in the neighbours everywhere.
    if (photograph.depth() != 32)
        photograph = photograph.convertToFormat(QImage::Format_RGB32);
    QImage screenPixels(device, photograph.format());
    const qreal across = qreal(photograph.width()) / device.width();
    const qreal down = qreal(photograph.height()) / device.height();
    QVector<int> columns(device.width());
    for (int x = 0; x < device.width(); ++x)
        columns[x] = qMin(photograph.width() - 1, int((x + 0.5) * across));
    for (int y = 0; y < device.height(); ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(
            photograph.constScanLine(qMin(photograph.height() - 1, int((y + 0.5) * down))));
        auto *to = reinterpret_cast<quint32 *>(screenPixels.scanLine(y));
        for (int x = 0; x < device.width(); ++x)
            to[x] = from[columns[x]];
    }
    return screenPixels;
}

bool mayRemove(const FileFacts &before, const FileFacts &after, bool decoded, uint user, qint64 askedAtMs)
{
    return decoded && before.exists && before.regular && after.exists && after.regular
        && before.device == after.device && before.inode == after.inode && before.owner == user
        && before.modifiedMs >= askedAtMs - fileTimeSlackMs;
}

} // namespace PortalScreenshot
