// The rules of a portal screenshot: the request path worked out before the
// call, the reading of the answer, what the permission store's entry means for
// the wait, and the primary screen's part of the picture.
#include "capture/portalscreenshot.h"

#include <QtTest>

// Checks the rules of a portal screenshot as plain function calls: values go in, and the answer is
// compared with one written out by hand. Each slot ending in _data fills a table, and Qt Test runs
// the slot of the same name once for every row, handing over the columns by name. Only the test of
// the waiting times has no table. Nothing is kept between rows, so they can be run singly or
// reordered. The pictures for the photograph test are built pixel by pixel by two helpers further
// down.
class tst_PortalScreenshot : public QObject
{
    Q_OBJECT
private slots:
    void requestPath_data();
    void requestPath();
    void readResponse_data();
    void readResponse();
    void readPermission_data();
    void readPermission();
    void onlyAnUnansweredQuestionWaitsLong();
    void desktopMayAsk_data();
    void desktopMayAsk();
    void savesInPicturesFolder_data();
    void savesInPicturesFolder();
    void screenPart_data();
    void screenPart();
    void screenPhotograph_data();
    void screenPhotograph();
    void onlyThisRequestsFileIsRemoved_data();
    void onlyThisRequestsFileIsRemoved();
};

// A table column keeps its value in a QVariant, which needs the type declared first. The macro
// specialises a template, so it has to stand outside every namespace and ahead of the first use in
// a column.
Q_DECLARE_METATYPE(PortalScreenshot::Permission)

namespace {
using Entry = QMap<QString, QStringList>;
}

Q_DECLARE_METATYPE(PortalScreenshot::FileFacts)

void tst_PortalScreenshot::onlyThisRequestsFileIsRemoved_data()
{
    using Facts = PortalScreenshot::FileFacts;
    // The times in the rows are offsets from this one. The test slot passes this number and the
    // user 1000 again as literals, so both places must change together.
    const qint64 asked = 1700000000000;
    const uint user = 1000;
    // The values go in by position: the second flag is the one the link row turns off, the fourth
    // value the one that changes for a replaced file, then come the owner and the time.
    const Facts fresh{true, true, 8, 77, user, asked + 300};
    QTest::addColumn<Facts>("before");
    QTest::addColumn<Facts>("after");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<bool>("removed");
    QTest::newRow("the request's picture") << fresh << fresh << true << true;
    // A time 1500 before the request is still accepted and one 60000 before it is not, so the
    // tolerance must lie between the two.
    QTest::newRow("within the file system's coarse times") << Facts{true, true, 8, 77, user, asked - 1500}
                                                            << Facts{true, true, 8, 77, user, asked - 1500} << true << true;
    // Both sets of facts are the good ones here; the failed decoding alone has to keep the file.
    QTest::newRow("not a picture") << fresh << fresh << false << false;
    QTest::newRow("older than the request") << Facts{true, true, 8, 77, user, asked - 60000}
                                            << Facts{true, true, 8, 77, user, asked - 60000} << true << false;
    QTest::newRow("someone else's") << Facts{true, true, 8, 77, 0, asked + 300} << Facts{true, true, 8, 77, 0, asked + 300}
                                    << true << false;
    QTest::newRow("a link") << Facts{true, false, 8, 77, user, asked + 300} << Facts{true, false, 8, 77, user, asked + 300}
                            << true << false;
    // Each set of facts would pass by itself, with the right owner and a time after the request.
    // Only comparing them shows the change, 77 to 78 and 300 to 400.
    QTest::newRow("replaced while read") << fresh << Facts{true, true, 8, 78, user, asked + 400} << true << false;
    // Empty braces set every fact to false or zero, which stands for a file that is no longer
    // there.
    QTest::newRow("gone") << fresh << Facts{} << true << false;
}

void tst_PortalScreenshot::onlyThisRequestsFileIsRemoved()
{
    QFETCH(PortalScreenshot::FileFacts, before);
    QFETCH(PortalScreenshot::FileFacts, after);
    QFETCH(bool, decoded);
    QFETCH(bool, removed);
    QCOMPARE(PortalScreenshot::mayRemove(before, after, decoded, 1000, 1700000000000), removed);
}

