#include "app/clipboardwriter.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QEvent>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// A compositor that gives a new window the focus does so as it maps it,
// within a frame or two; one that does not will not do it later either.
constexpr int kFocusWaitMs = 1000;
// Mapping it at all may take a busy desktop much longer: GNOME Shell, on a
// loaded machine, first handles the balloon that comes with the link.
constexpr int kMapWaitMs = 10000;

} // namespace

ClipboardWriter::ClipboardWriter(QObject *parent)
    : QObject(parent)
    , giveUp(new QTimer(this))
{
    giveUp->setSingleShot(true);
    connect(giveUp, &QTimer::timeout, this, &ClipboardWriter::done);
}

ClipboardWriter::~ClipboardWriter()
{
    delete focusWindow;
}

void ClipboardWriter::setText(const QString &text)
{
    set([text] {
        auto *data = new QMimeData;
        data->setText(text);
        return data;
    });
}

void ClipboardWriter::setData(const QString &mimeType, const QByteArray &bytes)
{
    set([mimeType, bytes] {
        auto *data = new QMimeData;
        data->setData(mimeType, bytes);
        return data;
    });
}

void ClipboardWriter::set(const std::function<QMimeData *()> &content)
{
    // First as any client would: enough wherever the compositor does not insist on focus.
    QApplication::clipboard()->setMimeData(content(), QClipboard::Clipboard);
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || QGuiApplication::focusWindow())
        return;

    pending = content;
    if (!focusWindow) {
        focusWindow = new QWidget(nullptr, Qt::FramelessWindowHint);
        focusWindow->setAttribute(Qt::WA_TranslucentBackground);
        // One size only: tiling compositors float such a window instead of
        // rearranging the user's windows around it.
        focusWindow->setFixedSize(1, 1);
        focusWindow->winId();
        connect(focusWindow->windowHandle(), &QWindow::activeChanged, this, &ClipboardWriter::focused);
        focusWindow->windowHandle()->installEventFilter(this);
    }
    // A client cannot ask for the focus on Wayland; compositors give it to a new window.
    focusWindow->show();
    giveUp->start(kMapWaitMs);
}

bool ClipboardWriter::eventFilter(QObject *watched, QEvent *event)
{
    // Mapped: from now on the focus comes at once or not at all.
    if (event->type() == QEvent::Expose && pending && focusWindow && watched == focusWindow->windowHandle()
        && focusWindow->windowHandle()->isExposed())
        giveUp->start(kFocusWaitMs);
    return QObject::eventFilter(watched, event);
}

void ClipboardWriter::focused()
{
    if (!focusWindow || !focusWindow->isActiveWindow() || !pending)
        return;
    QApplication::clipboard()->setMimeData(pending(), QClipboard::Clipboard);
    qDebug() << "clipboard set from a window with the keyboard focus";
    done();
}

void ClipboardWriter::done()
{
    if (pending && giveUp->isActive() == false)
        qDebug() << "no keyboard focus came; the clipboard is set only where the compositor took it unfocused";
    pending = nullptr;
    giveUp->stop();
    if (focusWindow)
        focusWindow->hide();
}
