// The magnifier's placement and its pixels, checked against a fixture
// photograph in which every pixel has a colour of its own.
#include "capture/loupe.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QtTest>

namespace {

constexpr int kLabel = 16;
const QSize kScreen(1920, 1080);

QImage fixture(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 5 % 256, y * 7 % 256, (x + y) % 256));
    return image;
}

} // namespace

class tst_Loupe : public QObject
{
    Q_OBJECT
private slots:
    void placedBesideThePointer_data();
    void placedBesideThePointer();
    void showsThePixelsAroundEightfold_data();
    void showsThePixelsAroundEightfold();
};

void tst_Loupe::placedBesideThePointer_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<bool>("right");
    QTest::addColumn<bool>("below");
    QTest::newRow("middle") << QPoint(960, 540) << true << true;
    QTest::newRow("top left corner") << QPoint(0, 0) << true << true;
    QTest::newRow("near the right edge") << QPoint(1800, 300) << false << true;
    QTest::newRow("near the bottom") << QPoint(300, 1000) << true << false;
    QTest::newRow("bottom right corner") << QPoint(1919, 1079) << false << false;
    QTest::newRow("just room on the right") << QPoint(1920 - Loupe::Offset - Loupe::Edge - 2, 10) << true << true;
    QTest::newRow("a pixel short of it") << QPoint(1920 - Loupe::Offset - Loupe::Edge - 1, 10) << false << true;
}

// Beside the pointer on the side with room, inside the screen, never on it.
void tst_Loupe::placedBesideThePointer()
{
    QFETCH(QPoint, pointer);
    QFETCH(bool, right);
    QFETCH(bool, below);
    const QRect box = Loupe::place(pointer, kScreen, kLabel);
    QCOMPARE(box.size(), QSize(Loupe::Edge + 2, Loupe::Edge + 2 + kLabel));
    QVERIFY(QRect(QPoint(0, 0), kScreen).contains(box));
    QVERIFY(!box.contains(pointer));
    QCOMPARE(box.left() > pointer.x(), right);
    QCOMPARE(box.top() > pointer.y(), below);
    QCOMPARE(right ? box.left() - pointer.x() : pointer.x() - box.right(), right ? Loupe::Offset : Loupe::Offset + 1);
}

void tst_Loupe::showsThePixelsAroundEightfold_data()
{
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QRect>("piece"); // what of the photograph is handed in
    QTest::newRow("inside") << QPoint(20, 15) << QRect(0, 0, 40, 30);
    QTest::newRow("only the pixels around") << QPoint(20, 15) << QRect(13, 8, 15, 15);
    QTest::newRow("at the corner") << QPoint(0, 0) << QRect(0, 0, 40, 30);
    QTest::newRow("at the far corner") << QPoint(39, 29) << QRect(0, 0, 40, 30);
}

// Each photographed pixel is an 8x8 square; beyond the photograph the
// box's fill; the middle one framed; the coordinates below.
void tst_Loupe::showsThePixelsAroundEightfold()
{
    QFETCH(QPoint, pixel);
    QFETCH(QRect, piece);
    const QImage photograph = fixture(QSize(40, 30));
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Text, QColor(1, 2, 3));
    palette.setColor(QPalette::Active, QPalette::Base, QColor(250, 251, 252));
    const QRect box(10, 10, Loupe::Edge + 2, Loupe::Edge + 2 + kLabel);
    QImage canvas(200, 200, QImage::Format_RGB32);
    canvas.fill(Qt::magenta);
    {
        QPainter painter(&canvas);
        Loupe::paint(painter, box, photograph.copy(piece), piece.topLeft(), pixel, palette, QFont());
    }
    const QPoint origin = box.topLeft() + QPoint(1, 1);
    for (int row = 0; row < Loupe::Span; ++row) {
        for (int column = 0; column < Loupe::Span; ++column) {
            const QPoint source = pixel + QPoint(column - Loupe::Span / 2, row - Loupe::Span / 2);
            const QRgb expected = photograph.rect().contains(source) ? photograph.pixel(source) : qRgb(250, 251, 252);
            // The middle square's frame lies over its neighbours' edges:
            // their insides are compared, the middle's whole.
            const bool middle = row == Loupe::Span / 2 && column == Loupe::Span / 2;
            const QRect cell(origin + QPoint(column, row) * Loupe::Zoom, QSize(Loupe::Zoom, Loupe::Zoom));
            const QRect compared = middle ? cell : cell.adjusted(2, 2, -2, -2);
            for (int y = compared.top(); y <= compared.bottom(); ++y)
                for (int x = compared.left(); x <= compared.right(); ++x)
                    QVERIFY2(canvas.pixel(x, y) == expected,
                             qPrintable(QString("at %1,%2 for %3,%4").arg(x).arg(y).arg(source.x()).arg(source.y())));
        }
    }
    const QRect middle(origin + QPoint(Loupe::Span / 2, Loupe::Span / 2) * Loupe::Zoom, QSize(Loupe::Zoom, Loupe::Zoom));
    QCOMPARE(canvas.pixel(middle.topLeft() - QPoint(1, 1)), qRgb(1, 2, 3));
    QCOMPARE(canvas.pixel(middle.topLeft() - QPoint(2, 2)), qRgb(250, 251, 252));
    // The frame of the box, and nothing drawn outside it.
    QCOMPARE(canvas.pixel(box.topLeft()), qRgb(1, 2, 3));
    QCOMPARE(canvas.pixel(box.bottomRight()), qRgb(1, 2, 3));
    QCOMPARE(canvas.pixel(box.bottomRight() + QPoint(1, 1)), QColor(Qt::magenta).rgb());
    QCOMPARE(Loupe::coordinates(pixel), QString("%1, %2").arg(pixel.x()).arg(pixel.y()));
    // The coordinates line holds text: some pixel of the text's colour under the picture.
    bool text = false;
    for (int y = origin.y() + Loupe::Edge; y < box.bottom() && !text; ++y)
        for (int x = box.left() + 1; x < box.right() && !text; ++x)
            text = qRed(canvas.pixel(x, y)) < 128;
    QVERIFY(text);
}

QTEST_MAIN(tst_Loupe)
#include "tst_loupe.moc"