void tst_PortalScreenshot::requestPath_data()
{
    QTest::addColumn<QString>("uniqueName");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("path");

    const QString base = QStringLiteral("/org/freedesktop/portal/desktop/request/");
    // The colon is dropped and each dot becomes an underscore, so ":1.42" gives "1_42"; the token
    // follows unchanged as the last element.
    QTest::newRow("plain") << ":1.42" << "kestrelpix7" << base + "1_42/kestrelpix7";
    QTest::newRow("several dots") << ":1.2.300" << "t_1" << base + "1_2_300/t_1";
    // From here on an empty path is the answer for a name or token that cannot be used.
    QTest::newRow("not a unique name") << "org.example.App" << "t" << "";
    QTest::newRow("no name") << "" << "t" << "";
    QTest::newRow("only the colon") << ":" << "t" << "";
    // A slash would add one more element to the path, and a D-Bus path element may hold only
    // letters, digits and underscores.
    QTest::newRow("token with a slash") << ":1.5" << "a/b" << "";
    QTest::newRow("token with a dot") << ":1.5" << "a.b" << "";
    QTest::newRow("empty token") << ":1.5" << "" << "";
}

void tst_PortalScreenshot::requestPath()
{
    QFETCH(QString, uniqueName);
    QFETCH(QString, token);
    QFETCH(QString, path);
    QCOMPARE(PortalScreenshot::requestPath(uniqueName, token), path);
}

void tst_PortalScreenshot::readResponse_data()
{
    QTest::addColumn<uint>("response");
    QTest::addColumn<QVariantMap>("results");
    QTest::addColumn<QString>("localFile");
    QTest::addColumn<QString>("reason");

    const QString unreadable = QStringLiteral("The desktop's screenshot came without a readable file.");
    // Wraps a text as the results map of an answer, under the one key these rows use.
    auto uri = [](const char *text) { return QVariantMap{{"uri", QString::fromUtf8(text)}}; };
    QTest::newRow("taken") << 0u << uri("file:///run/user/1000/screenshot.png") << "/run/user/1000/screenshot.png" << "";
    QTest::newRow("encoded name") << 0u << uri("file:///tmp/Screenshot%20from%20today.png")
                                  << "/tmp/Screenshot from today.png" << "";
    // The file is named although the answer is a refusal: the code decides first, and the uri must
    // not be used.
    QTest::newRow("refused") << 1u << uri("file:///tmp/a.png") << "" << "The desktop refused the screenshot.";
    QTest::newRow("failed") << 2u << QVariantMap() << "" << "The desktop could not take the screenshot.";
    // Codes other than 0 and 1 share the message of code 2, so a new one still ends in a reason.
    QTest::newRow("unknown code") << 7u << QVariantMap() << "" << "The desktop could not take the screenshot.";
    QTest::newRow("no uri") << 0u << QVariantMap() << "" << unreadable;
    QTest::newRow("remote") << 0u << uri("https://example.org/a.png") << "" << unreadable;
    // The scheme is right, but a host in the uri means the file is not a local one.
    QTest::newRow("file on a host") << 0u << uri("file://server/share/a.png") << "" << unreadable;
    QTest::newRow("relative") << 0u << uri("a.png") << "" << unreadable;
    QTest::newRow("a folder") << 0u << uri("file:///tmp/") << "" << unreadable;
    QTest::newRow("with a query") << 0u << uri("file:///tmp/a.png?x=1") << "" << unreadable;
    // The value has the wrong type, a number where a text belongs, and must end in the same reason
    // as a missing uri.
    QTest::newRow("not a string") << 0u << QVariantMap{{"uri", 5}} << "" << unreadable;
}

void tst_PortalScreenshot::readResponse()
{
    QFETCH(uint, response);
    QFETCH(QVariantMap, results);
    QFETCH(QString, localFile);
    QFETCH(QString, reason);
    // In every row exactly one of the two fields is filled, the file or the reason, so both are
    // compared each time.
    const PortalScreenshot::Outcome outcome = PortalScreenshot::readResponse(response, results);
    QCOMPARE(outcome.localFile, localFile);
    QCOMPARE(outcome.reason, reason);
}

void tst_PortalScreenshot::readPermission_data()
{
    using PortalScreenshot::Permission;
    QTest::addColumn<bool>("found");
    QTest::addColumn<Entry>("permissions");
    QTest::addColumn<Permission>("permission");

    QTest::newRow("no entry") << false << Entry() << Permission::Unanswered;
    // The empty key holds the answer for this program. An entry with other keys only counts as no
    // answer yet.
    QTest::newRow("entry without this program") << true << Entry{{"org.example.Sandboxed", {"yes"}}}
                                                << Permission::Unanswered;
    QTest::newRow("allowed") << true << Entry{{"", {"yes"}}} << Permission::Allowed;
    QTest::newRow("refused") << true << Entry{{"", {"no"}}} << Permission::Refused;
    QTest::newRow("a sandboxed program's refusal is not ours") << true
        << Entry{{"org.example.Sandboxed", {"no"}}, {"", {"yes"}}} << Permission::Allowed;
    // The list has no first word to read, so this case must be caught before the word is looked
    // at.
    QTest::newRow("empty answer") << true << Entry{{"", {}}} << Permission::Unanswered;
    QTest::newRow("unknown word") << true << Entry{{"", {"ask"}}} << Permission::Unanswered;
    QTest::newRow("first word counts") << true << Entry{{"", {"no", "yes"}}} << Permission::Refused;
    // The entry's presence is the store's word, not the map's.
    QTest::newRow("not found, whatever came") << false << Entry{{"", {"yes"}}} << Permission::Unanswered;
}

