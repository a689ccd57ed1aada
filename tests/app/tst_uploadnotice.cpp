/*
 * Pins down the exact words the user reads about uploads: failure notices, the tray's tool tip
 * while uploads run, the cancel entry, and the notices about unsent screenshots and a locked
 * password store. Each test hands plain values to a free function and compares the strings that
 * come back, so nothing is sent and no tray is needed. Most cases are rows of a table, filled by a
 * _data slot and run one by one by the slot of the same name. A change of wording in the program
 * has to be made here too.
 */
#include "app/uploadnotice.h"
#include "upload/fileuploader.h"

#include <QtTest>

using SiteProtocol::Failure;

// QtTest pairs a test with its table by name alone, so both have to be renamed together. Several
// slots are also called the same as the function they test; inside the class the plain name would
// find the slot, hence the leading :: in the calls.
class tst_UploadNotice : public QObject
{
    Q_OBJECT
private slots:
    void noticeFor_data();
    void noticeFor();
    void progressToolTip_data();
    void progressToolTip();
    void progressToolTipWhileTheSiteHasEveryByte();
    void cancelUploadsText();
    void onlySetUpFailuresOfferOptions_data();
    void onlySetUpFailuresOfferOptions();
    void waitingShotsNotice_data();
    void waitingShotsNotice();
    void storeAskingNotice_data();
    void storeAskingNotice();
};

