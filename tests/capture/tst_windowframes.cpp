// The arithmetic behind the outlined window: frame extents, native to
// logical pixels, the window at a point, sway's IPC framing and its tree.
#include "capture/swayipc.h"
#include "capture/windowframes.h"

#include <QtTest>

using namespace WindowFrames;

Q_DECLARE_METATYPE(WindowFrames::Extents)
Q_DECLARE_METATYPE(QVector<WindowFrames::ScreenPlacement>)

class tst_WindowFrames : public QObject
{
    Q_OBJECT
private slots:
    void frameOfClient_data();
    void frameOfClient();
    void extentsFromHint_data();
    void extentsFromHint();
    void logicalFromNative_data();
    void logicalFromNative();
    void topMostWindowAtAPoint();
    void ipcMessageBytes();
    void ipcRepliesArriveInPieces();
    void ipcBrokenStreams_data();
    void ipcBrokenStreams();
    void treeGivesTheWindowsOnShowTopMostFirst();
    void treeThatIsNoTree_data();
    void treeThatIsNoTree();
};

void tst_WindowFrames::frameOfClient_data()
{
    QTest::addColumn<QRect>("client");
    QTest::addColumn<Extents>("frame");
    QTest::addColumn<Extents>("shadow");
    QTest::addColumn<QRect>("expected");

    const QRect client(100, 200, 300, 150);
    QTest::newRow("no hints") << client << Extents() << Extents() << client;
    // openbox's default theme: one-pixel border, a title bar above.
    QTest::newRow("title bar and border") << client << Extents{1, 1, 23, 1} << Extents()
                                          << QRect(99, 177, 302, 174);
    // A GTK window drawing its own decorations: the shadow is inside it.
    QTest::newRow("client-side shadow") << client << Extents() << Extents{26, 26, 23, 29}
                                        << QRect(126, 223, 248, 98);
    QTest::newRow("both") << client << Extents{0, 0, 20, 0} << Extents{10, 10, 10, 10}
                          << QRect(110, 190, 280, 150);
    QTest::newRow("negative extents are none") << client << Extents{-5, -5, -5, -5} << Extents{-3, 0, 0, 0}
                                               << client;
    // A shadow hint larger than the window is wrong; the window is all there is.
    QTest::newRow("shadow beyond the window") << client << Extents() << Extents{200, 200, 0, 0} << client;
}

void tst_WindowFrames::frameOfClient()
{
    QFETCH(QRect, client);
    QFETCH(Extents, frame);
    QFETCH(Extents, shadow);
    QFETCH(QRect, expected);
    QCOMPARE(frameOf(client, frame, shadow), expected);
}

void tst_WindowFrames::extentsFromHint_data()
{
    QTest::addColumn<QVector<quint32>>("values");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QVector<int>>("expected");
    QTest::newRow("left right top bottom") << QVector<quint32>{1, 2, 3, 4} << true << QVector<int>{1, 2, 3, 4};
    QTest::newRow("extra values ignored") << QVector<quint32>{5, 6, 7, 8, 9} << true << QVector<int>{5, 6, 7, 8};
    QTest::newRow("too few") << QVector<quint32>{1, 2, 3} << false << QVector<int>();
    QTest::newRow("absent") << QVector<quint32>() << false << QVector<int>();
    // A CARDINAL that would be negative as an int is no border anybody draws.
    QTest::newRow("huge") << QVector<quint32>{0xffffffffu, 3, 0x10000u, 4} << true << QVector<int>{0, 3, 0, 4};
}

void tst_WindowFrames::extentsFromHint()
{
    QFETCH(QVector<quint32>, values);
    QFETCH(bool, given);
    QFETCH(QVector<int>, expected);
    const std::optional<Extents> e = extentsFrom(values);
    QCOMPARE(e.has_value(), given);
    if (given)
        QCOMPARE((QVector<int>{e->left, e->right, e->top, e->bottom}), expected);
}