void tst_PortalScreenshot::readPermission()
{
    QFETCH(bool, found);
    QFETCH(Entry, permissions);
    QFETCH(PortalScreenshot::Permission, permission);
    QCOMPARE(PortalScreenshot::readPermission(found, permissions), permission);
}

void tst_PortalScreenshot::onlyAnUnansweredQuestionWaitsLong()
{
    using PortalScreenshot::Permission;
    // Long enough to read a dialog and decide; the others answer at once.
    QVERIFY(PortalScreenshot::answerDeadlineMs(Permission::Unanswered) >= 60000);
    // These three share the short limit, including Unknowable, which no row of the permission
    // table yields.
    for (Permission settled : {Permission::Allowed, Permission::Refused, Permission::Unknowable})
        QCOMPARE(PortalScreenshot::answerDeadlineMs(settled), 5000);
    // The notice must fall due before even the shortest deadline, or a request could end before
    // anyone was told of the wait.
    QVERIFY(PortalScreenshot::waitNoticeMs < PortalScreenshot::answerDeadlineMs(Permission::Allowed));
}

void tst_PortalScreenshot::desktopMayAsk_data()
{
    QTest::addColumn<QString>("currentDesktop");
    QTest::addColumn<bool>("mayAsk");
    QTest::newRow("GNOME") << "GNOME" << true;
    // The value is a list separated by colons; one matching entry is enough, in upper or lower
    // case.
    QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << true;
    QTest::newRow("lower case") << "gnome" << true;
    QTest::newRow("sway") << "sway" << false;
    // Entries are compared whole. A search for the text inside the value would wrongly say yes
    // here.
    QTest::newRow("a name that only contains it") << "GNOME-Flashback-ish" << false;
    QTest::newRow("unset") << "" << false;
}

void tst_PortalScreenshot::desktopMayAsk()
{
    QFETCH(QString, currentDesktop);
    QFETCH(bool, mayAsk);
    QCOMPARE(PortalScreenshot::desktopMayAsk(currentDesktop), mayAsk);
}

// The value is read by the same rules as in the table above, but for another desktop: here KDE is
// the yes and GNOME a no.
void tst_PortalScreenshot::savesInPicturesFolder_data()
{
    QTest::addColumn<QString>("currentDesktop");
    QTest::addColumn<bool>("saves");
    QTest::newRow("KDE") << "KDE" << true;
    QTest::newRow("in a list") << "X-Generic:KDE" << true;
    QTest::newRow("lower case") << "kde" << true;
    QTest::newRow("GNOME") << "GNOME" << false;
    QTest::newRow("sway") << "sway" << false;
    QTest::newRow("a name that only contains it") << "KDE-ish" << false;
    QTest::newRow("unset") << "" << false;
}

void tst_PortalScreenshot::savesInPicturesFolder()
{
    QFETCH(QString, currentDesktop);
    QFETCH(bool, saves);
    QCOMPARE(PortalScreenshot::savesInPicturesFolder(currentDesktop), saves);
}

void tst_PortalScreenshot::screenPart_data()
{
    // The picture and the expected part are in the picture's pixels, the layout and the screen in
    // the desktop's logical units.
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("layout");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("part");

    QTest::newRow("one screen") << QSize(1920, 1080) << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080)
                                << QRect(0, 0, 1920, 1080);
    QTest::newRow("one screen at scale 2") << QSize(3840, 2160) << QRect(0, 0, 1920, 1080)
                                           << QRect(0, 0, 1920, 1080) << QRect(0, 0, 3840, 2160);
    QTest::newRow("right of another") << QSize(3200, 1080) << QRect(0, 0, 3200, 1080)
                                      << QRect(1280, 0, 1920, 1080) << QRect(1280, 0, 1920, 1080);
    // Positions count from the layout's corner, not from zero: 0 - (-1920) = 1920.
    QTest::newRow("layout not at the origin") << QSize(3840, 1080) << QRect(-1920, 0, 3840, 1080)
                                              << QRect(0, 0, 1920, 1080) << QRect(1920, 0, 1920, 1080);
    // The scale is 1500 / 1000 = 1.5, so the top moves from 600 to 900 and the size 800x600
    // becomes 1200x900.
    QTest::newRow("below, at scale 1.5") << QSize(1500, 1800) << QRect(0, 0, 1000, 1200)
                                         << QRect(0, 600, 800, 600) << QRect(0, 900, 1200, 900);
    QTest::newRow("screen outside the layout") << QSize(1920, 1080) << QRect(0, 0, 1920, 1080)
                                               << QRect(1920, 0, 1920, 1080) << QRect();
    // The width gives a scale of 1 and the height 1200 / 1080, about 1.11. With no single scale
    // there is no part to name.
    QTest::newRow("picture of another shape") << QSize(1920, 1200) << QRect(0, 0, 1920, 1080)
                                              << QRect(0, 0, 1920, 1080) << QRect();
    QTest::newRow("empty picture") << QSize(0, 0) << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080) << QRect();
}

