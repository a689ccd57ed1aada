#include "settings/passwordstore.h"
#include "support/desktop.h"
#include "support/messagelog.h"
#include "support/screenpicture.h"
#include "support/standinsite.h"
#include "upload/fileuploader.h"
#include "upload/siteexchange.h"
#include "upload/imageencoder.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <chrono>

#include <memory>

namespace {

using SiteProtocol::Failure;

// Something like a desktop: flat panels, gradients, a little text.
QPixmap screenLike(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    QPainter p(&image);
    p.fillRect(0, 0, w, 24, QColor(230, 230, 230));
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::darkCyan);
    p.fillRect(w / 8, h / 6, w / 2, h / 2, gradient);
    p.setPen(Qt::white);
    // A picture 200 pixels high gets nine lines of text, at y = 40, 58 and so on to 184; one 100
    // pixels high gets four, the last at 94.
    for (int y = 40; y < h; y += 18)
        p.drawText(8, y, QStringLiteral("line %1 of a terminal: make test && git commit").arg(y));
    p.end();
    return QPixmap::fromImage(image);
}

// The bytes the uploader sends: its encoder's, run here on the GUI thread.
QByteArray encoded(const QPixmap &pixmap, const char *format)
{
    // Tests compare the size and hash of this second encoding with what the site received, so the
    // encoder has to give the same bytes whenever pixels and format are the same.
    return ImageEncoder::encodeNow(pixmap.toImage(), format);
}

QImage noise(int w, int h)
{
    return ScreenPicture::noise(QSize(w, h));
}

// The image takes the way through a QPixmap here because the uploader is given one too: whatever
// the conversion does to pixels or text entries is then part of the measured size.
qint64 pngSize(const QImage &image)
{
    return encoded(QPixmap::fromImage(image), "PNG").size();
}

// An image whose PNG encoding is exactly `target` bytes. Noise does not
// compress, so rows bring it close from below; text chunks shorter than 40
// characters, which the PNG writer stores uncompressed and the pixmap keeps, make up the rest one
// byte at a time.
QPixmap pixmapOfPngSize(qint64 target)
{
    // A row of RGB noise takes 3 bytes a pixel and one filter byte, 1501 in all, so a target of
    // 1048576 bytes gives a first guess of 698 rows. The loop then takes rows off until at least
    // 64 bytes are left for the text chunks.
    const int width = 500;
    int height = int(target / (3 * width + 1));
    QImage image = noise(width, height);
    while (height > 1 && pngSize(image) > target - 64)
        image = noise(width, --height);
    // Each round adds a chunk with one letter and measures what is still missing. Below 39 bytes,
    // lengthening that text closes the gap: with 9 missing it becomes 10 letters long. Otherwise
    // the chunk is filled and another follows. With 50 missing the text gets 26 letters, which
    // uses 25 bytes and leaves 25; the next chunk with its one letter costs 16 of them, and the
    // last 9 are filled as above.
    for (int key = 0; key < 100; ++key) {
        const QString name = QStringLiteral("p%1").arg(key);
        image.setText(name, QStringLiteral("x"));
        const qint64 missing = target - pngSize(image);
        // The one-letter chunk alone has overshot the target, and a longer text could only add to
        // it. The null pixmap tells the caller that no image was found; sizeLimit() checks for it.
        if (missing < 0)
            return QPixmap();
        if (missing < 39) {
            // One letter is already counted in the measured size, so the text needs `missing`
            // letters more than that one. The size is measured once again, so that a pixmap is
            // returned only when it hits the target exactly.
            image.setText(name, QString(int(missing) + 1, QLatin1Char('x')));
            return pngSize(image) == target ? QPixmap::fromImage(image) : QPixmap();
        }
        // Leave enough for the next chunk's own overhead.
        image.setText(name, QString(int(qMin<qint64>(39, missing - 24)), QLatin1Char('x')));
    }
    return QPixmap();
}

// One uploader wired as the main window wires it. The notification daemon's
// log proves that the uploader itself shows nothing.
struct Rig
{
    explicit Rig(const QString &server, const QString &password = QStringLiteral("s3cret pass&word"))
    {
        // The server key is left out when the argument is a null string, which is how the row "no
        // server set" gets settings without an address. A blank string is stored like any other
        // value, for the row "blank server".
        settings.reset(new QSettings(home.configPath(), QSettings::IniFormat));
        if (!server.isNull())
            settings->setValue("server", server);
        settings->setValue("login", "alice");
        savePassword(settings.get(), password);
        uploader.reset(new FileUploader(nullptr));
        uploader->settings = settings.get();
        // The spies are attached before a test can start an upload, so a signal sent from within
        // startUpload() itself is counted as well.
        uploaded.reset(new QSignalSpy(uploader.get(), SIGNAL(FileUploaded(QString))));
        failures.reset(new QSignalSpy(uploader.get(), &FileUploader::failed));
        finished.reset(new QSignalSpy(uploader.get(), SIGNAL(finished())));
        // Notifications of earlier tests may still be in the daemon's log. Their number is kept
        // here and newNotices() looks only past it.
        notices = Desktop::notifications().size();
    }

    // The one failure reported, or None.
    UploadFailure failure() const
    {
        // No signal reads as a default UploadFailure, which is what the rows with Failure::None
        // compare with. Only the first report is read, so a test that must rule out a second one
        // has to look at the count of `failures` or `finished` too.
        return failures->isEmpty() ? UploadFailure() : failures->at(0).at(0).value<UploadFailure>();
    }
    QString failureDetail() const { return failures->isEmpty() ? QString() : failures->at(0).at(1).toString(); }
    // The spy keeps its entries, so a second wait on the same Rig returns at once unless
    // finished->clear() came in between, as in aDroppedUploadIsSentOnce().
    bool waitForEnd(int timeoutMs = 15000) { return QTest::qWaitFor([this] { return !finished->isEmpty(); }, timeoutMs); }

    // True once every reply has been handled and released.
    bool waitUntilIdle(int timeoutMs = 15000)
    {
        // Exchanges are found as children of the uploader. After the last one has gone, another 50
        // ms of event loop give a follow-up, such as the upload after a login, the chance to
        // appear before the final look. The result is false when the time ran out with an exchange
        // still there.
        QElapsedTimer timer;
        timer.start();
        while (!uploader->findChildren<SiteExchange *>().isEmpty() && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        QTest::qWait(50);
        return uploader->findChildren<SiteExchange *>().isEmpty();
    }

    // Tests that expect no notification can only wait a limited time for one; both callers allow
    // 300 ms, so that a passing row does not cost the full ten seconds.
    QList<Desktop::Notification> newNotices(int timeoutMs = 10000)
    {
        return Desktop::waitForNotifications(notices, timeoutMs).mid(notices);
    }

    // The order of these members matters because C++ destroys them in reverse: the spies go first,
    // then the uploader, then the settings it was pointed at, and last the scratch home that holds
    // the settings file.
    Desktop::ScratchHome home;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<FileUploader> uploader;
    std::unique_ptr<QSignalSpy> uploaded;
    std::unique_ptr<QSignalSpy> failures;
    std::unique_ptr<QSignalSpy> finished;
    int notices = 0;
};

} // namespace

class tst_FileUploader : public QObject
{
    Q_OBJECT
private slots:
    // QtTest finds these slots by name. A slot ending in _data fills the table for the function
    // without that ending, init() and cleanup() run around every row, and initTestCase() runs once
    // before all of them. A test that is not declared here does not run.
    void initTestCase();
    void init();
    void cleanup();

