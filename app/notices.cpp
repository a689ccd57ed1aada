#include "app/notices.h"

#include "app/notices_p.h"

#include <QDebug>
#include <QMessageBox>
#include <QSystemTrayIcon>

void BalloonRoute::settle(const QString &missing, bool markup)
{
    known = true;
    why = missing;
    rendersMarkup = markup;
    emit changed();
}

Notices::Notices(QSystemTrayIcon *trayIcon, QObject *parent)
    : QObject(parent)
    , trayIcon(trayIcon)
    , route(new BalloonRoute(this))
{
    connect(route, &BalloonRoute::changed, this, &Notices::routeKnown);
}

Notices::~Notices() = default;

void Notices::routeKnown()
{
    const QList<Waiting> shown = waiting;
    waiting.clear();
    for (const Waiting &notice : shown)
        show(notice);
}

void Notices::show(const Waiting &notice)
{
    if (!route->isKnown()) {
        waiting.append(notice);
        return;
    }
    const QString missing = route->missing();
    if (missing.isEmpty()) {
        trayIcon->showMessage(notice.title, route->markup() ? notice.text.toHtmlEscaped() : notice.text,
                              QSystemTrayIcon::Information, balloonMs);
        return;
    }
    if (toldWhy != missing) {
        toldWhy = missing;
        qDebug() << "balloons are not shown: " << missing;
    }
    if (!notice.warning)
        return;
    // Never modal: a failure's notice must not hold up the captures and
    // uploads that come after it.
    auto *box = new QMessageBox(QMessageBox::Warning, notice.title, notice.text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setModal(false);
    box->show();
}

void Notices::inform(const QString &title, const QString &text)
{
    show({title, text, false});
}

void Notices::warn(const QString &title, const QString &text)
{
    show({title, text, true});
}