void tst_WindowFrames::logicalFromNative_data()
{
    QTest::addColumn<QVector<ScreenPlacement>>("screens");
    QTest::addColumn<QRect>("native");
    QTest::addColumn<QRect>("expected");

    const QVector<ScreenPlacement> one{{QRect(0, 0, 1920, 1080), 1}};
    QTest::newRow("unscaled") << one << QRect(10, 20, 30, 40) << QRect(10, 20, 30, 40);
    QTest::newRow("no screens") << QVector<ScreenPlacement>() << QRect(10, 20, 30, 40) << QRect(10, 20, 30, 40);

    const QVector<ScreenPlacement> scaled{{QRect(0, 0, 960, 540), 2}};
    QTest::newRow("scaled, even") << scaled << QRect(100, 200, 300, 400) << QRect(50, 100, 150, 200);
    // Native 3..8 touches logical 1 (its right half) to 4.
    QTest::newRow("scaled, odd edges take the pixels they touch") << scaled << QRect(3, 5, 6, 6)
                                                                   << QRect(QPoint(1, 2), QPoint(4, 5));

    // Two screens side by side, the right one scaled: its native origin is
    // its logical one, its size twice as large.
    const QVector<ScreenPlacement> two{{QRect(0, 0, 1000, 800), 1}, {QRect(1000, 0, 500, 400), 2}};
    QTest::newRow("on the scaled second screen") << two << QRect(1100, 100, 200, 100)
                                                 << QRect(1050, 50, 100, 50);
    QTest::newRow("on the first screen") << two << QRect(900, 100, 50, 50) << QRect(900, 100, 50, 50);
    // The centre decides: mostly on the second, measured there.
    QTest::newRow("across, centre on the second") << two << QRect(980, 0, 100, 20) << QRect(990, 0, 50, 10);
}

void tst_WindowFrames::logicalFromNative()
{
    QFETCH(QVector<ScreenPlacement>, screens);
    QFETCH(QRect, native);
    QFETCH(QRect, expected);
    QCOMPARE(logicalFrom(native, screens), expected);
}

void tst_WindowFrames::topMostWindowAtAPoint()
{
    // Top-most first: a small dialog over a large window over the desktop's panel.
    const QRect dialog(200, 200, 100, 50);
    const QRect window(100, 100, 400, 300);
    const QRect panel(0, 0, 1920, 30);
    const QVector<QRect> frames{dialog, window, panel};
    QCOMPARE(windowAt(frames, QPoint(250, 220)), std::optional<QRect>(dialog));
    QCOMPARE(windowAt(frames, dialog.bottomRight()), std::optional<QRect>(dialog));
    QCOMPARE(windowAt(frames, dialog.bottomRight() + QPoint(1, 1)), std::optional<QRect>(window));
    QCOMPARE(windowAt(frames, QPoint(10, 10)), std::optional<QRect>(panel));
    QCOMPARE(windowAt(frames, QPoint(10, 40)), std::nullopt);
    QCOMPARE(windowAt({}, QPoint(10, 40)), std::nullopt);
}

static QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// The integers are in the machine's own byte order; the tests run on
// little-endian machines (x86, arm64).
void tst_WindowFrames::ipcMessageBytes()
{
    QCOMPARE(SwayIpc::message(SwayIpc::GetTree),
             QByteArray("i3-ipc") + bytes({0, 0, 0, 0, 4, 0, 0, 0}));
    QCOMPARE(SwayIpc::message(0, "exit"), QByteArray("i3-ipc") + bytes({4, 0, 0, 0, 0, 0, 0, 0}) + "exit");
    QCOMPARE(SwayIpc::message(0x01020304, QByteArray(300, 'x')),
             QByteArray("i3-ipc") + bytes({0x2c, 0x01, 0, 0, 4, 3, 2, 1}) + QByteArray(300, 'x'));
}

void tst_WindowFrames::ipcRepliesArriveInPieces()
{
    const QByteArray first = SwayIpc::message(4, "[1]");
    const QByteArray second = SwayIpc::message(7, "{}");
    const QByteArray stream = first + second;
    QByteArray buffer;
    bool broken = true;
    // Byte by byte: nothing until the first is whole, then exactly it.
    for (int i = 0; i < first.size() - 1; ++i) {
        buffer.append(stream.at(i));
        QVERIFY(!SwayIpc::takeReply(buffer, &broken));
        QVERIFY(!broken);
    }
    buffer.append(stream.mid(first.size() - 1));
    std::optional<SwayIpc::Reply> reply = SwayIpc::takeReply(buffer, &broken);
    QVERIFY(reply);
    QCOMPARE(reply->type, 4u);
    QCOMPARE(reply->payload, QByteArray("[1]"));
    QCOMPARE(buffer, second);
    reply = SwayIpc::takeReply(buffer);
    QVERIFY(reply);
    QCOMPARE(reply->type, 7u);
    QCOMPARE(reply->payload, QByteArray("{}"));
    QVERIFY(buffer.isEmpty());
    QVERIFY(!SwayIpc::takeReply(buffer, &broken));
    QVERIFY(!broken);
}

void tst_WindowFrames::ipcBrokenStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("not the magic") << QByteArray("HTTP/1.1 200 OK\r\n");
    QTest::newRow("magic cut short by garbage") << QByteArray("i3-x");
    QTest::newRow("absurd length") << QByteArray("i3-ipc") + bytes({0, 0, 0, 0x7f, 4, 0, 0, 0});
}