    void wholeFlowDeliversTheImage_data();
    void wholeFlowDeliversTheImage();
    void loginBodyReachesTheSite_data();
    void loginBodyReachesTheSite();
    void redirectRewritesServer_data();
    void redirectRewritesServer();
    void loginOutcomes_data();
    void loginOutcomes();
    void loginDeadline_data();
    void loginDeadline();
    void untrustedCertificate();
    void httpsToHttpRedirectIsNotFollowed();
    void httpServerFromHttpsLoginIsRefused();
    void serverFromTheLoginAnswer_data();
    void serverFromTheLoginAnswer();
    void redirectThatFailsIsNotStored_data();
    void redirectThatFailsIsNotStored();
    void proxyAskingForCredentials();
    void uploadReplies_data();
    void uploadReplies();
    void progressFollowsWhatTheSiteHasRead();
    void goneUploaderLeavesNoExchangeBehind();
    void aDroppedUploadIsSentOnce_data();
    void aDroppedUploadIsSentOnce();
    void uploadDeadline();
    void sizeLimit_data();
    void sizeLimit();
    void formatChangedDuringLogin_data();
    void formatChangedDuringLogin();
    void secondUploadReusesSessionAndBoundary();
    void eventLoopRunsWhileTheImageIsEncoded_data();
    void eventLoopRunsWhileTheImageIsEncoded();
    void progressGoesThroughTheStages();
    void cancelStopsTheUploadAtOnce_data();
    void cancelStopsTheUploadAtOnce();

private:
    // Started once and shared by all tests, so a mode set by one test stays until init() or
    // another test changes it. The tests about https start a second site of their own.
    StandInSite site;
    // The shot for tests to which its content does not matter. It is not changed after
    // initTestCase(), so its encoding can be computed again at any time and compared with what the
    // site received.
    QPixmap picture;
};

void tst_FileUploader::initTestCase()
{
    // When a check fails in initTestCase(), QtTest runs none of the test functions. So no test
    // starts without a credential store or with the site down.
    QVERIFY2(Desktop::hasCredentialStore(), "run inside scripts/desktop-session");
    QVERIFY(site.start());
    picture = screenLike(320, 200);
}

void tst_FileUploader::init()
{
    // Takes away the password that the Rig of an earlier test saved, so a login cannot succeed or
    // fail on a leftover.
    Desktop::clearStoredPassword();
    // Setting server_value and link_value back to null keeps an address planted by one row out of
    // the next. A key that is not in this list, such as rate_mbit, keeps its value until a test
    // sets it again.
    QVERIFY(site.configure({{"login", "ok"}, {"upload", "ok"}, {"max_mb", 0}, {"max_text", QJsonValue()},
                            {"server_suffix", "/up"}, {"server_value", QJsonValue()}, {"link_value", QJsonValue()}, {"drip_seconds", 1.0}}));
}

void tst_FileUploader::cleanup()
{
    // The proxy is set for the whole application by proxyAskingForCredentials(). Taking it back
    // here rather than at the end of that test works even when one of its checks fails and returns
    // early.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void tst_FileUploader::wholeFlowDeliversTheImage_data()
{
    // The number is what the settings hold under "format": 0 for PNG and 1 for JPEG.
    // formatChangedDuringLogin_data() has 2, which also gives JPEG.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("extension");
    QTest::newRow("png") << 0 << "png";
    QTest::newRow("jpeg") << 1 << "jpg";
}

void tst_FileUploader::wholeFlowDeliversTheImage()
{
    QFETCH(int, format);
    QFETCH(QString, extension);
    const int loginsBefore = site.received("login").size();
    const int uploadsBefore = site.received("upload").size();
    Rig rig(site.loginUrl());
    rig.settings->setValue("format", format);

    MessageLog messages;
    rig.uploader->startUpload(picture);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
    QVERIFY(rig.waitUntilIdle());
    messages.stop();

    // mid() drops the records of earlier tests. With 4 logins before the upload and 5 after it,
    // one entry remains, and the size check below holds.
    const QList<QJsonObject> logins = site.received("login").mid(loginsBefore);
    const QList<QJsonObject> uploads = site.received("upload").mid(uploadsBefore);
    QCOMPARE(logins.size(), 1);
    QCOMPARE(uploads.size(), 1);
    const QJsonObject login = logins[0];
    const QJsonObject upload = uploads[0];
    // The site checks each request itself and lists what it finds wrong, so an empty array means
    // that the form, its fields and its headers passed the site's own checks.
    QCOMPARE(login.value("problems").toArray(), QJsonArray());
    QCOMPARE(upload.value("problems").toArray(), QJsonArray());
    QCOMPARE(upload.value("sess_id").toString(), login.value("issued_session").toString());
    QCOMPARE(upload.value("path").toString(), QString("/up/upload_flash.cgi"));
    QVERIFY(upload.value("filename").toString().endsWith("." + extension));
    // Compares the length the header announced with the number of bytes that arrived, so a body
    // that was cut short or ran over would show.
    QCOMPARE(upload.value("content_length").toString().toInt(), upload.value("body_length").toInt());

    // Encoding once sends exactly what encoding again would have sent.
    const QByteArray expected = encoded(picture, format == 0 ? "PNG" : "JPEG");
    QCOMPARE(upload.value("image_sha256").toString(),
             QString(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));

    // The link really opens the image.
    const QString link = rig.uploaded->at(0).at(0).toString();
    QCOMPARE(link, upload.value("link").toString());
    const auto fetched = site.get(link);
    QCOMPARE(fetched.first, 200);
    const QImage stored = QImage::fromData(fetched.second);
    QCOMPARE(stored.size(), picture.size());
    // JPEG loses detail, so only the PNG row can compare pixels; for JPEG the hash above has to
    // do. Both sides are brought to RGB32 because a decoder may choose another format for the same
    // colours.
    if (format == 0)
        QCOMPARE(stored.convertToFormat(QImage::Format_RGB32), picture.toImage().convertToFormat(QImage::Format_RGB32));

    // No exchange with the site is left behind.
    QTRY_COMPARE(rig.uploader->findChildren<SiteExchange *>().size(), 0);

    // An empty session id would count as contained in every line and fail the loop below for the
    // wrong reason, so it is ruled out first.
    const QString session = login.value("issued_session").toString();
    QVERIFY(!session.isEmpty());
    // Finding exactly one line of each kind also proves that the log was being caught. Without
    // that, the search for secrets could pass over an empty list.
    QVERIFY(messages.lines.filter("sereverURL: ").size() == 1);
    QVERIFY(messages.lines.filter("image size: ").size() == 1);
    for (const QString &line : qAsConst(messages.lines)) {
        QVERIFY2(!line.contains("s3cret"), qPrintable(line));
        QVERIFY2(!line.contains("s3cret%20pass"), qPrintable(line));
        QVERIFY2(!line.contains(session), qPrintable(line));
    }
}

void tst_FileUploader::loginBodyReachesTheSite_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("siteLogin");
    QTest::addColumn<QString>("sitePassword");
    QTest::newRow("empty values") << QString() << QString() << QString() << QString();
    QTest::newRow("form characters") << "a b" << "p&w=1+2%3 x" << "a b" << "p&w=1+2%3 x";
    QTest::newRow("latin-1") << QString::fromUtf8("J\xc3\xb6rg") << QString::fromUtf8("caf\xc3\xa9")
                             << QString::fromUtf8("J\xc3\xb6rg") << QString::fromUtf8("caf\xc3\xa9");
    // A character that Latin-1 cannot hold reaches the site as one question mark. The password has
    // one such character followed by a space and a 1, so the site must read "? 1".
    QTest::newRow("beyond latin-1") << QString::fromUtf8("\xd0\xaf") << QString::fromUtf8("\xe2\x82\xac 1")
                                    << "?" << "? 1";
}

