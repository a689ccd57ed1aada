#include "app/notices.h"

#include "app/notices_p.h"

#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>

void BalloonRoute::settle(Kind kind, const QString &missing, bool markup, bool actions)
{
    reached = kind;
    why = missing;
    rendersMarkup = markup;
    offersActions = actions;
    // Emitted last, because routeKnown() runs inside this emit and show() reads the fields set
    // above.
    emit changed();
}

Notices::Notices(QSystemTrayIcon *trayIcon, QObject *parent)
    : QObject(parent)
    , trayIcon(trayIcon)
    , route(new BalloonRoute(this))
{
    connect(route, &BalloonRoute::changed, this, &Notices::routeKnown);
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, [this] {
        // Once: a later balloon without actions must not repeat it.
        const std::function<void()> run = std::move(balloonClick);
        // A moved-from std::function may still hold something, so it is emptied explicitly. This
        // comes before run(), which may itself show a balloon and set a new action.
        balloonClick = nullptr;
        if (run)
            run();
    });
}

Notices::~Notices() = default;

void Notices::routeKnown()
{
    // Copied and cleared before the walk: show() appends to waiting again if the route is still
    // unknown.
    const QList<Waiting> shown = waiting;
    waiting.clear();
    for (const Waiting &notice : shown)
        show(notice);
}

void Notices::show(const Waiting &notice)
{
    switch (route->kind()) {
    case BalloonRoute::Unknown:
        waiting.append(notice);
        return;
    case BalloonRoute::Daemon: {
        QStringList labels;
        for (const NoticeAction &action : notice.actions)
            labels.append(action.label);
        // The click comes long after this call returns, so the callback holds its own copy of the
        // actions.
        const QList<NoticeAction> actions = notice.actions;
        route->notify(notice.title, route->markup() ? notice.text.toHtmlEscaped() : notice.text, notice.warning,
                      labels, [actions](int chosen) {
                          // The index comes from the daemon's answer: with two actions only 0 and
                          // 1 run, and a 7 is ignored.
                          if (chosen >= 0 && chosen < actions.size() && actions.at(chosen).run)
                              actions.at(chosen).run();
                      });
        return;
    }
    case BalloonRoute::TrayBalloon:
        balloonClick = notice.actions.isEmpty() ? nullptr : notice.actions.first().run;
        // A warning's balloon waits for a click where the tray lets it.
        trayIcon->showMessage(notice.title, notice.text,
                              QSystemTrayIcon::Information,
                              notice.warning ? 0 : balloonMs);
        return;
    case BalloonRoute::None:
        break;
    }
    const QString missing = route->missing();
    // Only a changed reason is logged, so ten notices in a row under the same one give a single
    // line.
    if (toldWhy != missing) {
        toldWhy = missing;
        qDebug() << "balloons are not shown: " << missing;
    }
    if (notice.warning)
        showWindow(notice);
}

void Notices::showWindow(const Waiting &notice)
{
    // Never modal: a failure's notice must not hold up the captures and
    // uploads that come after it.
    auto *box = new QMessageBox(QMessageBox::Warning, notice.title, notice.text, QMessageBox::Ok);
    // The box has no parent and show() returns at once, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Otherwise Qt guesses the format, and a text that looks like HTML would be rendered as such.
    box->setTextFormat(Qt::PlainText);
    box->setModal(false);
    for (const NoticeAction &action : notice.actions) {
        QPushButton *button = box->addButton(action.label, QMessageBox::ActionRole);
        connect(button, &QPushButton::clicked, this, action.run);
    }
    // With more than one button the box would no longer close from its
    // title bar or with Escape.
    box->setEscapeButton(QMessageBox::Ok);
    box->show();
}

void Notices::withdraw()
{
    switch (route->kind()) {
    case BalloonRoute::Daemon:
        route->withdrawAll();
        return;
    case BalloonRoute::TrayBalloon:
        // The toolkit's balloon goes when another is asked for; an empty
        // one is not shown.
        balloonClick = nullptr;
        trayIcon->showMessage(QString(), QString());
        return;
    case BalloonRoute::Unknown:
    case BalloonRoute::None:
        return;
    }
}

void Notices::inform(const QString &title, const QString &text, const QList<NoticeAction> &actions)
{
    show({title, text, false, actions});
}

void Notices::warn(const QString &title, const QString &text, const QList<NoticeAction> &actions)
{
    show({title, text, true, actions});
}
