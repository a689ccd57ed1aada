#include "upload/siteprotocol.h"

#include <QRegularExpression>
#include <QtTest>

using namespace SiteProtocol;

Q_DECLARE_METATYPE(SiteProtocol::LoginResult)

class tst_SiteProtocol : public QObject
{
    Q_OBJECT
private slots:
    void loginBody_data();
    void loginBody();
    void boundaryIsMd5OfTheNumber();
    void fileNameCarriesTimeAndType_data();
    void fileNameCarriesTimeAndType();
    void uploadUrlIsPlainConcatenation();
    void multipartBodyByteForByte();
    void loginReply_data();
    void loginReply();
    void loginReplyReportsEveryLimit();
    void uploadReply_data();
    void uploadReply();
};

void tst_SiteProtocol::loginBody_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty values") << QString() << QString() << QByteArray("op=api_get_limits&login=&password=");
    QTest::newRow("unreserved stay") << "Az09-._~" << "x" << QByteArray("op=api_get_limits&login=Az09-._~&password=x");
    QTest::newRow("form characters") << "a b" << "&=+%" << QByteArray("op=api_get_limits&login=a%20b&password=%26%3D%2B%25");
    QTest::newRow("latin-1 upper half") << QString::fromUtf8("caf\xc3\xa9") << QString::fromUtf8("\xc3\xbf")
                                        << QByteArray("op=api_get_limits&login=caf%E9&password=%FF");
    QTest::newRow("beyond latin-1") << QString::fromUtf8("\xd0\xaf") << QString::fromUtf8("a\xe2\x82\xac")
                                    << QByteArray("op=api_get_limits&login=%3F&password=a%3F");
    QTest::newRow("one question mark per character") << QString::fromUtf8("\xf0\x9f\x98\x80!") << "?"
                                                     << QByteArray("op=api_get_limits&login=%3F%21&password=%3F");
    QTest::newRow("control and slash") << "a/b" << QStringLiteral("\t\n")
                                       << QByteArray("op=api_get_limits&login=a%2Fb&password=%09%0A");
}

void tst_SiteProtocol::loginBody()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, body);
    QCOMPARE(SiteProtocol::loginBody(login, password), body);
}

void tst_SiteProtocol::boundaryIsMd5OfTheNumber()
{
    QCOMPARE(boundaryFor(0), QString("cfcd208495d565ef66e7dff9f98764da"));
    QCOMPARE(boundaryFor(12345), QString("827ccb0eea8a706c4c34a16891f84e7b"));
    const QRegularExpression form("^[0-9a-f]{32}$");
    const QString a = newBoundary();
    const QString b = newBoundary();
    QVERIFY(form.match(a).hasMatch());
    QVERIFY(form.match(b).hasMatch());
    QVERIFY(a != b);
}

void tst_SiteProtocol::fileNameCarriesTimeAndType_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("png, padded") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 0
                                 << "screen_2024.01.02_03.04.05.png";
    QTest::newRow("jpeg, afternoon is 24-hour") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)) << 1
                                                << "screen_1999.12.31_23.59.58.jpg";
    QTest::newRow("any other number is jpeg") << QDateTime(QDate(2030, 6, 15), QTime(12, 0, 0)) << -1
                                              << "screen_2030.06.15_12.00.00.jpg";
}

void tst_SiteProtocol::fileNameCarriesTimeAndType()
{
    QFETCH(QDateTime, when);
    QFETCH(int, format);
    QFETCH(QString, name);
    QCOMPARE(uploadFileName(when, imageFormat(format)), name);
    QCOMPARE(QByteArray(encoderName(imageFormat(format))), QByteArray(format == 0 ? "PNG" : "JPEG"));
}

void tst_SiteProtocol::uploadUrlIsPlainConcatenation()
{
    QCOMPARE(uploadUrlText("http://u1.example/x"), QString("http://u1.example/x/upload_flash.cgi"));
    QCOMPARE(uploadUrlText("http://u1.example/"), QString("http://u1.example//upload_flash.cgi"));
}