void tst_FileUploader::loginBodyReachesTheSite()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, siteLogin);
    QFETCH(QString, sitePassword);
    const int before = site.received("login").size();
    Rig rig(site.loginUrl(), password);
    rig.settings->setValue("login", login);
    // A refusal is enough for this test: the site has read and recorded the login's body by then,
    // and no upload follows that would have to be waited for.
    QVERIFY(site.setLoginMode("refuse"));
    rig.uploader->startUpload(picture);
    QVERIFY(site.waitForRequests("login", before + 1));
    // The count taken before is also the index of the first new record: with 3 logins recorded
    // earlier, at indexes 0 to 2, the new one is at 3.
    const QJsonObject entry = site.received("login").at(before);
    QCOMPARE(entry.value("problems").toArray(), QJsonArray());
    QCOMPARE(entry.value("login").toString(), siteLogin);
    QCOMPARE(entry.value("password").toString(), sitePassword);
    QVERIFY(rig.waitUntilIdle());
}

void tst_FileUploader::redirectRewritesServer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("path");
    QTest::newRow("absolute") << "redirect-absolute" << "/moved/login";
    QTest::newRow("relative") << "redirect-relative" << "/elsewhere/login";
}

void tst_FileUploader::redirectRewritesServer()
{
    QFETCH(QString, mode);
    QFETCH(QString, path);
    QVERIFY(site.setLoginMode(mode));
    const int before = site.received("login").size();
    Rig rig(site.loginUrl());
    rig.uploader->startUpload(picture);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
    QVERIFY(rig.waitUntilIdle());

    const QList<QJsonObject> logins = site.received("login").mid(before);
    // Two logins are expected: one at the configured address, answered with the redirect, and one
    // at its target. The second must be complete again, so the site's list of problems is checked
    // for it as well.
    QCOMPARE(logins.size(), 2);
    QCOMPARE(logins[1].value("path").toString(), path);
    QCOMPARE(logins[1].value("problems").toArray(), QJsonArray());
    QCOMPARE(rig.settings->value("server").toString(), site.url() + path);
    rig.settings->sync();
    QSettings file(rig.home.configPath(), QSettings::IniFormat);
    QCOMPARE(file.value("server").toString(), site.url() + path);
    QTRY_COMPARE(rig.uploader->findChildren<SiteExchange *>().size(), 0);
}

void tst_FileUploader::loginOutcomes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("server"); // "site": the stand-in's login address
    QTest::addColumn<int>("logins"); // -1: at least one (the HTTP client resends once on a dropped connection)
    QTest::addColumn<int>("uploads");
    QTest::addColumn<UploadFailure>("failure");
    const QString siteUrl = "site";
    QTest::newRow("refused") << "refuse" << siteUrl << 1 << 0 << UploadFailure(Failure::Refused);
    QTest::newRow("Error after ServerURL") << "error-after-server" << siteUrl << 1 << 0 << UploadFailure(Failure::Refused);
    QTest::newRow("Error cut short") << "error-truncated" << siteUrl << 1 << 0 << UploadFailure(Failure::Refused);
    // An Error element with nothing in it does not count as a refusal: the login goes on and the
    // image is uploaded.
    QTest::newRow("empty Error") << "empty-error" << siteUrl << 1 << 1 << UploadFailure(Failure::None);
    QTest::newRow("no ServerURL") << "no-server" << siteUrl << 1 << 0 << UploadFailure(Failure::NoServer);
    QTest::newRow("not xml") << "not-xml" << siteUrl << 1 << 0 << UploadFailure(Failure::NoServer);
    QTest::newRow("http 500") << "http-500" << siteUrl << 1 << 0 << UploadFailure(Failure::ServerError);
    // Status 500 alone does not end a login. When the body is a readable answer it is used and the
    // upload follows; in the row above, with the status alone, the result is ServerError.
    QTest::newRow("http 500 with a readable answer") << "http-500-xml" << siteUrl << 1 << 1 << UploadFailure(Failure::None);
    QTest::newRow("closed connection") << "close" << siteUrl << -1 << 0 << UploadFailure(Failure::Unreachable);
    // Six logins are the first one and five redirects that were followed. The sixth answer
    // redirects once more, and the uploader gives up.
    QTest::newRow("endless redirects") << "redirect-endless" << siteUrl << 6 << 0 << UploadFailure(Failure::TooManyRedirects);
    QTest::newRow("no server set") << "ok" << QString() << 0 << 0 << UploadFailure(UploadFailure::NoAddress);
    QTest::newRow("blank server") << "ok" << "  " << 0 << 0 << UploadFailure(UploadFailure::NoAddress);
    // The address is judged before anything is sent, so a scheme other than http or https ends the
    // upload with no login at all, just like a missing address.
    QTest::newRow("not a web address") << "ok" << "ftp://127.0.0.1/login" << 0 << 0 << UploadFailure(UploadFailure::BadAddress);
    QTest::newRow("nobody listening") << "ok" << "http://127.0.0.1:1/login" << 0 << 0 << UploadFailure(Failure::Unreachable);
    // The name ending .invalid is reserved so that it never resolves, which keeps this row
    // independent of the network the tests run in.
    QTest::newRow("unknown host") << "ok" << "http://nowhere.invalid/login" << 0 << 0 << UploadFailure(Failure::Unreachable);
    QTest::newRow("oversized answer") << "oversized" << siteUrl << 1 << 0 << UploadFailure(Failure::ReplyTooLarge);
    QTest::newRow("oversized length") << "oversized-declared" << siteUrl << 1 << 0 << UploadFailure(Failure::ReplyTooLarge);
    // Bounded before the answer's headers are over, and in its framing.
    QTest::newRow("header line without end") << "endless-header-line" << siteUrl << 1 << 0
                                             << UploadFailure(Failure::ReplyTooLarge);
    QTest::newRow("header lines without end") << "endless-headers" << siteUrl << 1 << 0
                                              << UploadFailure(Failure::ReplyTooLarge);
    QTest::newRow("one-byte chunks without end") << "endless-chunks" << siteUrl << 1 << 0
                                                 << UploadFailure(Failure::ReplyTooLarge);
}

void tst_FileUploader::loginOutcomes()
{
    QFETCH(QString, mode);
    QFETCH(QString, server);
    QFETCH(int, logins);
    QFETCH(int, uploads);
    QFETCH(UploadFailure, failure);
    QVERIFY(site.setLoginMode(mode));
    const int loginsBefore = site.received("login").size();
    const int uploadsBefore = site.received("upload").size();
    Rig rig(server == "site" ? site.loginUrl() : server);
    rig.uploader->startUpload(picture);

    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.failure(), failure);
    QCOMPARE(rig.uploaded->count(), uploads);
    QVERIFY(rig.waitUntilIdle());
    if (logins < 0)
        QVERIFY(site.received("login").size() > loginsBefore);
    else
        QCOMPARE(site.received("login").size() - loginsBefore, logins);
    QCOMPARE(site.received("upload").size() - uploadsBefore, uploads);
    // The end is signalled exactly once, whether the image was delivered or the upload failed, so
    // an owner can wait for finished() alone.
    QCOMPARE(rig.finished->count(), 1);
    QTRY_COMPARE(rig.uploader->findChildren<SiteExchange *>().size(), 0);
    // The uploader tells; it shows nothing.
    QCOMPARE(rig.newNotices(300).size(), 0);
    // What comes with the failure depends on its kind: for a missing or unusable address it is the
    // path of the settings file, written the way the system writes paths, and for a server error
    // it is the status as text.
    if (failure == UploadFailure::NoAddress || failure == UploadFailure::BadAddress)
        QCOMPARE(rig.failureDetail(), QDir::toNativeSeparators(rig.home.configPath()));
    if (failure == Failure::ServerError)
        QCOMPARE(rig.failureDetail(), QString("500"));
}

