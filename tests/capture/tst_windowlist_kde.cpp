// The window list on KDE Plasma: KWin tells its windows' frames only to its
// own scripts, so the list loads one, which answers over the session bus.
// The windows are other processes' (this program started again as a plain
// window): a maximised one, whose frame is the screen, a smaller one above it
// and a minimised one.
#include "capture/windowframes.h"
#include "capture/windowlist.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <memory>

namespace {

class PeerWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::darkCyan); }
};

class Peer
{
public:
    explicit Peer(const QString &how)
    {
        process.start(QCoreApplication::applicationFilePath(), {"--peer", how});
        process.waitForStarted();
        // It says when it is shown (or minimised).
        process.waitForReadyRead(20000);
    }
    ~Peer()
    {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
};

QVector<QRect> readWindows()
{
    std::unique_ptr<WindowList> list(WindowList::create());
    QSignalSpy read(list.get(), &WindowList::windowsRead);
    list->read();
    if (!read.wait(5000))
        return {};
    return read.first().first().value<QVector<QRect>>();
}

bool scriptLoaded(const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                                       "isScriptLoaded");
    call << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    return reply.arguments().value(0).toBool();
}

} // namespace

Q_DECLARE_METATYPE(QVector<QRect>)

class tst_WindowListKde : public QObject
{
    Q_OBJECT
private slots:
    void listIsKWinsTopMostFirst();
};

void tst_WindowListKde::listIsKWinsTopMostFirst()
{
    qRegisterMetaType<QVector<QRect>>();
    QVERIFY2(qEnvironmentVariable("XDG_CURRENT_DESKTOP") == "KDE", "runs in scripts/desktop-session --kde");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Whatever the desktop shows of its own (a panel, say) stays as it is.
    const QVector<QRect> before = readWindows();

    Peer maximised("maximised");
    Peer above("normal");
    Peer minimised("minimised");
    // Each read asks anew; the windows are there once two more are listed,
    // the smaller on top (the minimised one may show for a moment first).
    QVector<QRect> windows;
    const auto arrived = [&] {
        return windows.size() == before.size() + 2 && windows.first().width() < screen.width();
    };
    QDeadlineTimer deadline(20000);
    while ((windows = readWindows(), !arrived()) && !deadline.hasExpired())
        QTest::qWait(100);
    // The loaded script is gone once it has answered.
    QVERIFY(!scriptLoaded(QString("kestrelpix-windowlist-%1-1").arg(QCoreApplication::applicationPid())));

    QCOMPARE(windows.size(), before.size() + 2);
    // The smaller one on top, with its title bar: taller than its 400 x 300
    // inside; the maximised one below it, all of the screen where nothing of
    // the desktop's own takes room.
    const QRect top = windows.first();
    QVERIFY2(top.width() >= 400 && top.height() > 300 && screen.contains(top), qPrintable(QString("%1x%2").arg(top.width()).arg(top.height())));
    const QRect below = windows.at(1);
    QVERIFY(screen.contains(below));
    QVERIFY(below.width() > screen.width() - 100 && below.height() > screen.height() - 100);
    QCOMPARE(WindowFrames::windowAt(windows, top.center()), std::optional<QRect>(top));
}

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--peer") {
        QApplication app(argc, argv);
        PeerWindow window;
        window.resize(400, 300);
        const QByteArray how = argv[2];
        if (how == "maximised")
            window.showMaximized();
        else if (how == "minimised")
            window.showMinimized();
        else
            window.show();
        QTimer::singleShot(0, [] { QTextStream(stdout) << "shown" << Qt::endl; });
        return app.exec();
    }
    QApplication app(argc, argv);
    tst_WindowListKde test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlist_kde.moc"