void tst_SiteProtocol::multipartBodyByteForByte()
{
    // The image holds CRLFs, a zero byte and a look-alike delimiter: it must pass untouched.
    const QByteArray image("\x89PNG\r\n\x1a\n\0--b--\r\n", 17);
    const QByteArray expected = QByteArray("--0123456789abcdef0123456789abcdef\r\n"
                                           "Content-Disposition: form-data; name=\"sess_id\"\r\n\r\n"
                                           "s355ion\r\n"
                                           "--0123456789abcdef0123456789abcdef\r\n"
                                           "Content-Disposition: form-data; name=\"Filename\"\r\n\r\n"
                                           "screen_2024.01.02_03.04.05.png\r\n"
                                           "--0123456789abcdef0123456789abcdef\r\n"
                                           "Content-Disposition: form-data; name=\"Filedata\"; "
                                           "filename=\"screen_2024.01.02_03.04.05.png\"\r\n"
                                           "Content-Type: application/octet-stream\r\n\r\n")
        + image + QByteArray("\r\n--0123456789abcdef0123456789abcdef--\r\n");
    const QByteArray body = multipartBody("0123456789abcdef0123456789abcdef", "s355ion",
                                          "screen_2024.01.02_03.04.05.png", image);
    QCOMPARE(body, expected);
    QCOMPARE(multipartContentType("0123456789abcdef0123456789abcdef"),
             QByteArray("multipart/form-data; boundary=0123456789abcdef0123456789abcdef"));
}

void tst_SiteProtocol::loginReply_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<LoginResult>("before");
    QTest::addColumn<LoginResult>("after");
    QTest::addColumn<bool>("refused");

    const LoginResult none;
    const LoginResult held{"old-session", "http://old", 7, "old error"};
    QTest::newRow("full answer")
        << QByteArray("<?xml version=\"1.0\"?><Data><SessionID>s1</SessionID><ServerURL>http://u1</ServerURL>"
                      "<MaxUploadFilesize>5</MaxUploadFilesize><ExtNotAllowed><Ext>exe</Ext></ExtNotAllowed></Data>")
        << none << LoginResult{"s1", "http://u1", 5242880, ""} << false;
    QTest::newRow("names are case-sensitive")
        << QByteArray("<Data><sessionid>x</sessionid><SERVERURL>y</SERVERURL><ServerURL>http://u</ServerURL></Data>")
        << none << LoginResult{"", "http://u", 0, ""} << false;
    QTest::newRow("limit not a number")
        << QByteArray("<Data><MaxUploadFilesize>5MB</MaxUploadFilesize></Data>") << held
        << LoginResult{"old-session", "http://old", 0, "old error"} << false;
    QTest::newRow("limit beyond 32 bits")
        << QByteArray("<Data><MaxUploadFilesize>3000000000</MaxUploadFilesize></Data>") << none << LoginResult{}
        << false;
    QTest::newRow("negative limit")
        << QByteArray("<Data><MaxUploadFilesize>-2</MaxUploadFilesize></Data>") << none
        << LoginResult{"", "", -2097152, ""} << false;
    QTest::newRow("largest limit does not overflow")
        << QByteArray("<Data><MaxUploadFilesize>2147483647</MaxUploadFilesize></Data>") << none
        << LoginResult{"", "", qint64(2147483647) * 1048576, ""} << false;
    QTest::newRow("empty Error is no refusal")
        << QByteArray("<Data><Error></Error><SessionID>s</SessionID><ServerURL>http://u</ServerURL></Data>") << none
        << LoginResult{"s", "http://u", 0, ""} << false;
    QTest::newRow("Error stops reading at once")
        << QByteArray("<Data><ServerURL>http://u</ServerURL><Error>bad</Error><SessionID>late</SessionID></Data>")
        << none << LoginResult{"", "http://u", 0, "bad"} << true;
    QTest::newRow("later element replaces earlier")
        << QByteArray("<Data><ServerURL>http://a</ServerURL><ServerURL>http://b</ServerURL></Data>") << none
        << LoginResult{"", "http://b", 0, ""} << false;
    QTest::newRow("nested anywhere")
        << QByteArray("<r><x a=\"1\"><SessionID>deep</SessionID></x></r>") << none << LoginResult{"deep", "", 0, ""}
        << false;
    QTest::newRow("malformed keeps what came before")
        << QByteArray("<Data><SessionID>s2</SessionID><ServerURL>http://u2</Server") << held
        << LoginResult{"s2", "http://old", 7, "old error"} << false;
    QTest::newRow("child element in a text element is an error")
        << QByteArray("<Data><SessionID><b>s</b></SessionID><ServerURL>http://u</ServerURL></Data>") << none
        << LoginResult{} << false;
    QTest::newRow("not xml") << QByteArray("<html><body>Maintenance & stuff</p>") << held << held << false;
    QTest::newRow("empty") << QByteArray() << none << none << false;
}