void tst_FileUploader::loginDeadline_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("silent") << "hang";
    QTest::newRow("one byte a second") << "drip";
    QTest::newRow("headers one byte a second") << "trickle-headers";
}

// A total deadline, not only an idle one: a site that drips its answer is
// never idle. The deadline is shortened here; the program's own is 30 s.
void tst_FileUploader::loginDeadline()
{
    QFETCH(QString, mode);
    QVERIFY(site.setLoginMode(mode));
    Rig rig(site.loginUrl());
    rig.uploader->loginDeadlineMs = 2500;
    QElapsedTimer timer;
    timer.start();
    rig.uploader->startUpload(picture);
    // This wait is shorter than the program's own deadline of 30 s, so the test passes only if the
    // shortened one takes effect. The lower bound below rules out the opposite case, an error that
    // ended the upload early.
    QVERIFY(rig.waitForEnd(20000));
    QVERIFY2(timer.elapsed() >= 2500, "ended before the deadline");
    QCOMPARE(rig.failure(), UploadFailure(Failure::TimedOut));
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.uploaded->count(), 0);
}

void tst_FileUploader::untrustedCertificate()
{
    StandInSite secure;
    QVERIFY(secure.start({}, true));
    Rig rig(secure.loginUrl());
    rig.uploader->startUpload(picture);
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.failure(), UploadFailure(Failure::UntrustedCertificate));
    QVERIFY(rig.waitUntilIdle());
    // The certificate is refused during the TLS handshake, before any HTTP request goes out, so
    // the site must not have seen the name or the password.
    QCOMPARE(secure.received("login").size(), 0);
}

// Runs `test` with the certificate of `secure` trusted, as a user's system would.
template<typename Test>
void trusting(const StandInSite &secure, Test test)
{
    QTemporaryFile authorities;
    QVERIFY(authorities.open());
    authorities.write(secure.certificate().toPem());
    // The file stays open while it is used, so its content has to be flushed to disk before anyone
    // else reads it. It is deleted when this function returns, after test() is done.
    authorities.flush();
    // OpenSSL can be pointed at a file of authorities with this variable. It is set only while
    // test() runs, so the lambda has to wait for the end of the upload itself and must not leave
    // that to its caller.
    qputenv("SSL_CERT_FILE", QFile::encodeName(authorities.fileName()));
    test();
    // A QVERIFY that fails inside the lambda returns from the lambda only, so this line still runs
    // and later tests do not inherit the variable.
    qunsetenv("SSL_CERT_FILE");
}

void tst_FileUploader::httpsToHttpRedirectIsNotFollowed()
{
    StandInSite secure;
    // The https site gets the login address of the plain site as its redirect target, so a
    // redirect that was followed would show as a new login in the record of `site`.
    QVERIFY(secure.start({"--login", "redirect-to", "--redirect-target", site.loginUrl()}, true));
    const int plainBefore = site.received("login").size();
    Rig rig(secure.loginUrl());
    trusting(secure, [&] {
        rig.uploader->startUpload(picture);
        QVERIFY(rig.waitForEnd());
    });
    QCOMPARE(rig.failure(), UploadFailure(Failure::UnsafeRedirect));
    QVERIFY(rig.waitUntilIdle());
    // One login at the https site and none at the plain one: the credentials went out once,
    // encrypted, and were not repeated in the clear. The stored address has to stay the https one.
    QCOMPARE(secure.received("login").size(), 1);
    QCOMPARE(site.received("login").size(), plainBefore);
    QCOMPARE(rig.settings->value("server").toString(), secure.loginUrl());
}

// The session id and the image must not travel in the clear because the
// login answer says so.
void tst_FileUploader::httpServerFromHttpsLoginIsRefused()
{
    StandInSite secure;
    QVERIFY(secure.start({}, true));
    QVERIFY(secure.configure({{"server_value", site.url() + "/up"}}));
    const int plainUploads = site.received("upload").size();
    Rig rig(secure.loginUrl());
    trusting(secure, [&] {
        rig.uploader->startUpload(picture);
        QVERIFY(rig.waitForEnd());
    });
    // An http address for the upload in an answer that came over https is treated as if the answer
    // had named none, hence NoServer. The counts below show that neither site was sent the image.
    QCOMPARE(rig.failure(), UploadFailure(Failure::NoServer));
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(secure.received("login").size(), 1);
    QCOMPARE(site.received("upload").size(), plainUploads);
    QCOMPARE(secure.received("upload").size(), 0);
}

void tst_FileUploader::serverFromTheLoginAnswer_data()
{
    // An address that is not http or https, has no host or holds a line break is treated as if the
    // login answer had none. Every row therefore ends in NoServer and without an upload.
    QTest::addColumn<QString>("server");
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("ftp") << "ftp://127.0.0.1/up";
    QTest::newRow("javascript") << "javascript:alert(1)";
    QTest::newRow("no host") << "http:///up";
    // The first line would be a usable address by itself. The value is refused as a whole and not
    // cut at the line break.
    QTest::newRow("two lines") << "http://127.0.0.1/up\nhttp://evil.example";
}

void tst_FileUploader::serverFromTheLoginAnswer()
{
    QFETCH(QString, server);
    QVERIFY(site.configure({{"server_value", server}}));
    const int uploads = site.received("upload").size();
    Rig rig(site.loginUrl());
    rig.uploader->startUpload(picture);
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.failure(), UploadFailure(Failure::NoServer));
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(site.received("upload").size(), uploads);
}

// A redirect is stored only once a login at its target has worked: a chain
// that then fails must leave the address the user set.
void tst_FileUploader::redirectThatFailsIsNotStored_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("target");
    QTest::addColumn<UploadFailure>("failure");
    QTest::newRow("then 500") << "redirect-then-fail" << QString() << UploadFailure(Failure::ServerError);
    QTest::newRow("to a closed port") << "redirect-to" << "http://127.0.0.1:1/login" << UploadFailure(Failure::Unreachable);
    QTest::newRow("endless") << "redirect-endless" << QString() << UploadFailure(Failure::TooManyRedirects);
    QTest::newRow("to a file") << "redirect-to" << "file:///etc/passwd" << UploadFailure(Failure::UnsafeRedirect);
}

void tst_FileUploader::redirectThatFailsIsNotStored()
{
    QFETCH(QString, mode);
    QFETCH(QString, target);
    QFETCH(UploadFailure, failure);
    QVERIFY(site.configure({{"login", mode}, {"redirect_target", target}}));
    Rig rig(site.loginUrl());
    // The values set by the Rig have to be in the file before it is read, or they would look like
    // a change made by the upload. The sync() after the upload does the same for anything the
    // uploader may have set; comparing the bytes then covers all keys and not only the server.
    rig.settings->sync();
    const QByteArray before = rig.home.readConfig();
    rig.uploader->startUpload(picture);
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.failure(), failure);
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(rig.settings->value("server").toString(), site.loginUrl());
    rig.settings->sync();
    QCOMPARE(rig.home.readConfig(), before);
}

