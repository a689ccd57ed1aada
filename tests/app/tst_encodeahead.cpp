// Encoding a capture's picture while the user looks at it: the bytes made
// ahead are those an encode at Return makes, only the last picture counts,
// and dropped pictures cost at most the encode under way. Through the shots'
// upload, against the stand-in site, the bytes made ahead are what is sent.
#include "app/encodeahead.h"
#include "app/pendingshots.h"
#include "settings/config.h"
#include "settings/passwordstore.h"
#include "support/desktop.h"
#include "support/screenshots.h"
#include "support/standinsite.h"
#include "upload/imageencoder.h"

#include <QCryptographicHash>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Format = SiteProtocol::ImageFormat;
Q_DECLARE_METATYPE(Format)

namespace {

QImage windows(const QSize &size, const QColor &background)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter p(&image);
    p.fillRect(QRect(QPoint(size.width() / 8, size.height() / 6), size / 2), QColor(250, 250, 248));
    p.setPen(Qt::black);
    for (int y = size.height() / 6 + 16; y < size.height() * 2 / 3; y += 16)
        p.drawText(size.width() / 8 + 6, y, QStringLiteral("row %1: the quick brown fox").arg(y));
    return image;
}

// Waits, by taking one more offer, until everything queued before it has run.
int encodesAfterTheQueueDrained(EncodeAhead &ahead)
{
    ahead.offer(QImage(4, 4, QImage::Format_RGB32), Format::Png);
    bool done = false;
    QObject context;
    if (!ahead.take(Format::Png, &context, [&](const QByteArray &) { done = true; }))
        return -1;
    if (!QTest::qWaitFor([&] { return done; }, 60000))
        return -1;
    return ahead.encodesRun();
}

QString sha256(const QByteArray &bytes)
{
    return QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class tst_EncodeAhead : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void bytesAreThoseOfAnEncodeAtReturn_data();
    void bytesAreThoseOfAnEncodeAtReturn();
    void onlyTheLastOfferInItsFormatIsTaken();
    void droppedPicturesCostAtMostTheEncodeUnderWay();
    void takenWhileEncodingAnswersWhenDone();
    void uploadSendsTheBytesMadeAhead_data();
    void uploadSendsTheBytesMadeAhead();
    void cancelledBeforeTheBytesAreMadeKeepsTheShot();

private:
    StandInSite site;
};

void tst_EncodeAhead::initTestCase()
{
    qRegisterMetaType<UploadFailure>();
    QVERIFY(site.start());
}

void tst_EncodeAhead::bytesAreThoseOfAnEncodeAtReturn_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<Format>("format");
    QImage small = windows(QSize(300, 200), QColor(40, 44, 52));
    small.setDotsPerMeterX(5906);
    small.setDotsPerMeterY(3937);
    small.setText("Software", "kestrelpix");
    QImage translucent = windows(QSize(120, 90), Qt::darkCyan).convertToFormat(QImage::Format_ARGB32);
    translucent.setPixel(3, 4, qRgba(10, 20, 30, 40));
    QTest::newRow("PNG, resolution and text") << small << Format::Png;
    QTest::newRow("PNG with alpha") << translucent << Format::Png;
    QTest::newRow("JPEG") << small << Format::Jpeg;
    // Large enough for the writer's two bands of rows.
    QTest::newRow("PNG, 4K text desktop") << Screenshots::render(Screenshots::Kind::TextDesktop, 3840, 2160)
                                         << Format::Png;
}

void tst_EncodeAhead::bytesAreThoseOfAnEncodeAtReturn()
{
    QFETCH(QImage, picture);
    QFETCH(Format, format);
    EncodeAhead ahead;
    ahead.offer(picture, format);
    QByteArray bytes;
    bool done = false;
    QVERIFY(ahead.take(format, this, [&](const QByteArray &b) {
        bytes = b;
        done = true;
    }));
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    QVERIFY(!bytes.isEmpty());
    const QByteArray atReturn = ImageEncoder::encodeNow(picture, SiteProtocol::encoderName(format));
    QCOMPARE(bytes.size(), atReturn.size());
    QVERIFY(bytes == atReturn);
}

void tst_EncodeAhead::onlyTheLastOfferInItsFormatIsTaken()
{
    const QImage first = windows(QSize(200, 120), Qt::darkBlue);
    const QImage second = windows(QSize(200, 120), Qt::darkRed);
    EncodeAhead ahead;
    QByteArray bytes;
    const auto keep = [&](const QByteArray &b) { bytes = b; };

    // Another format is not the picture's bytes: the offer stays for its own.
    ahead.offer(first, Format::Png);
    QVERIFY(!ahead.take(Format::Jpeg, this, keep));
    ahead.offer(second, Format::Png);
    QVERIFY(ahead.take(Format::Png, this, keep));
    QTRY_VERIFY(!bytes.isEmpty());
    QVERIFY(bytes == ImageEncoder::encodeNow(second, "PNG"));
    // Taken once.
    QVERIFY(!ahead.take(Format::Png, this, keep));

    // Dropped, nothing is left to take.
    ahead.offer(first, Format::Jpeg);
    ahead.discard();
    QVERIFY(!ahead.take(Format::Jpeg, this, keep));

    // A discard after the take leaves the taken bytes alone.
    bytes.clear();
    ahead.offer(first, Format::Jpeg);
    QVERIFY(ahead.take(Format::Jpeg, this, keep));
    ahead.discard();
    QTRY_VERIFY(!bytes.isEmpty());
    QVERIFY(bytes == ImageEncoder::encodeNow(first, "JPEG"));
}

