// The tray's compiled-in icon: which picture a size gets, and that nothing
// is read before a size is asked for.
#include "app/bundledicon.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QtTest>

class tst_BundledIcon : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pictureForSize_data();
    void pictureForSize();
    void sizesAreTheFilesEdges();
    void readOnlyWhenAsked();
    void disabledLooksTheStylesWay();
    void paintCentresInTheRect();

private:
    // Each edge's picture in a colour of its own, with a corner pixel that
    // shows whether it was scaled.
    static QImage pictureOf(int edge);
    QString pattern() const { return folder.path() + "/%1.png"; }

    QTemporaryDir folder;
    const QVector<int> edges{16, 22, 48, 256};
};

QImage tst_BundledIcon::pictureOf(int edge)
{
    QImage picture(edge, edge, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor::fromHsv(edge % 360, 200, 200));
    picture.setPixelColor(0, 0, Qt::transparent);
    return picture;
}

void tst_BundledIcon::initTestCase()
{
    QVERIFY(folder.isValid());
    for (const int edge : edges)
        QVERIFY(pictureOf(edge).save(pattern().arg(edge)));
}

void tst_BundledIcon::pictureForSize_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<int>("fromEdge");
    QTest::addColumn<QSize>("given");
    QTest::newRow("exactly the smallest") << QSize(16, 16) << 16 << QSize(16, 16);
    QTest::newRow("exactly a middle one") << QSize(48, 48) << 48 << QSize(48, 48);
    QTest::newRow("between two: the larger, scaled down") << QSize(24, 24) << 48 << QSize(24, 24);
    QTest::newRow("below the smallest: scaled down") << QSize(8, 8) << 16 << QSize(8, 8);
    QTest::newRow("beyond the largest: never scaled up") << QSize(512, 512) << 256 << QSize(256, 256);
    QTest::newRow("not square: fits the shorter side") << QSize(22, 16) << 22 << QSize(16, 16);
}

void tst_BundledIcon::pictureForSize()
{
    QFETCH(QSize, asked);
    QFETCH(int, fromEdge);
    QFETCH(QSize, given);
    const QIcon icon = BundledIcon::fromFiles(pattern(), edges);
    QCOMPARE(icon.actualSize(asked), given);
    const QImage shown = icon.pixmap(asked).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(shown.size(), given);
    if (given == QSize(fromEdge, fromEdge)) {
        QCOMPARE(shown, pictureOf(fromEdge));
    } else {
        // Scaled: the picture's colour away from the corner it blurs.
        const QColor colour = pictureOf(fromEdge).pixelColor(fromEdge - 1, fromEdge - 1);
        QCOMPARE(shown.pixelColor(given.width() - 1, given.height() - 1), colour);
    }
}

void tst_BundledIcon::sizesAreTheFilesEdges()
{
    const QIcon icon = BundledIcon::fromFiles(pattern(), {256, 16, 48, 22});
    QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {22, 22}, {48, 48}, {256, 256}}));
    QVERIFY(!icon.isNull());
}

// The files may change or go between the icon's making and its use: it
// reads what is there then, and a missing file gives an empty picture.
void tst_BundledIcon::readOnlyWhenAsked()
{
    QTemporaryDir later;
    QVERIFY(later.isValid());
    const QString laterPattern = later.path() + "/%1.png";
    const QIcon icon = BundledIcon::fromFiles(laterPattern, {16, 32});
    QVERIFY(icon.pixmap(QSize(16, 16)).isNull());
    QVERIFY(pictureOf(16).save(laterPattern.arg(16)));
    QCOMPARE(icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), pictureOf(16));
    QVERIFY(icon.pixmap(QSize(32, 32)).isNull());
}

void tst_BundledIcon::disabledLooksTheStylesWay()
{
    const QIcon icon = BundledIcon::fromFiles(pattern(), edges);
    const QPixmap normal = icon.pixmap(QSize(22, 22));
    QStyleOption option;
    option.palette = QApplication::palette();
    const QImage expected = QApplication::style()->generatedIconPixmap(QIcon::Disabled, normal, &option).toImage();
    const QImage disabled = icon.pixmap(QSize(22, 22), QIcon::Disabled).toImage();
    QCOMPARE(disabled, expected);
    QVERIFY(disabled != normal.toImage());
}

void tst_BundledIcon::paintCentresInTheRect()
{
    const QIcon icon = BundledIcon::fromFiles(pattern(), edges);
    QImage canvas(40, 30, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // The rect is wider than tall: a 16-pixel picture in its middle.
    icon.paint(&painter, QRect(4, 4, 32, 16));
    painter.end();
    const QImage expected = pictureOf(16);
    QImage drawn = canvas.copy(12, 4, 16, 16);
    QCOMPARE(drawn.pixelColor(15, 15), expected.pixelColor(15, 15));
    QCOMPARE(drawn.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(canvas.pixelColor(11, 10), QColor(Qt::white));
    QCOMPARE(canvas.pixelColor(28, 10), QColor(Qt::white));
}

QTEST_MAIN(tst_BundledIcon)
#include "tst_bundledicon.moc"