// The proxy's demand ends the upload like any failure; the uploader shows
// nothing of its own (the window that asks the user is the program's).
void tst_FileUploader::proxyAskingForCredentials()
{
    QVERIFY(site.setLoginMode("proxy-407"));
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", quint16(site.port())));
    Rig rig("http://upload.invalid/login");

    const int notices = Desktop::notifications().size();
    const int uploads = site.received("upload").size();
    rig.uploader->startUpload(picture);
    QVERIFY(rig.waitUntilIdle());

    QCOMPARE(rig.failure(), UploadFailure(Failure::ProxyAuthentication));
    QCOMPARE(rig.uploaded->count(), 0);
    QCOMPARE(site.received("upload").size(), uploads);
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(widget->windowTitle()));
    // A notification would reach the daemon's log by way of another process, so its absence is
    // judged only after a short pause.
    QTest::qWait(300);
    QCOMPARE(Desktop::notifications().size(), notices);
}

void tst_FileUploader::uploadReplies_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QJsonValue>("linkValue"); // hotlink_url for mode "link"
    QTest::addColumn<QString>("link"); // "site" stands for the link the site stored
    QTest::addColumn<UploadFailure>("failure");
    // A null link_value plants nothing, so the site answers with the link it made itself. Only the
    // rows with mode "link" give a value of their own.
    const QJsonValue none;
    QTest::newRow("hotlink") << "ok" << none << "site" << UploadFailure(Failure::None);
    QTest::newRow("empty hotlink, page link") << "link-only" << none << "site" << UploadFailure(Failure::None);
    QTest::newRow("line break after the wrapper") << "trailing-newline" << none << "site" << UploadFailure(Failure::None);
    // An answer that says OK but brings no link is a failure all the same, as there would be
    // nothing to hand to the user.
    QTest::newRow("OK without links") << "ok-no-links" << none << "" << UploadFailure(Failure::BadLink);
    QTest::newRow("status not OK") << "not-ok" << none << "" << UploadFailure(Failure::NotAccepted);
    QTest::newRow("http 500") << "http-500" << none << "" << UploadFailure(Failure::ServerError);
    QTest::newRow("closed connection") << "close" << none << "" << UploadFailure(Failure::Unreachable);
    QTest::newRow("oversized answer") << "oversized" << none << "" << UploadFailure(Failure::ReplyTooLarge);
    QTest::newRow("header line without end") << "endless-header-line" << none << "" << UploadFailure(Failure::ReplyTooLarge);
    QTest::newRow("one-byte chunks without end") << "endless-chunks" << none << "" << UploadFailure(Failure::ReplyTooLarge);
    QTest::newRow("markup") << "link" << QJsonValue("<b>Upload FAILED</b> http://evil.example/") << ""
                            << UploadFailure(Failure::BadLink);
    QTest::newRow("forged address") << "link" << QJsonValue("http://evil.example/\u202Egnp.golb//:sptth") << ""
                                    << UploadFailure(Failure::BadLink);
    QTest::newRow("javascript") << "link" << QJsonValue("javascript:alert(1)") << "" << UploadFailure(Failure::BadLink);
    QTest::newRow("file") << "link" << QJsonValue("file:///etc/passwd") << "" << UploadFailure(Failure::BadLink);
    QTest::newRow("two lines") << "link" << QJsonValue("http://a.example/1\nhttp://b.example/2") << ""
                               << UploadFailure(Failure::BadLink);
    QTest::newRow("empty") << "link" << QJsonValue("") << "" << UploadFailure(Failure::BadLink);
    // A JSON number is not turned into text: the value 5 is no link.
    QTest::newRow("a number") << "link" << QJsonValue(5) << "" << UploadFailure(Failure::BadLink);
    // The address is well formed and has 3017 characters, 17 for its start and 3000 more, so it is
    // the length that gets it refused.
    QTest::newRow("far too long") << "link" << QJsonValue("http://a.example/" + QString(3000, 'x')) << ""
                                  << UploadFailure(Failure::BadLink);
    // The link may lead to another host than the site's. What the other rows refuse is its form,
    // not where it points.
    QTest::newRow("https elsewhere") << "link" << QJsonValue("https://cdn.example/i/1.png")
                                     << "https://cdn.example/i/1.png" << UploadFailure(Failure::None);
}

void tst_FileUploader::uploadReplies()
{
    QFETCH(QString, mode);
    QFETCH(QJsonValue, linkValue);
    QFETCH(QString, link);
    QFETCH(UploadFailure, failure);
    QVERIFY(site.configure({{"upload", mode}, {"link_value", linkValue}}));
    const int before = site.received("upload").size();
    Rig rig(site.loginUrl());
    MessageLog messages;
    rig.uploader->startUpload(picture);
    // Every row of this table gets past the login, so the post must arrive whatever the site
    // answers to it. Its record is read further down even where the upload then fails.
    QVERIFY(site.waitForRequests("upload", before + 1));
    QVERIFY(rig.waitForEnd());
    QVERIFY(rig.waitUntilIdle());
    messages.stop();
    const QJsonObject upload = site.received("upload").at(before);
    QCOMPARE(upload.value("problems").toArray(), QJsonArray());
    QCOMPARE(rig.failure(), failure);
    // FileUploaded must come exactly when there is no failure, so a refused link cannot reach the
    // receiver of that signal by this way.
    QCOMPARE(rig.uploaded->count(), failure == Failure::None ? 1 : 0);
    if (failure == Failure::None)
        QCOMPARE(rig.uploaded->at(0).at(0).toString(), link == "site" ? upload.value("link").toString() : link);
    QCOMPARE(rig.finished->count(), 1);
    QCOMPARE(rig.newNotices(300).size(), 0);
    // Only a short prefix of any answer reaches the debug log.
    for (const QString &line : qAsConst(messages.lines))
        QVERIFY2(line.size() < 1024, qPrintable(line.left(80)));
}