// Offers replacing each other faster than a 4K screen encodes (a user moving
// the region in short pauses), then a cancel: one encode runs at a time and
// the offers dropped before their turn are never encoded.
void tst_EncodeAhead::droppedPicturesCostAtMostTheEncodeUnderWay()
{
    const QImage screen = Screenshots::render(Screenshots::Kind::Mix, 3840, 2160);
    EncodeAhead ahead;
    for (int i = 0; i < 5; ++i)
        ahead.offer(screen.copy(0, i, 3840, 2000), Format::Png);
    ahead.discard();
    // The first offer's encode (if it had started) and the drain's own.
    const int run = encodesAfterTheQueueDrained(ahead);
    QVERIFY(run >= 1);
    QVERIFY2(run <= 2, qPrintable(QString::number(run)));
}

void tst_EncodeAhead::takenWhileEncodingAnswersWhenDone()
{
    const QImage screen = Screenshots::render(Screenshots::Kind::Photograph, 3840, 2160);
    EncodeAhead ahead;
    ahead.offer(screen, Format::Png);
    QByteArray bytes;
    QVERIFY(ahead.take(Format::Png, this, [&](const QByteArray &b) { bytes = b; }));
    QTRY_VERIFY_WITH_TIMEOUT(!bytes.isEmpty(), 60000);
    QVERIFY(bytes == ImageEncoder::encodeNow(screen, "PNG"));

    // Whoever took it has gone before the encode ends: nobody is answered.
    bool answered = false;
    {
        QObject gone;
        ahead.offer(screen, Format::Png);
        QVERIFY(ahead.take(Format::Png, &gone, [&](const QByteArray &) { answered = true; }));
    }
    QVERIFY(encodesAfterTheQueueDrained(ahead) >= 2);
    QCoreApplication::processEvents();
    QVERIFY(!answered);
}

void tst_EncodeAhead::uploadSendsTheBytesMadeAhead_data()
{
    QTest::addColumn<int>("aheadFormat");
    QTest::addColumn<int>("uploadFormat");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("sentAhead"); // else the uploaded picture's own encode
    QTest::newRow("PNG made ahead") << 0 << 0 << false << true;
    QTest::newRow("JPEG made ahead") << 1 << 1 << false << true;
    QTest::newRow("the format changed since") << 0 << 1 << false << false;
    QTest::newRow("dropped") << 0 << 0 << true << false;
}

// The shots take the bytes made ahead as they are. To tell them from an
// encode of the uploaded picture, the picture offered ahead is another one
// (which a capture never does): the site gets the offered picture's bytes.
void tst_EncodeAhead::uploadSendsTheBytesMadeAhead()
{
    QFETCH(int, aheadFormat);
    QFETCH(int, uploadFormat);
    QFETCH(bool, dropped);
    QFETCH(bool, sentAhead);
    const QImage offered = windows(QSize(640, 400), QColor(30, 90, 60));
    const QImage uploaded = windows(QSize(640, 400), QColor(90, 30, 60));
    Desktop::ScratchHome home;
    QSettings settings(home.configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    savePassword(&settings, "s3cret");
    PendingShots shots(&settings, nullptr);
    QSignalSpy links(&shots, &PendingShots::uploaded);
    QSignalSpy failures(&shots, &PendingShots::failed);
    const int before = site.received("upload").size();

    Config::setFormat(&settings, aheadFormat);
    shots.encodeAhead(offered);
    if (dropped)
        shots.dropAhead();
    Config::setFormat(&settings, uploadFormat);
    shots.upload(QPixmap::fromImage(uploaded));
    QTRY_COMPARE_WITH_TIMEOUT(links.count() + failures.count(), 1, 30000);
    QCOMPARE(links.count(), 1);

    const QList<QJsonObject> uploads = site.received("upload").mid(before);
    QCOMPARE(uploads.size(), 1);
    const char *name = SiteProtocol::encoderName(SiteProtocol::imageFormat(uploadFormat));
    const QByteArray expected = ImageEncoder::encodeNow(sentAhead ? offered : uploaded, name);
    QCOMPARE(uploads[0].value("image_sha256").toString(), sha256(expected));
}

// Cancelled while its bytes were still being made ahead (the uploader not
// started yet): the end is told at once as a cancel, the shot kept, and
// nothing goes to the site when the encode ends.
void tst_EncodeAhead::cancelledBeforeTheBytesAreMadeKeepsTheShot()
{
    const QImage screen = Screenshots::render(Screenshots::Kind::TextDesktop, 3840, 2160);
    Desktop::ScratchHome home;
    QSettings settings(home.configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    savePassword(&settings, "s3cret");
    PendingShots shots(&settings, nullptr);
    QSignalSpy links(&shots, &PendingShots::uploaded);
    QSignalSpy failures(&shots, &PendingShots::failed);
    const int before = site.received().size();

    shots.encodeAhead(screen);
    shots.upload(QPixmap::fromImage(screen));
    shots.cancelAll();
    QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 30000);
    QCOMPARE(failures.at(0).at(0).value<UploadFailure>(), UploadFailure(UploadFailure::Cancelled));
    const QString kept = failures.at(0).at(2).toString();
    QVERIFY(!kept.isEmpty());
    QCOMPARE(QImage(kept).convertToFormat(QImage::Format_RGB32), screen);

    // The encode made ahead has ended (a drained queue) and started nothing.
    shots.encodeAhead(QImage(4, 4, QImage::Format_RGB32));
    bool drained = false;
    QVERIFY(shots.takePngAhead(this, [&](const QByteArray &) { drained = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(drained, 60000);
    QTest::qWait(100);
    QCOMPARE(links.count(), 0);
    QCOMPARE(site.received().size(), before);
}

QTEST_MAIN(tst_EncodeAhead)
#include "tst_encodeahead.moc"