void tst_SiteProtocol::loginReply()
{
    QFETCH(QByteArray, xml);
    QFETCH(LoginResult, before);
    QFETCH(LoginResult, after);
    QFETCH(bool, refused);
    const LoginReading reading = readLoginReply(xml, before);
    QCOMPARE(reading.result.sessionId, after.sessionId);
    QCOMPARE(reading.result.serverUrl, after.serverUrl);
    QCOMPARE(reading.result.maxUploadSize, after.maxUploadSize);
    QCOMPARE(reading.result.authError, after.authError);
    QCOMPARE(reading.refused, refused);
}

void tst_SiteProtocol::loginReplyReportsEveryLimit()
{
    const LoginReading reading =
        readLoginReply("<Data><MaxUploadFilesize>1</MaxUploadFilesize><MaxUploadFilesize>x</MaxUploadFilesize></Data>");
    QCOMPARE(reading.limitsSeen, (QVector<qint64>{1048576, 0}));
}

void tst_SiteProtocol::uploadReply_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("link");
    QTest::newRow("hotlink preferred")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h/1.png\",\"link_url\":\"http://p/1\"}]") << true
        << "http://h/1.png";
    QTest::newRow("empty hotlink falls back")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"\",\"link_url\":\"http://p/1\"}]") << true
        << "http://p/1";
    QTest::newRow("link only") << QByteArray("({\"status\":\"OK\",\"link_url\":\"http://p/2\"})") << true
                               << "http://p/2";
    QTest::newRow("OK without links") << QByteArray("[{\"status\":\"OK\"}]") << true << QString();
    QTest::newRow("non-string link reads empty")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":5,\"link_url\":\"http://p/3\"}]") << true << "http://p/3";
    QTest::newRow("status is case-sensitive") << QByteArray("[{\"status\":\"ok\",\"hotlink_url\":\"http://h\"}]")
                                              << false << QString();
    QTest::newRow("status not OK") << QByteArray("[{\"status\":\"Error\",\"hotlink_url\":\"http://h\"}]") << false
                                   << QString();
    QTest::newRow("no status") << QByteArray("[{\"hotlink_url\":\"http://h\"}]") << false << QString();
    QTest::newRow("line break after the wrapper")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}]\n") << false << QString();
    QTest::newRow("no wrapper") << QByteArray("{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}") << false
                                << QString();
    QTest::newRow("zero byte ends the text")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}]\0garbage", 45) << true << "http://h";
    QTest::newRow("top level array") << QByteArray("[[\"OK\"]]") << false << QString();
    QTest::newRow("empty") << QByteArray() << false << QString();
    QTest::newRow("one character") << QByteArray("[") << false << QString();
}

void tst_SiteProtocol::uploadReply()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QString, link);
    const UploadReading reading = readUploadReply(json);
    QCOMPARE(reading.ok, ok);
    QCOMPARE(reading.link, link);
}

QTEST_APPLESS_MAIN(tst_SiteProtocol)
#include "tst_siteprotocol.moc"