// On a slow line the system would take the whole image into its buffers in a
// moment; what the uploader reports must follow what the site has read.
void tst_FileUploader::progressFollowsWhatTheSiteHasRead()
{
    using Stage = FileUploader::Stage;
    QVERIFY(site.configure({{"rate_mbit", 1}}));
    const int before = site.received("upload").size();
    Rig rig(site.loginUrl());
    struct Shown
    {
        double at; // seconds on the monotonic clock the site logs with
        Stage stage;
        qint64 sent;
        qint64 total;
    };
    QVector<Shown> shown;
    connect(rig.uploader.get(), &FileUploader::progressed, [&shown](Stage stage, qint64 sent, qint64 total) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        shown.append({now, stage, sent, total});
    });
    // Some 1.6 MB of noise: about 13 s at 1 Mbit/s.
    rig.uploader->startUpload(QPixmap::fromImage(noise(900, 600)));
    // The noise has 900 x 600 pixels of 3 bytes, 1,620,000 bytes or nearly 13 million bits. The
    // usual 15 s would leave hardly any margin at the throttled rate, hence the 60 s.
    QVERIFY(rig.waitForEnd(60000));
    // The throttle is not among the settings that init() resets, so it is taken off here, as soon
    // as the upload has ended.
    QVERIFY(site.configure({{"rate_mbit", 0}}));
    QCOMPARE(rig.failure(), UploadFailure());
    const QJsonObject upload = site.received("upload").at(before);
    const double started = upload.value("body_started").toDouble();
    const QJsonArray reads = upload.value("reads").toArray();
    QVERIFY(reads.size() > 10);
    // What the site had read at a moment: its last read before it.
    const auto readBy = [&reads](double at) {
        // The reads are taken as pairs of a time and a running total, in order of time. With 100
        // bytes at 1.0 s and 250 at 2.0 s, a report made at 1.5 s is compared with 100, and one
        // made before the first read with 0.
        qint64 bytes = 0;
        for (const QJsonValue &read : reads) {
            if (read.toArray().at(0).toDouble() > at)
                break;
            bytes = read.toArray().at(1).toVariant().toLongLong();
        }
        return bytes;
    };
    int compared = 0;
    for (const Shown &step : qAsConst(shown)) {
        // Stages before the sending have no byte count to compare, and a total of 0 could not be
        // divided by.
        if ((step.stage != Stage::Sending && step.stage != Stage::Waiting) || step.total <= 0)
            continue;
        const qint64 read = readBy(step.at);
        const double shownPoints = 100.0 * double(step.sent) / double(step.total);
        const double readPoints = 100.0 * double(read) / double(step.total);
        // The body's share: the few hundred bytes of its head count for nothing.
        if (step.at >= started + 1.0) {
            // Only a lead over the site is limited; a report that lags behind passes. The 15
            // points leave room for bytes on their way through buffers: 40% shown with 25% read is
            // accepted, 41% is not. The first second of the body is not judged.
            QVERIFY2(shownPoints - readPoints <= 15.0,
                     qPrintable(QString("%1 s in: %2% shown, %3% read").arg(step.at - started).arg(shownPoints).arg(readPoints)));
            ++compared;
        }
        // Waiting means that nothing is left to send, so such a report has to give the full size.
        if (step.stage == Stage::Waiting)
            QCOMPARE(step.sent, step.total);
    }
    QVERIFY2(compared >= 10, "too few reports to judge by");
    QCOMPARE(shown.last().stage, Stage::Waiting);
}

// An uploader deleted while the site trickles its answer (the program's
// owner does so when it quits, or after a cancel) takes its exchange with it:
// the connection is closed at once, not at the deadline 30 s later, and the
// deletion itself waits for nothing.
void tst_FileUploader::goneUploaderLeavesNoExchangeBehind()
{
    // A byte every 0.05 s keeps the answer going without end, and it also makes the site try its
    // connection often, so it soon finds out that the other side has closed it.
    QVERIFY(site.configure({{"login", "trickle-headers"}, {"drip_seconds", 0.05}}));
    const auto floods = [this] { return QJsonDocument::fromJson(site.get("/_admin/flooded").second).array().size(); };
    const int before = floods();
    const int logins = site.received("login").size();
    // Held by pointer so that the test can destroy the uploader in the middle of the login; a
    // local Rig would last until the test returns.
    auto rig = std::make_unique<Rig>(site.loginUrl());
    rig->uploader->startUpload(picture);
    QVERIFY(site.waitForRequests("login", logins + 1));
    // Destroys the uploader together with its spies and settings while the login is still being
    // answered. The 10 s allowed below are far less than the 30 s deadline, so a connection that
    // lived on until then would fail the test.
    rig.reset();
    // The site notices the closed connection at its next byte.
    QTRY_VERIFY_WITH_TIMEOUT(floods() > before, 10000);
    QVERIFY(site.configure({{"login", "ok"}, {"drip_seconds", 1.0}}));
}

void tst_FileUploader::aDroppedUploadIsSentOnce_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("closed after the body") << "close";
    QTest::newRow("reset in the middle of the body") << "reset-mid-body";
}

// A site that had the whole body may have stored it: a dropped upload is a
// failure told once, never a second POST of the same image.
void tst_FileUploader::aDroppedUploadIsSentOnce()
{
    QFETCH(QString, mode);
    const int before = site.received("upload").size();
    Rig rig(site.loginUrl());
    // A first upload leaves a connection to the site open for reuse.
    rig.uploader->startUpload(picture);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
    QVERIFY(rig.waitUntilIdle());
    // Without this, waitForEnd() would return at once on the end of the first upload. The spy for
    // failures needs no clearing, as the first upload succeeded and left it empty.
    rig.finished->clear();
    QVERIFY(site.setUploadMode(mode));
    // Some 720 KB of noise instead of the small picture, so that the body is long enough for the
    // site to break it off in the middle.
    rig.uploader->startUpload(QPixmap::fromImage(noise(600, 400)));
    QVERIFY(rig.waitForEnd());
    QCOMPARE(rig.failure(), UploadFailure(Failure::Unreachable));
    // The next upload is the mark: whatever the first one sent has arrived before it.
    QVERIFY(site.setUploadMode("ok"));
    rig.uploader->startUpload(picture);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 2, 15000);
    QVERIFY(rig.waitUntilIdle());
    // Three posts are the first upload, the dropped one and the mark. Had the dropped one been
    // sent again, there would be four.
    QCOMPARE(site.received("upload").size() - before, 3);
}

void tst_FileUploader::uploadDeadline()
{
    QVERIFY(site.setUploadMode("drip"));
    const int before = site.received("upload").size();
    Rig rig(site.loginUrl());
    rig.uploader->uploadDeadlineMinMs = 2500;
    rig.uploader->startUpload(picture);
    // The post has arrived before the end is awaited, so the TimedOut below belongs to the upload
    // and not to the login that came before it.
    QVERIFY(site.waitForRequests("upload", before + 1));
    QVERIFY(rig.waitForEnd(20000));
    QCOMPARE(rig.failure(), UploadFailure(Failure::TimedOut));
    QCOMPARE(rig.uploaded->count(), 0);
}

void tst_FileUploader::sizeLimit_data()
{
    QTest::addColumn<qint64>("extra");
    // When `fresh` is false, a small upload goes first, so the uploader already has a session and
    // knows the limit. When it is true, the limit arrives with the login of the upload under test.
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("handed"); // the bytes handed over encoded, as a kept shot is sent again
    QTest::addColumn<bool>("refused");
    QTest::newRow("exactly the limit") << qint64(0) << false << "ok" << false << false;
    QTest::newRow("one byte over") << qint64(1) << false << "ok" << false << true;
    QTest::newRow("exactly the limit, told by the upload's own login") << qint64(0) << true << "ok" << false << false;
    // The limit travels with the login that every capture's fresh uploader
    // sends; it must count whether it arrives before or after the encode.
    QTest::newRow("one byte over, told by the upload's own login") << qint64(1) << true << "ok" << false << true;
    QTest::newRow("one byte over, told after the encode") << qint64(1) << true << "drip" << false << true;
    QTest::newRow("exactly the limit, told after the encode") << qint64(0) << true << "drip" << false << false;
    // No encode at all: only the check just before the POST stands between
    // the bytes and the site.
    QTest::newRow("one byte over, handed over encoded") << qint64(1) << true << "ok" << true << true;
    QTest::newRow("one byte over, handed over encoded, told slowly") << qint64(1) << true << "drip" << true << true;
    QTest::newRow("exactly the limit, handed over encoded") << qint64(0) << true << "ok" << true << false;
    QTest::newRow("one byte over, handed over encoded, limit known") << qint64(1) << false << "ok" << true << true;
}