void tst_WindowFrames::ipcBrokenStreams()
{
    QFETCH(QByteArray, stream);
    QByteArray buffer = stream;
    bool broken = false;
    QVERIFY(!SwayIpc::takeReply(buffer, &broken));
    QVERIFY(broken);
    QCOMPARE(buffer, stream);
}

// A tree as sway 1.7 gives it, cut to what matters: one output, its
// workspace with a tiled split (one view with a title bar, one with a pixel
// border only, one in a tabbed parent behind its sibling), two floating views,
// a second workspace not on show, a window of our own and a fullscreen one.
static QByteArray tree(bool withFullscreen)
{
    const QString view = QStringLiteral(
        R"({"type":"%1","pid":%2,"visible":%3,"fullscreen_mode":%4,)"
        R"("rect":{"x":%5,"y":%6,"width":%7,"height":%8},"deco_rect":{"x":0,"y":0,"width":%7,"height":%9},)"
        R"("nodes":[],"floating_nodes":[]})");
    const auto v = [&](const char *type, int pid, bool visible, int x, int y, int w, int h, int title,
                       int fullscreen = 0) {
        return view.arg(type).arg(pid).arg(visible ? "true" : "false").arg(fullscreen).arg(x).arg(y).arg(w).arg(h).arg(title);
    };
    const QString tabbed = QStringLiteral(R"({"type":"con","layout":"tabbed","rect":{"x":960,"y":540,"width":960,"height":540},"nodes":[%1,%2],"floating_nodes":[]})")
                               .arg(v("con", 12, true, 960, 566, 960, 514, 26), v("con", 13, false, 960, 566, 960, 514, 26));
    const QString split = QStringLiteral(R"({"type":"con","layout":"splitv","nodes":[%1,%2],"floating_nodes":[]})")
                              .arg(v("con", 11, true, 960, 0, 960, 540, 0), tabbed);
    const QString first = QStringLiteral(R"({"type":"workspace","layout":"splith","nodes":[%1,%2%3],"floating_nodes":[%4,%5]})")
                              .arg(v("con", 10, true, 0, 26, 960, 1054, 26), split,
                                   withFullscreen ? "," + v("con", 16, true, 0, 0, 1920, 1080, 0, 1) : QString(),
                                   v("floating_con", 14, true, 100, 126, 400, 300, 26),
                                   v("floating_con", 15, true, 300, 226, 400, 300, 26));
    const QString second = QStringLiteral(R"({"type":"workspace","layout":"splith","nodes":[%1],"floating_nodes":[%2]})")
                               .arg(v("con", 20, false, 0, 26, 1920, 1054, 26), v("floating_con", 4242, true, 50, 50, 10, 10, 0));
    const QString root = QStringLiteral(R"({"type":"root","nodes":[{"type":"output","layout":"output","nodes":[%1,%2],"floating_nodes":[]}],"floating_nodes":[]})")
                             .arg(first, second);
    return root.toUtf8();
}

void tst_WindowFrames::treeGivesTheWindowsOnShowTopMostFirst()
{
    const QVector<QRect> expected{
        QRect(300, 200, 400, 326), // the later floating view, above the earlier
        QRect(100, 100, 400, 326),
        QRect(0, 0, 960, 1080),    // title bar above its rectangle
        QRect(960, 0, 960, 540),   // pixel border: no title
        QRect(960, 566, 960, 514), // the tab's title is in its parent's bar
    };
    // 4242 is ours; 13 and 20 are not on show.
    QCOMPARE(SwayIpc::visibleWindows(tree(false), 4242), expected);
    const QVector<QRect> withFullscreen = SwayIpc::visibleWindows(tree(true), 4242);
    QCOMPARE(withFullscreen.first(), QRect(0, 0, 1920, 1080));
    QCOMPARE(withFullscreen.mid(1), expected);
}

void tst_WindowFrames::treeThatIsNoTree_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{\"type\":");
    QTest::newRow("an array") << QByteArray("[{\"type\":\"con\",\"pid\":1,\"visible\":true}]");
    QTest::newRow("a view without a rectangle") << QByteArray(R"({"type":"con","pid":1,"visible":true})");
    QTest::newRow("nodes that are no objects") << QByteArray(R"({"type":"root","nodes":[1,"x",null]})");
}

void tst_WindowFrames::treeThatIsNoTree()
{
    QFETCH(QByteArray, json);
    QVERIFY(SwayIpc::visibleWindows(json, 4242).isEmpty());
}

QTEST_APPLESS_MAIN(tst_WindowFrames)
#include "tst_windowframes.moc"
