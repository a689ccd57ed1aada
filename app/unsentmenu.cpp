#include "app/unsentmenu.h"

#include "app/steadymenu.h"
#include "upload/unsentshots.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLocale>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>

namespace {

const char kPathProperty[] = "kestrelpixKeptShot";

QString cacheKey(const QString &path, const QDateTime &written)
{
    return QFileInfo(path).fileName() + QLatin1Char('@') + QString::number(written.toMSecsSinceEpoch());
}

// Decoded at the thumbnail's size, not at the shot's: a full screen would
// otherwise take its whole size in memory for a moment, fifty times over.
QImage decodeThumbnail(const QString &path, int edge)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > edge || size.height() > edge))
        reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

} // namespace

UnsentMenu::UnsentMenu(QObject *parent)
    : QObject(parent)
    , submenu(new QMenu(tr("Unsent")))
    , sendAll(new QAction(tr("Send all again"), this))
    , openFolderEntry(new QAction(tr("Open folder"), this))
    , watcher(new QFileSystemWatcher(this))
    , settle(new QTimer(this))
{
    settle->setSingleShot(true);
    settle->setInterval(100);
    connect(settle, &QTimer::timeout, this, &UnsentMenu::refresh);
    connect(watcher, &QFileSystemWatcher::directoryChanged, settle, QOverload<>::of(&QTimer::start));
    // Oldest first, so that their links reach the history in the order taken.
    connect(sendAll, &QAction::triggered, this, [this] {
        const QStringList all = listed;
        for (auto shot = all.crbegin(); shot != all.crend(); ++shot) {
            if (QFileInfo::exists(*shot))
                emit sendAgain(*shot);
        }
    });
    connect(openFolderEntry, &QAction::triggered, this, &UnsentMenu::showFolder);
    refresh();
}

UnsentMenu::~UnsentMenu()
{
    // The submenu has no parent: a tray menu that is its parent would take
    // it along first, while this object still points at it.
    delete submenu;
}

void UnsentMenu::addTo(QMenu *trayMenu)
{
    tray = trayMenu;
    trayMenu->addMenu(submenu);
}

void UnsentMenu::showFolder()
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(UnsentShots::folder()));
}

QString UnsentMenu::entryLabel(const QDateTime &written, qint64 bytes, const QLocale &locale)
{
    return tr("%1, %2").arg(locale.toString(written, QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                            locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat));
}

void UnsentMenu::refresh()
{
    const QString folder = UnsentShots::folder();
    if (QFileInfo(folder).isDir() && !watcher->directories().contains(folder))
        watcher->addPath(folder);
    QStringList found = UnsentShots::list();
    std::reverse(found.begin(), found.end());
    if (!tray) {
        listed = found;
        rebuild();
        return;
    }
    SteadyMenu::of(tray)->whenClosed(this, [this, found] {
        listed = found;
        rebuild();
    });
}

void UnsentMenu::rebuild()
{
    // The entries are this object's, not the menu's, so that clear() leaves
    // them to be deleted here, later: one may be the action being triggered.
    submenu->clear();
    for (QAction *entry : qAsConst(entries))
        entry->deleteLater();
    entries.clear();
    const QLocale locale;
    QSet<QString> current;
    for (const QString &path : qAsConst(listed)) {
        const QFileInfo file(path);
        const QDateTime written = file.lastModified();
        auto *entry = new QAction(entryLabel(written, file.size(), locale), this);
        entries.append(entry);
        entry->setProperty(kPathProperty, path);
        connect(entry, &QAction::triggered, this, [this, path] {
            // An entry left standing in an open menu after its file went
            // (sent, or removed by hand) has nothing left to send.
            if (QFileInfo::exists(path))
                emit sendAgain(path);
            else
                refresh();
        });
        submenu->addAction(entry);
        current.insert(cacheKey(path, written));
        thumbnailFor(entry, path, written);
    }
    // Thumbnails of shots that have gone are not kept.
    for (auto it = thumbnails.begin(); it != thumbnails.end();) {
        if (current.contains(it.key()))
            ++it;
        else
            it = thumbnails.erase(it);
    }
    submenu->addSeparator();
    submenu->addAction(sendAll);
    submenu->addAction(openFolderEntry);
    submenu->menuAction()->setVisible(!listed.isEmpty());
}

void UnsentMenu::thumbnailFor(QAction *entry, const QString &path, const QDateTime &written)
{
    const QString key = cacheKey(path, written);
    const auto known = thumbnails.constFind(key);
    if (known != thumbnails.constEnd()) {
        entry->setIcon(*known);
        return;
    }
    if (decoding.contains(key))
        return;
    decoding.insert(key);
    auto *decode = new QFutureWatcher<QImage>(this);
    connect(decode, &QFutureWatcherBase::finished, this, [this, decode, key, path] {
        decode->deleteLater();
        decoding.remove(key);
        const QImage image = decode->result();
        if (image.isNull() || !listed.contains(path))
            return;
        const QIcon icon(QPixmap::fromImage(image));
        thumbnails.insert(key, icon);
        // The menu may have been rebuilt meanwhile: the entry showing now.
        for (QAction *action : qAsConst(entries)) {
            if (action->property(kPathProperty).toString() == path)
                action->setIcon(icon);
        }
    });
    decode->setFuture(QtConcurrent::run(decodeThumbnail, path, int(thumbnailEdge)));
}