// What detail holds depends on the failure: the screenshot's size and the site's limit in bytes
// for TooLarge, a path for the configuration failures, the picture format for NotEncoded, the HTTP
// status for ServerError, and the error's own text for NetworkOther. Where a row leaves it empty,
// the notice has to read well without it.
void tst_UploadNotice::noticeFor_data()
{
    QTest::addColumn<UploadFailure>("failure");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString notUploaded = "Screenshot not uploaded";
    // The enum value is wrapped in UploadFailure because QtTest wants each value to have exactly
    // the type of its column; a bare Failure would stop the test run.
    QTest::newRow("refused") << UploadFailure(Failure::Refused) << QString() << "Auth error" << "Wrong login or password";
    QTest::newRow("no server") << UploadFailure(Failure::NoServer) << QString() << "No servers available at the moment"
                               << "We're sorry, there are no servers available for upload at the moment.";
    QTest::newRow("proxy") << UploadFailure(Failure::ProxyAuthentication) << QString() << "Proxy auth required"
                           << "Proxy requires authentication. Please fill auth cridentials.";
    QTest::newRow("too large, sizes unknown") << UploadFailure(Failure::TooLarge) << QString() << notUploaded
                                              << "File skipped. Size Limit";
    // 6501171 / 1048576 is just under 6.2 and is shown as 6.2, while the limit, exactly one
    // megabyte, is written 1 and not 1.0. In the next row 1048577 bytes are a hair over 1 and
    // become 1.1.
    QTest::newRow("too large") << UploadFailure(Failure::TooLarge) << "6501171 1048576" << notUploaded
                               << "File skipped. Size Limit\nThe screenshot is 6.2 MB; the site takes at most 1 MB";
    // Rounded down, a byte over the limit would read as the limit itself.
    QTest::newRow("one byte over") << UploadFailure(Failure::TooLarge) << "1048577 1048576" << notUploaded
                                   << "File skipped. Size Limit\nThe screenshot is 1.1 MB; the site takes at most 1 MB";
    // Exact multiples gain nothing from rounding up: 20971520 is 20 times 1048576 and stays 20.
    QTest::newRow("whole megabytes") << UploadFailure(Failure::TooLarge) << "20971520 10485760" << notUploaded
                                     << "File skipped. Size Limit\nThe screenshot is 20 MB; the site takes at most 10 MB";
    // Kilobytes are whole numbers, rounded up as well: 700001 / 1024 is about 683.6 and gives 684,
    // and 524288 / 1024 is exactly 512.
    QTest::newRow("below a megabyte") << UploadFailure(Failure::TooLarge) << "700001 524288" << notUploaded
                                      << "File skipped. Size Limit\nThe screenshot is 684 KB; the site takes at most 512 KB";
    // One number that cannot be read drops the whole line about sizes, although the 12 before it
    // could be; the text is then the same as with no sizes.
    QTest::newRow("sizes unreadable") << UploadFailure(Failure::TooLarge) << "12 x" << notUploaded
                                      << "File skipped. Size Limit";
    // Here detail is the configuration file, named so that the user can edit it by hand; in the
    // next row it is the folder that turned out to be a file.
    QTest::newRow("no address") << UploadFailure(UploadFailure::NoAddress) << "/h/.uploader/kestrelpix.conf" << notUploaded
                                << "No site address is set: enter it under Options in the tray menu, or add server=... to /h/.uploader/kestrelpix.conf";
    QTest::newRow("folder blocked") << UploadFailure(UploadFailure::ConfigFolderBlocked) << "/home/me/.uploader" << notUploaded
                                    << "/home/me/.uploader is a file, not a folder, so it cannot hold the configuration file";
    QTest::newRow("not encoded") << UploadFailure(UploadFailure::NotEncoded) << "PNG" << notUploaded
                                 << "The screenshot could not be encoded as PNG, so nothing was sent";
    QTest::newRow("bad address") << UploadFailure(UploadFailure::BadAddress) << "/h/c.conf" << notUploaded
                                 << "The site address in /h/c.conf is not an http or https address: correct it under Options in the tray menu";
    QTest::newRow("unreadable file") << UploadFailure(UploadFailure::ConfigUnreadable) << "/h/c.conf" << notUploaded
                                     << "The configuration file /h/c.conf could not be read";
    QTest::newRow("store mute") << UploadFailure(UploadFailure::PasswordUnreadable) << QString() << notUploaded
                                << "The credential store did not answer, so the login was not sent";
    QTest::newRow("store locked") << UploadFailure(UploadFailure::PasswordLocked) << QString() << notUploaded
                                  << "The credential store is locked and was not unlocked, so the login was not sent";
    // The same failure as the row before: the detail "wallet" alone changes the wording from
    // credential store to wallet.
    QTest::newRow("wallet not opened") << UploadFailure(UploadFailure::PasswordLocked) << "wallet" << notUploaded
                                       << "The wallet was not opened, so the login was not sent";
    QTest::newRow("unreachable") << UploadFailure(Failure::Unreachable) << QString() << notUploaded << "The site could not be reached";
    QTest::newRow("certificate") << UploadFailure(Failure::UntrustedCertificate) << QString() << notUploaded
                                 << "The site's certificate is not trusted";
    QTest::newRow("5xx") << UploadFailure(Failure::ServerError) << "503" << notUploaded << "The site answered with an error (HTTP 503)";
    QTest::newRow("timed out") << UploadFailure(Failure::TimedOut) << QString() << notUploaded << "The site did not answer";
    QTest::newRow("oversized") << UploadFailure(Failure::ReplyTooLarge) << QString() << notUploaded
                               << "The site's answer was far too long";
    QTest::newRow("redirects") << UploadFailure(Failure::TooManyRedirects) << QString() << notUploaded
                               << "The site redirected the login too many times";
    QTest::newRow("unsafe redirect") << UploadFailure(Failure::UnsafeRedirect) << QString() << notUploaded
                                     << "The site redirected the login to an address that is not safe to follow";
    QTest::newRow("not accepted") << UploadFailure(Failure::NotAccepted) << QString() << notUploaded
                                  << "The site did not accept the image";
    QTest::newRow("bad link") << UploadFailure(Failure::BadLink) << QString() << notUploaded << "The site's answer held no usable link";
    // The one row where the text of the error itself reaches the user, after a fixed beginning.
    QTest::newRow("other") << UploadFailure(Failure::NetworkOther) << "Protocol error" << notUploaded
                           << "The upload failed: Protocol error";
    // A cancelled upload has a title of its own instead of the shared "Screenshot not uploaded".
    QTest::newRow("cancelled") << UploadFailure(UploadFailure::Cancelled) << QString() << "Upload cancelled"
                               << "The screenshot was not sent";
}

void tst_UploadNotice::noticeFor()
{
    QFETCH(UploadFailure, failure);
    QFETCH(QString, detail);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const Notice notice = ::noticeFor(failure, detail);
    QCOMPARE(notice.title, title);
    QCOMPARE(notice.text, text);
}