namespace {

// A screen of `size` device pixels, each of its own colour.
QImage screenOf(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    // Red tells the screens apart, green the column and blue the row. The colours stay distinct up
    // to 16 pixels each way, so a shift by one pixel shows.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(seed, x * 16, y * 16));
    return image;
}

// The layout of a screen of 4x2 at scale 1 at (0, 0) beside one of 2x1 units
// at scale 2: as the compositor pictures it, at scale 2 throughout, the first
// screen magnified (each pixel a block of two by two).
QImage mixedLayoutPicture()
{
    // The layout is 6x2 units, at scale 2 a picture of 12x4: 8 columns for the first screen and 4
    // for the second.
    QImage picture(8 + 4, 4, QImage::Format_RGB32);
    // The second screen is only two rows high, so the corner below it belongs to no screen. A new
    // QImage is uninitialised, hence the fill.
    picture.fill(Qt::black);
    const QImage first = screenOf({4, 2}, 10);
    // Halving in whole numbers makes the blocks: columns 6 and 7 both read column 3.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            picture.setPixel(x, y, first.pixel(x / 2, y / 2));
    const QImage second = screenOf({4, 2}, 20);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            picture.setPixel(8 + x, y, second.pixel(x, y));
    return picture;
}

} // namespace

void tst_PortalScreenshot::screenPhotograph_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QRect>("layout");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QImage>("photograph");

    const QRect layout(0, 0, 6, 2);
    // The screen starts at unit 4, which is column 8 of the picture. Its 2x1 units are 4x2 pixels
    // there, already its true size at ratio 2, so nothing is resampled.
    QTest::newRow("the screen at the picture's scale") << mixedLayoutPicture() << layout << QRect(4, 0, 2, 1)
                                                       << qreal(2) << screenOf({4, 2}, 20);
    // The part is 8x4 pixels, but at ratio 1 the screen has only 4x2. The result must be its own
    // pixels exactly, with no blending of neighbours.
    QTest::newRow("a screen magnified for the picture") << mixedLayoutPicture() << layout << QRect(0, 0, 4, 2)
                                                        << qreal(1) << screenOf({4, 2}, 10);
    QTest::newRow("the whole picture") << screenOf({6, 4}, 30) << QRect(0, 0, 3, 2) << QRect(0, 0, 3, 2) << qreal(2)
                                       << screenOf({6, 4}, 30);
    // The layout ends with unit 5, so a screen starting at 6 lies outside it and a null image is
    // expected.
    QTest::newRow("a screen the picture cannot hold") << mixedLayoutPicture() << layout << QRect(6, 0, 2, 2)
                                                      << qreal(1) << QImage();
}

void tst_PortalScreenshot::screenPhotograph()
{
    QFETCH(QImage, picture);
    QFETCH(QRect, layout);
    QFETCH(QRect, screen);
    QFETCH(qreal, ratio);
    QFETCH(QImage, photograph);
    const QImage taken = PortalScreenshot::screenPhotograph(picture, layout, screen, ratio);
    QCOMPARE(taken.size(), photograph.size());
    // Images of different formats do not compare equal, so the result is brought to the format of
    // the expected one. A null image stays null and equals the null one of the last row.
    QVERIFY(taken.convertToFormat(QImage::Format_RGB32) == photograph);
}

void tst_PortalScreenshot::screenPart()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, layout);
    QFETCH(QRect, screen);
    QFETCH(QRect, part);
    QCOMPARE(PortalScreenshot::screenPart(picture, layout, screen), part);
}

// No application object is made. That is enough while the tests use only values and QImage; a
// QPixmap or a widget would need another main.
QTEST_APPLESS_MAIN(tst_PortalScreenshot)
#include "tst_portalscreenshot.moc"