void tst_FileUploader::sizeLimit()
{
    using Stage = FileUploader::Stage;
    QFETCH(qint64, extra);
    QFETCH(bool, fresh);
    QFETCH(QString, login);
    QFETCH(bool, handed);
    QFETCH(bool, refused);
    // This is the site's max_mb of 1, set below, counted as 1024 x 1024 bytes. A file of 1048576
    // bytes still passes and one of 1048577 is refused.
    const qint64 limit = 1048576;
    const QPixmap big = pixmapOfPngSize(limit + extra);
    QVERIFY2(!big.isNull(), "no image of that encoded size found");
    // A dripped answer of some 200 bytes takes about two seconds: far longer than the encode.
    QVERIFY(site.configure({{"max_mb", 1}, {"login", login}, {"drip_seconds", 0.01}}));
    Rig rig(site.loginUrl());
    if (!fresh) {
        rig.uploader->startUpload(picture);
        QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
        QVERIFY(rig.waitUntilIdle());
        // The counts below are meant for the second upload alone, so the first one's entries are
        // dropped. `failures` is already empty, because the first upload succeeded.
        rig.uploaded->clear();
        rig.finished->clear();
    }
    const int before = site.received("upload").size();
    const int loginsBefore = site.received("login").size();
    QSignalSpy progress(rig.uploader.get(), &FileUploader::progressed);
    if (handed) {
        const QByteArray bytes = encoded(big, "PNG");
        // Makes sure that the bytes to be handed over have the size the row is about; one byte
        // more or less would test the other side of the limit.
        QCOMPARE(bytes.size(), limit + extra);
        rig.uploader->startUploadEncoded(bytes, SiteProtocol::ImageFormat::Png);
    } else {
        rig.uploader->startUpload(big);
    }
    if (refused) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.failures->count(), 1, 15000);
        QCOMPARE(rig.failure(), UploadFailure(Failure::TooLarge));
        // Kept for the unsent folder: exactly the bytes that were measured.
        QCOMPARE(rig.uploader->encodedImage().size(), limit + extra);
        // What the notice names: the bytes measured and the login's limit.
        QCOMPARE(rig.failures->at(0).at(1).toString(), QString("%1 %2").arg(limit + extra).arg(limit));
        QCOMPARE(rig.finished->count(), 1);
        // Gives a post that was sent in spite of the refusal time to reach the site, so that the
        // count of uploads further down would show it.
        QTest::qWait(300);
        QCOMPARE(rig.uploader->findChildren<SiteExchange *>().size(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
        QCOMPARE(site.received("upload").at(before).value("image_size").toInt(), limit + extra);
        QTRY_COMPARE(rig.finished->count(), 1);
    }
    QVERIFY(rig.waitUntilIdle());
    QCOMPARE(site.received("upload").size() - before, refused ? 0 : 1);
    // A fresh uploader learns the limit from its own login.
    QCOMPARE(site.received("login").size() - loginsBefore, fresh ? 1 : 0);
    if (login == "drip" && !handed) {
        // The encode was over while the login was still unanswered.
        bool encoding = false;
        bool waitedForTheLogin = false;
        for (const QList<QVariant> &step : qAsConst(progress)) {
            const Stage stage = step.at(0).value<Stage>();
            encoding = encoding || stage == Stage::Encoding;
            // LoggingIn reported after Encoding means that the bytes were ready first and the
            // uploader went back to waiting for the login. Without this check the row could pass
            // although the limit had arrived early, which is the case that other rows cover.
            waitedForTheLogin = waitedForTheLogin || (encoding && stage == Stage::LoggingIn);
        }
        QVERIFY2(waitedForTheLogin, "the login was answered before the encode was done");
    }
}

void tst_FileUploader::formatChangedDuringLogin_data()
{
    QTest::addColumn<int>("atStart");
    QTest::addColumn<int>("atUpload");
    QTest::addColumn<QString>("extension");
    QTest::newRow("png to jpeg") << 0 << 1 << "jpg";
    QTest::newRow("jpeg to png") << 1 << 0 << "png";
    // The numbers 1 and 2 both mean JPEG, so the setting changes here while the format of the file
    // does not.
    QTest::newRow("jpeg stays jpeg under another number") << 1 << 2 << "jpg";
}

void tst_FileUploader::formatChangedDuringLogin()
{
    QFETCH(int, atStart);
    QFETCH(int, atUpload);
    QFETCH(QString, extension);
    const int before = site.received("upload").size();
    Rig rig(site.loginUrl());
    rig.settings->setValue("format", atStart);
    MessageLog messages;
    rig.uploader->startUpload(picture);
    // The login is on its way but not answered: no event has been processed since.
    rig.settings->setValue("format", atUpload);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
    QVERIFY(rig.waitUntilIdle());
    messages.stop();

    const QJsonObject upload = site.received("upload").at(before);
    QCOMPARE(upload.value("problems").toArray(), QJsonArray());
    QVERIFY(upload.value("filename").toString().endsWith("." + extension));
    // The format that counts for the file is the one set when the upload is made, after the login,
    // so the site's hash is compared with an encoding in that format.
    const QByteArray sent = encoded(picture, atUpload == 0 ? "PNG" : "JPEG");
    QCOMPARE(upload.value("image_sha256").toString(),
             QString(QCryptographicHash::hash(sent, QCryptographicHash::Sha256).toHex()));
    // The logged size belongs to the encoding made at the start. In the row "png to jpeg" the log
    // therefore has the size of the PNG while the site gets the JPEG.
    const QByteArray measured = encoded(picture, atStart == 0 ? "PNG" : "JPEG");
    QVERIFY(messages.lines.contains(QString("image size:  %1").arg(measured.size())));
}

void tst_FileUploader::secondUploadReusesSessionAndBoundary()
{
    const int loginsBefore = site.received("login").size();
    const int uploadsBefore = site.received("upload").size();
    Rig rig(site.loginUrl());
    rig.uploader->startUpload(picture);
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
    QVERIFY(rig.waitUntilIdle());
    rig.uploader->startUpload(screenLike(200, 100));
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 2, 15000);
    QVERIFY(rig.waitUntilIdle());
    // A late second signal for the same upload would arrive in this pause, and the count after it
    // must still be 2.
    QTest::qWait(100);
    QCOMPARE(rig.uploaded->count(), 2);

    const QList<QJsonObject> logins = site.received("login").mid(loginsBefore);
    const QList<QJsonObject> uploads = site.received("upload").mid(uploadsBefore);
    // One login serves both uploads, so the session id it issued has to appear in both posts. The
    // multipart boundary also stays the same for the life of the uploader.
    QCOMPARE(logins.size(), 1);
    QCOMPARE(uploads.size(), 2);
    QCOMPARE(uploads[0].value("problems").toArray(), QJsonArray());
    QCOMPARE(uploads[1].value("problems").toArray(), QJsonArray());
    QCOMPARE(uploads[1].value("boundary").toString(), uploads[0].value("boundary").toString());
    QCOMPARE(uploads[1].value("sess_id").toString(), logins[0].value("issued_session").toString());
    QCOMPARE(uploads[0].value("sess_id").toString(), logins[0].value("issued_session").toString());
    QVERIFY(uploads[0].value("link") != uploads[1].value("link"));
    QCOMPARE(rig.uploaded->at(1).at(0).toString(), uploads[1].value("link").toString());
}

void tst_FileUploader::eventLoopRunsWhileTheImageIsEncoded_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("fresh uploader, login first") << false;
    QTest::newRow("session known") << true;
}