// The percentage is rounded down, so 100% appears only when sent equals total. Amounts have one
// decimal in megabytes and none in kilobytes. With no bytes to count yet, the text names the stage
// instead.
void tst_UploadNotice::progressToolTip_data()
{
    QTest::addColumn<int>("uploads");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    const qint64 mib = 1024 * 1024;
    // With no uploads there is nothing to say, and the text is empty.
    QTest::newRow("none") << 0 << 0 << qint64(0) << qint64(0) << QString();
    QTest::newRow("encoding") << 1 << 1 << qint64(0) << qint64(0) << QString::fromUtf8("Encoding\u2026");
    QTest::newRow("logging in") << 1 << 0 << qint64(0) << qint64(0) << QString::fromUtf8("Logging in\u2026");
    // 1258291 and 3565158 bytes are 1.2 and 3.4 MB to one decimal; their ratio is 0.3529, shown as
    // 35%.
    QTest::newRow("sending") << 1 << 0 << qint64(1258291) << qint64(3565158) << "Uploading 1.2 of 3.4 MB (35%)";
    QTest::newRow("sending, just begun") << 1 << 0 << qint64(0) << qint64(3 * mib) << "Uploading 0.0 of 3.0 MB (0%)";
    // The function does not hold the figure below 100% itself. UploadProgress does that, by
    // reporting a sum one byte short while an upload still lacks its answer.
    QTest::newRow("sending, all sent") << 1 << 0 << qint64(3 * mib) << qint64(3 * mib) << "Uploading 3.0 of 3.0 MB (100%)";
    // 99.9% is not done yet.
    QTest::newRow("nearly done") << 1 << 0 << qint64(3 * mib - 1000) << qint64(3 * mib)
                                 << "Uploading 3.0 of 3.0 MB (99%)";
    // Kilobytes are rounded up: 20000 / 1024 is about 19.5 and gives 20, 80000 / 1024 is about
    // 78.1 and gives 79. The percentage comes from the bytes, 20000 of 80000, and not from the
    // rounded figures.
    QTest::newRow("under a megabyte") << 1 << 0 << qint64(20000) << qint64(80000) << "Uploading 20 of 79 KB (25%)";
    // One of the three is still encoding, yet the bytes of the others are shown: a known total
    // goes before the stage. The count of 3 includes the one encoding.
    QTest::newRow("several sending") << 3 << 1 << qint64(5 * mib) << qint64(10 * mib)
                                     << "Uploading 3 screenshots: 5.0 of 10.0 MB (50%)";
    QTest::newRow("several encoding") << 2 << 2 << qint64(0) << qint64(0)
                                      << QString::fromUtf8("2 screenshots: encoding\u2026");
    // No upload is encoding and no total is known, which is read as logging in, just as for a
    // single upload.
    QTest::newRow("several logging in") << 2 << 0 << qint64(0) << qint64(0)
                                        << QString::fromUtf8("2 screenshots: logging in\u2026");
}

// The whole body at the site is not an upload done: its answer is the last step.
void tst_UploadNotice::progressToolTipWhileTheSiteHasEveryByte()
{
    UploadProgress::Summary summary;
    // The only upload is also the only one waiting, so the text says so instead of showing 3.0 of
    // 3.0 MB at 99%.
    summary.uploads = 1;
    summary.waiting = 1;
    summary.sent = 3 * 1024 * 1024 - 1;
    summary.total = 3 * 1024 * 1024;
    QCOMPARE(::progressToolTip(summary), QString::fromUtf8("Waiting for the site\u2026"));
    // Beside others still sending, the bytes of all of them go on counting.
    summary.uploads = 2;
    // One of two uploads waits now. 3145727 of 6291456 bytes is a hair under half, so the amount
    // reads 3.0 but the percentage, rounded down, is 49.
    summary.total = 6 * 1024 * 1024;
    QCOMPARE(::progressToolTip(summary), QString("Uploading 2 screenshots: 3.0 of 6.0 MB (49%)"));
}

// The table has no column for waiting; that field is covered by the test above.
void tst_UploadNotice::progressToolTip()
{
    QFETCH(int, uploads);
    QFETCH(int, encoding);
    QFETCH(qint64, sent);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    UploadProgress::Summary summary;
    summary.uploads = uploads;
    summary.encoding = encoding;
    summary.sent = sent;
    summary.total = total;
    QCOMPARE(::progressToolTip(summary), text);
}

// The number appears from two uploads on. The tray's menu entry is expected to carry these same
// words in tst_trayprogress.cpp.
void tst_UploadNotice::cancelUploadsText()
{
    QCOMPARE(::cancelUploadsText(1), QString("Cancel upload"));
    QCOMPARE(::cancelUploadsText(2), QString("Cancel uploads (2)"));
    QCOMPARE(::cancelUploadsText(12), QString("Cancel uploads (12)"));
}

void tst_UploadNotice::onlySetUpFailuresOfferOptions_data()
{
    QTest::addColumn<UploadFailure>("failure");
    QTest::addColumn<bool>("offersOptions");
    // What the user mends in Options: the address and the account.
    QTest::newRow("no address") << UploadFailure(UploadFailure::NoAddress) << true;
    QTest::newRow("bad address") << UploadFailure(UploadFailure::BadAddress) << true;
    QTest::newRow("wrong login") << UploadFailure(Failure::Refused) << true;
    // Nothing there would help.
    QTest::newRow("store mute") << UploadFailure(UploadFailure::PasswordUnreadable) << false;
    QTest::newRow("store locked") << UploadFailure(UploadFailure::PasswordLocked) << false;
    QTest::newRow("unreadable file") << UploadFailure(UploadFailure::ConfigUnreadable) << false;
    QTest::newRow("unreachable") << UploadFailure(Failure::Unreachable) << false;
    QTest::newRow("not accepted") << UploadFailure(Failure::NotAccepted) << false;
}

void tst_UploadNotice::onlySetUpFailuresOfferOptions()
{
    QFETCH(UploadFailure, failure);
    QFETCH(bool, offersOptions);
    // Each row gets the same path as detail, even for failures that have no use for one, since
    // only the flag is compared here.
    QCOMPARE(::noticeFor(failure, "/h/c.conf").offersOptions, offersOptions);
}

// The two counts are independent: waiting is what lies in the folder now, keptAtExit what the last
// quit put there. Any kept at exit decide the title, whatever the other count is, and with both at
// zero title and text are empty.
void tst_UploadNotice::waitingShotsNotice_data()
{
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("keptAtExit");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString kept = "Screenshots kept when kestrelpix quit";
    QTest::newRow("none") << 0 << 0 << QString() << QString();
    // A single screenshot is worded without a number, and the verb and "send it again" follow
    // suit; the next row has the plural.
    QTest::newRow("one waits") << 1 << 0 << "Screenshots not sent yet"
                               << "A screenshot that was not sent waits in /d/unsent: send it again from Unsent in the tray menu";
    QTest::newRow("several wait") << 7 << 0 << "Screenshots not sent yet"
                                  << "7 screenshots that were not sent wait in /d/unsent: send them again from Unsent in the tray menu";
    // Both sentences appear, one to a line, with the quit told first. The 3 is given as it stands,
    // without taking off the 1 kept at exit.
    QTest::newRow("kept at exit, more wait")
        << 3 << 1 << kept
        << "A screenshot still on its way to the site when kestrelpix last quit was kept in /d/unsent\n"
           "3 screenshots that were not sent wait in /d/unsent: send them again from Unsent in the tray menu";
    // Removed by hand since: the quit is still told.
    QTest::newRow("kept at exit, gone") << 0 << 2 << kept
                                        << "2 screenshots still on their way to the site when kestrelpix last quit were kept in /d/unsent";
}

void tst_UploadNotice::waitingShotsNotice()
{
    QFETCH(int, waiting);
    QFETCH(int, keptAtExit);
    QFETCH(QString, title);
    QFETCH(QString, text);
    // The folder is the same for all rows and shows up word for word in the expected texts.
    const Notice notice = ::waitingShotsNotice(waiting, keptAtExit, "/d/unsent");
    QCOMPARE(notice.title, title);
    QCOMPARE(notice.text, text);
}

// The flag chooses between two complete wordings, KWallet's and that of any other keyring. Both
// tell how to give up and that the screenshot is kept, since the upload stands still until the
// user answers.
void tst_UploadNotice::storeAskingNotice_data()
{
    QTest::addColumn<bool>("wallet");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Neighbouring string literals are joined with nothing between them, so the space at the end
    // of each piece belongs to the expected text.
    QTest::newRow("KWallet") << true << "Waiting for the wallet"
                             << "KWallet asks to open the wallet that keeps the password, or to set one up. The upload "
                                "goes on once it is open; press the capture key again to give up (the screenshot is kept).";
    QTest::newRow("a keyring") << false << "Waiting for the keyring"
                               << "The keyring that keeps the password asks to be unlocked. The upload goes on once it "
                                  "is; press the capture key again to give up (the screenshot is kept).";
}

void tst_UploadNotice::storeAskingNotice()
{
    QFETCH(bool, wallet);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const Notice notice = ::storeAskingNotice(wallet);
    QCOMPARE(notice.title, title);
    QCOMPARE(notice.text, text);
    // Checked for both rows: what has to be answered is the store's own question, not a setting in
    // Options.
    QVERIFY(!notice.offersOptions);
}

// No application object is created, so a test added here cannot rely on an event loop, as waiting
// for a signal would.
QTEST_APPLESS_MAIN(tst_UploadNotice)
#include "tst_uploadnotice.moc"