void tst_FileUploader::eventLoopRunsWhileTheImageIsEncoded()
{
    QFETCH(bool, loggedIn);
    Rig rig(site.loginUrl());
    if (loggedIn) {
        rig.uploader->startUpload(picture);
        QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
        QVERIFY(rig.waitUntilIdle());
    }
    const int before = site.received("upload").size();
    // Noise does not compress: a full-screen PNG of it takes a while.
    const QPixmap big = QPixmap::fromImage(noise(1920, 1080));
    // Both counters are static so that the lambdas can use them without capturing anything.
    // Statics keep their values from one row to the next, so they are set anew below; -1 stands
    // for "no size logged yet".
    static int ticks;
    static int ticksWhenEncoded;
    ticks = 0;
    ticksWhenEncoded = -1;
    QTimer ticker;
    // A timer with interval 0 fires whenever the event loop has nothing else to do, so the count
    // tells how often the loop has come round.
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, [] { ++ticks; });
    ticker.start();
    MessageLog messages;
    // The uploader logs the encoded size on the GUI thread the moment the
    // bytes are back; the ticks counted by then were served during the encode.
    messages.onMessage = [](const QString &message) {
        if (message.startsWith("image size: ") && ticksWhenEncoded < 0)
            ticksWhenEncoded = ticks;
    };
    rig.uploader->startUpload(big);
    // This is the mark to compare with. If the encode held up the event loop, the count at the
    // moment the bytes are back would be no higher than here, and the check below would fail.
    const int ticksAtReturn = ticks;
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), loggedIn ? 2 : 1, 30000);
    QVERIFY(rig.waitUntilIdle());
    messages.stop();
    ticker.stop();

    // (Reading the password for the login runs a loop of its own, so some
    // ticks may come before startUpload returns.)
    QVERIFY2(ticksWhenEncoded > ticksAtReturn,
             qPrintable(QString("ticks: %1 when startUpload returned, %2 when the bytes were back")
                            .arg(ticksAtReturn)
                            .arg(ticksWhenEncoded)));
    QCOMPARE(messages.lines.filter("image size: ").size(), 1);
    // Still encoded once, and the bytes are those of the encoder on the GUI thread.
    const QJsonObject upload = site.received("upload").at(before);
    QCOMPARE(upload.value("problems").toArray(), QJsonArray());
    const QByteArray expected = encoded(big, "PNG");
    QCOMPARE(upload.value("image_sha256").toString(),
             QString(QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()));
}

void tst_FileUploader::progressGoesThroughTheStages()
{
    using Stage = FileUploader::Stage;
    const int before = site.received("upload").size();
    Rig rig(site.loginUrl());
    QSignalSpy progress(rig.uploader.get(), &FileUploader::progressed);
    // Some 700 KB: the request goes out in several writes.
    rig.uploader->startUpload(QPixmap::fromImage(noise(600, 400)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.uploaded->count(), 1, 15000);
    QVERIFY(rig.waitUntilIdle());

    // Progress counts the whole request body with its form fields and not the image alone, so the
    // announced content length is the total that the reports have to show.
    const qint64 size = site.received("upload").at(before).value("content_length").toString().toLongLong();
    QVERIFY(size > 700000);
    QVERIFY(progress.size() >= 3);
    QCOMPARE(progress.first().at(0).value<Stage>(), Stage::Encoding);
    // Starting at -1 lets the first report say 0 bytes. The comparison in the loop accepts equal
    // values, so a report may repeat the last count but not fall below it.
    qint64 sent = -1;
    bool sending = false;
    for (const QList<QVariant> &step : qAsConst(progress)) {
        const Stage stage = step.at(0).value<Stage>();
        // Never back to an earlier stage once sending; the bytes only grow.
        QVERIFY(!sending || stage == Stage::Sending || stage == Stage::Waiting);
        // Waiting for the site's answer only once the site has every byte.
        if (stage == Stage::Waiting)
            QCOMPARE(step.at(1).toLongLong(), size);
        if (stage != Stage::Sending && stage != Stage::Waiting) {
            // Before the sending starts there is no size to measure against, and a total of 0
            // tells the receiver of the signal so.
            QCOMPARE(step.at(2).toLongLong(), qint64(0));
            continue;
        }
        sending = true;
        QCOMPARE(step.at(2).toLongLong(), size);
        QVERIFY(step.at(1).toLongLong() >= sent);
        sent = step.at(1).toLongLong();
    }
    // The last count has to be the full size; a loop that saw only growing numbers would not prove
    // that by itself.
    QCOMPARE(sent, size);
    QCOMPARE(progress.last().at(0).value<Stage>(), Stage::Waiting);
}

void tst_FileUploader::cancelStopsTheUploadAtOnce_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("upload");
    QTest::addColumn<QString>("cancelWhen"); // "encoding", or when the site has the request of that kind
    QTest::addColumn<bool>("encodedBefore");  // the bytes handed over encoded (startUploadEncoded)
    QTest::newRow("while encoding") << "ok" << "ok" << "encoding" << false;
    // A site that hangs holds the login or the upload open until the test cancels it. For the
    // encode there is no such hold, so that row uses a full-screen picture of noise, which takes
    // long enough.
    QTest::newRow("while logging in") << "hang" << "ok" << "login" << false;
    QTest::newRow("while sending") << "ok" << "hang" << "upload" << false;
    QTest::newRow("encoded before, while logging in") << "hang" << "ok" << "login" << true;
    QTest::newRow("encoded before, while sending") << "ok" << "hang" << "upload" << true;
}

// Cancelled, the uploader ends at once with its reason, its requests are
// gone, nothing more goes out, and the bytes encoded so far stay for keeping.
void tst_FileUploader::cancelStopsTheUploadAtOnce()
{
    QFETCH(QString, login);
    QFETCH(QString, upload);
    QFETCH(QString, cancelWhen);
    QFETCH(bool, encodedBefore);
    QVERIFY(site.configure({{"login", login}, {"upload", upload}}));
    const int logins = site.received("login").size();
    const int uploads = site.received("upload").size();
    Rig rig(site.loginUrl());
    const QPixmap shot = cancelWhen == "encoding" ? QPixmap::fromImage(noise(1920, 1080)) : picture;
    if (encodedBefore)
        rig.uploader->startUploadEncoded(encoded(picture, "PNG"), SiteProtocol::ImageFormat::Png);
    else
        rig.uploader->startUpload(shot);
    if (cancelWhen != "encoding")
        QVERIFY(site.waitForRequests(cancelWhen, (cancelWhen == "login" ? logins : uploads) + 1));
    // Proves that the upload is still under way, so the one end counted below is the work of
    // cancel().
    QCOMPARE(rig.finished->count(), 0);

    rig.uploader->cancel();
    // No event is processed between cancel() and these checks, so both signals must have been sent
    // before cancel() returned.
    QCOMPARE(rig.failure(), UploadFailure(UploadFailure::Cancelled));
    QCOMPARE(rig.finished->count(), 1);
    QVERIFY(rig.waitUntilIdle(2000));
    // Once the site has the post, the encode is certainly over, so the bytes must be there to
    // keep. Both rows that cancel at this point send the small picture.
    if (cancelWhen == "upload")
        QCOMPARE(rig.uploader->encodedImage(), encoded(picture, "PNG"));
    // Whatever was still to come (the encode, the login's answer) starts nothing.
    QTest::qWait(1500);
    // Where the upload was cancelled, the site had already recorded its post, so one more is
    // expected there and none in the other rows.
    QCOMPARE(site.received("upload").size(), uploads + (cancelWhen == "upload" ? 1 : 0));
    QCOMPARE(rig.failures->count(), 1);
    QCOMPARE(rig.finished->count(), 1);
    QCOMPARE(rig.uploaded->count(), 0);
    // A second cancel has nothing left to stop.
    rig.uploader->cancel();
    QCOMPARE(rig.failures->count(), 1);
}

// Supplies main() and creates the application object before the test object; the pixmaps and the
// check of the top-level widgets depend on it.
QTEST_MAIN(tst_FileUploader)
#include "tst_fileuploader.moc"
