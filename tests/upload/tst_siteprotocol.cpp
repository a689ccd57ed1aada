/*
 * Checks the functions that build the site's requests, read its replies and judge its links,
 * servers, redirects and errors, without opening a connection. Requests are compared as exact text
 * or bytes; replies are given as literal XML or JSON, broken ones included, and compared with the
 * fields that should come out. Most tests come in pairs: a function ending in _data fills a table,
 * then its partner runs once per row, fetches the columns by name and makes the call. The tests
 * share no state, so none depends on another having run first.
 */
#include "upload/siteprotocol.h"

#include <QRegularExpression>
#include <QtTest>

#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace SiteProtocol;

// Lets a LoginResult travel in a QVariant, which is how Qt Test stores the cells of a table
// column. The macro has to stand at global scope, hence the qualified name despite the using
// directive above.
Q_DECLARE_METATYPE(SiteProtocol::LoginResult)

class tst_SiteProtocol : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds these slots by name through the meta-object: X_data() is run to fill the table
    // for X() and is not a test itself. Renaming one of a pair without the other leaves the test
    // without its rows.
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
    void uploadReplyWithRepeatedKeysKeepsNothing();
    void acceptableLink_data();
    void acceptableLink();
    void acceptableServer_data();
    void acceptableServer();
    void mayFollowRedirect_data();
    void mayFollowRedirect();
    void fitsLoginForm_data();
    void fitsLoginForm();
    void failureForNetworkError_data();
    void failureForNetworkError();
    void uploadDeadlineGrowsWithTheBody_data();
    void uploadDeadlineGrowsWithTheBody();
    void logPrefixIsShort();
};

// The rows fix two steps: each character becomes one Latin-1 byte, then a byte other than a
// letter, a digit or one of "-._~" becomes a percent sign and two capital hex digits. A space is
// %20 and not the plus sign that HTML forms use.
void tst_SiteProtocol::loginBody_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty values") << QString() << QString() << QByteArray("op=api_get_limits&login=&password=");
    QTest::newRow("unreserved stay") << "Az09-._~" << "x" << QByteArray("op=api_get_limits&login=Az09-._~&password=x");
    QTest::newRow("form characters") << "a b" << "&=+%" << QByteArray("op=api_get_limits&login=a%20b&password=%26%3D%2B%25");
    // U+00E9 goes out as the single byte E9, not as its UTF-8 pair C3 A9. U+00FF is the last
    // character that still fits.
    QTest::newRow("latin-1 upper half") << QString::fromUtf8("caf\xc3\xa9") << QString::fromUtf8("\xc3\xbf")
                                        << QByteArray("op=api_get_limits&login=caf%E9&password=%FF");
    // Characters past U+00FF turn into a question mark, which is then encoded like a typed one:
    // U+20AC after "a" gives a%3F.
    QTest::newRow("beyond latin-1") << QString::fromUtf8("\xd0\xaf") << QString::fromUtf8("a\xe2\x82\xac")
                                    << QByteArray("op=api_get_limits&login=%3F&password=a%3F");
    // The emoji takes two QChars, a surrogate pair, yet must give one %3F and not two. The
    // password shows that a typed "?" gives the same %3F, so the loss cannot be seen in the body;
    // fitsLoginForm() is the way to notice it beforehand.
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

// The hash is taken over the number's decimal digits as text, not over its binary form: the first
// value is the MD5 of "0", the second that of "12345".
void tst_SiteProtocol::boundaryIsMd5OfTheNumber()
{
    QCOMPARE(boundaryFor(0), QString("cfcd208495d565ef66e7dff9f98764da"));
    QCOMPARE(boundaryFor(12345), QString("827ccb0eea8a706c4c34a16891f84e7b"));
    const QRegularExpression form("^[0-9a-f]{32}$");
    const QString a = newBoundary();
    const QString b = newBoundary();
    QVERIFY(form.match(a).hasMatch());
    QVERIFY(form.match(b).hasMatch());
    // A newBoundary() that gave a constant would pass both checks of form, so two calls in a row
    // must also differ.
    QVERIFY(a != b);
}

// The time fields are zero-padded and use the 24-hour clock, so 3:04:05 becomes 03.04.05 and
// 23:59:58 stays as it is.
void tst_SiteProtocol::fileNameCarriesTimeAndType_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::newRow("png, padded") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)) << 0
                                 << "screen_2024.01.02_03.04.05.png";
    QTest::newRow("jpeg, afternoon is 24-hour") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58)) << 1
                                                << "screen_1999.12.31_23.59.58.jpg";
    // The number 0 is PNG and other numbers fall to JPEG, so a stray value such as -1 still gives
    // a usable name and encoder.
    QTest::newRow("any other number is jpeg") << QDateTime(QDate(2030, 6, 15), QTime(12, 0, 0)) << -1
                                              << "screen_2030.06.15_12.00.00.jpg";
}

void tst_SiteProtocol::fileNameCarriesTimeAndType()
{
    QFETCH(QDateTime, when);
    QFETCH(int, format);
    QFETCH(QString, name);
    QCOMPARE(uploadFileName(when, imageFormat(format)), name);
    // The two names for JPEG differ: the file ends in "jpg", while the encoder is asked for as
    // "JPEG".
    QCOMPARE(QByteArray(encoderName(imageFormat(format))), QByteArray(format == 0 ? "PNG" : "JPEG"));
}

// The script name is appended with a slash of its own and nothing is tidied up: a server address
// that already ends in a slash yields two in a row.
void tst_SiteProtocol::uploadUrlIsPlainConcatenation()
{
    QCOMPARE(uploadUrlText("http://u1.example/x"), QString("http://u1.example/x/upload_flash.cgi"));
    QCOMPARE(uploadUrlText("http://u1.example/"), QString("http://u1.example//upload_flash.cgi"));
}

// The image's length is passed explicitly because a constructor that stops at the first zero byte
// would keep only the 8 bytes before it. The 17 counts 16 written bytes and the literal's own
// closing zero, so the image also ends in a zero byte.
void tst_SiteProtocol::multipartBodyByteForByte()
{
    // The image holds CRLFs, a zero byte and a look-alike delimiter: it must pass untouched.
    const QByteArray image("\x89PNG\r\n\x1a\n\0--b--\r\n", 17);
    // The file name goes out twice, once as a field of its own and once in the header of Filedata.
    // The CRLF ahead of the closing delimiter belongs to the delimiter and is added whatever the
    // image ends with; the delimiter has two more dashes in front than the boundary named in the
    // content type.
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

// A row holds the reply, the result held before it, the result expected after it, and whether the
// reply counts as a refusal. Fields the reply does not set must come through from the earlier
// result.
void tst_SiteProtocol::loginReply_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<LoginResult>("before");
    QTest::addColumn<LoginResult>("after");
    QTest::addColumn<bool>("refused");

    const LoginResult none;
    // Every field has a value here, so a row starting from it shows whether the reader cleared
    // something it should have left alone.
    const LoginResult held{"old-session", "http://old", 7, "old error"};
    // The limit is given in units of 1048576 bytes, so 5 becomes 5242880. ExtNotAllowed and its
    // child are unknown to the result and are passed over without ending the reading.
    QTest::newRow("full answer")
        << QByteArray("<?xml version=\"1.0\"?><Data><SessionID>s1</SessionID><ServerURL>http://u1</ServerURL>"
                      "<MaxUploadFilesize>5</MaxUploadFilesize><ExtNotAllowed><Ext>exe</Ext></ExtNotAllowed></Data>")
        << none << LoginResult{"s1", "http://u1", 5242880, ""} << false;
    QTest::newRow("names are case-sensitive")
        << QByteArray("<Data><sessionid>x</sessionid><SERVERURL>y</SERVERURL><ServerURL>http://u</ServerURL></Data>")
        << none << LoginResult{"", "http://u", 0, ""} << false;
    // A limit that cannot be read is stored as 0 and replaces the 7 held before; the other three
    // fields stay.
    QTest::newRow("limit not a number")
        << QByteArray("<Data><MaxUploadFilesize>5MB</MaxUploadFilesize></Data>") << held
        << LoginResult{"old-session", "http://old", 0, "old error"} << false;
    // 3000000000 is above 2147483647, the largest signed 32-bit number, so the limit comes out as
    // 0 instead of a wrapped value.
    QTest::newRow("limit beyond 32 bits")
        << QByteArray("<Data><MaxUploadFilesize>3000000000</MaxUploadFilesize></Data>") << none << LoginResult{}
        << false;
    // The sign is kept: -2 times 1048576 is -2097152. Code that uses the limit therefore has to
    // expect values below zero.
    QTest::newRow("negative limit")
        << QByteArray("<Data><MaxUploadFilesize>-2</MaxUploadFilesize></Data>") << none
        << LoginResult{"", "", -2097152, ""} << false;
    // The product is 2251799812636672, far past 32 bits, so the number must be widened to 64 bits
    // before it is multiplied, as the expected value does too.
    QTest::newRow("largest limit does not overflow")
        << QByteArray("<Data><MaxUploadFilesize>2147483647</MaxUploadFilesize></Data>") << none
        << LoginResult{"", "", qint64(2147483647) * 1048576, ""} << false;
    // An Error element that is complete and empty lets the login go on, and the elements after it
    // are still read. Compare the last Error row below, where the document ends inside the
    // element.
    QTest::newRow("empty Error is no refusal")
        << QByteArray("<Data><Error></Error><SessionID>s</SessionID><ServerURL>http://u</ServerURL></Data>") << none
        << LoginResult{"s", "http://u", 0, ""} << false;
    // What was read ahead of the Error is kept, but the SessionID after it is not, so a refused
    // login does not pick up a session from the same reply.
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
    // The child makes reading SessionID fail, and the reader stops there. The well-formed
    // ServerURL after it is lost as well.
    QTest::newRow("child element in a text element is an error")
        << QByteArray("<Data><SessionID><b>s</b></SessionID><ServerURL>http://u</ServerURL></Data>") << none
        << LoginResult{} << false;
    // The text of the message is lost, but the refusal is not. The result's authError is empty
    // here, so a caller must go by the refused flag and not by whether there is a message.
    QTest::newRow("Error cut short refuses")
        << QByteArray("<Data><ServerURL>http://u</ServerURL><Error>Wrong log") << none
        << LoginResult{"", "http://u", 0, ""} << true;
    // Text ahead of the child survives, with its trailing space, while the child's own "x" is
    // dropped.
    QTest::newRow("Error broken by a child refuses")
        << QByteArray("<Data><ServerURL>http://u</ServerURL><Error>Wrong <b>x</b></Error></Data>") << none
        << LoginResult{"", "http://u", 0, "Wrong "} << true;
    QTest::newRow("Error cut short before its text refuses")
        << QByteArray("<Data><ServerURL>http://u</ServerURL><Error>") << none
        << LoginResult{"", "http://u", 0, ""} << true;
    // The bare ampersand and the mismatched tag make this a parse error, and no known element came
    // before it, so the held result passes through unchanged and without a refusal.
    QTest::newRow("not xml") << QByteArray("<html><body>Maintenance & stuff</p>") << held << held << false;
    QTest::newRow("empty") << QByteArray() << none << none << false;
}

void tst_SiteProtocol::loginReply()
{
    QFETCH(QByteArray, xml);
    QFETCH(LoginResult, before);
    QFETCH(LoginResult, after);
    QFETCH(bool, refused);
    // The earlier result goes in as the starting value and a new one comes back. It is compared
    // field by field so that a failure names the field that differs.
    const LoginReading reading = readLoginReply(xml, before);
    QCOMPARE(reading.result.sessionId, after.sessionId);
    QCOMPARE(reading.result.serverUrl, after.serverUrl);
    QCOMPARE(reading.result.maxUploadSize, after.maxUploadSize);
    QCOMPARE(reading.result.authError, after.authError);
    QCOMPARE(reading.refused, refused);
}

// The result can hold one limit, the last, while limitsSeen lists each in the order of the reply:
// 1 gives 1048576 and the unreadable "x" gives 0. Without a second argument the reading starts
// from a default result.
void tst_SiteProtocol::loginReplyReportsEveryLimit()
{
    const LoginReading reading =
        readLoginReply("<Data><MaxUploadFilesize>1</MaxUploadFilesize><MaxUploadFilesize>x</MaxUploadFilesize></Data>");
    QCOMPARE(reading.limitsSeen, (QVector<qint64>{1048576, 0}));
}

// The answer is one JSON object with a single wrapping character on each side, square or round
// brackets alike. The status is judged before the link: anything but "OK" is NotAccepted, and only
// an accepted answer without a usable link is BadLink.
void tst_SiteProtocol::uploadReply_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("link"); // empty: no link
    QTest::addColumn<Failure>("failure");
    QTest::newRow("hotlink preferred")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h/1.png\",\"link_url\":\"http://p/1\"}]")
        << "http://h/1.png" << Failure::None;
    QTest::newRow("empty hotlink falls back")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"\",\"link_url\":\"http://p/1\"}]") << "http://p/1"
        << Failure::None;
    QTest::newRow("link only") << QByteArray("({\"status\":\"OK\",\"link_url\":\"http://p/2\"})") << "http://p/2"
                               << Failure::None;
    QTest::newRow("OK without links") << QByteArray("[{\"status\":\"OK\"}]") << QString() << Failure::BadLink;
    // A number where a link belongs reads as an empty string, so it takes the same path as an
    // empty hotlink_url and link_url is used.
    QTest::newRow("non-string link reads empty")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":5,\"link_url\":\"http://p/3\"}]") << "http://p/3"
        << Failure::None;
    QTest::newRow("non-string links only") << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":[\"http://h\"]}]")
                                           << QString() << Failure::BadLink;
    // A status of OK does not vouch for the link: markup or a scheme other than http and https
    // gives BadLink and an empty link.
    QTest::newRow("markup link") << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"<b>FAILED</b>\"}]") << QString()
                                 << Failure::BadLink;
    QTest::newRow("javascript link") << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"javascript:alert(1)\"}]")
                                     << QString() << Failure::BadLink;
    QTest::newRow("status is case-sensitive") << QByteArray("[{\"status\":\"ok\",\"hotlink_url\":\"http://h\"}]")
                                              << QString() << Failure::NotAccepted;
    QTest::newRow("status not OK") << QByteArray("[{\"status\":\"Error\",\"hotlink_url\":\"http://h\"}]") << QString()
                                   << Failure::NotAccepted;
    QTest::newRow("no status") << QByteArray("[{\"hotlink_url\":\"http://h\"}]") << QString() << Failure::NotAccepted;
    // White space has to go before the wrapper does. Otherwise the line break would be taken for
    // the closing character and the real bracket would stay behind the object.
    QTest::newRow("line break after the wrapper")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}]\n") << "http://h" << Failure::None;
    QTest::newRow("white space around")
        << QByteArray(" \r\n\t[{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}]\r\n\r\n") << "http://h"
        << Failure::None;
    // With its first and last characters taken as the wrapper, a bare object loses its own braces
    // and no longer parses.
    QTest::newRow("no wrapper") << QByteArray("{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}") << QString()
                                << Failure::NotAccepted;
    // The 45 bytes are the 42 of the answer, the zero byte and "ga". Reading stops at the zero;
    // otherwise the last character would be "a" and the text inside would not parse.
    QTest::newRow("zero byte ends the text")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}]\0garbage", 45) << "http://h"
        << Failure::None;
    // Inside the wrapper stands an array, not an object, so there is no status to find.
    QTest::newRow("top level array") << QByteArray("[[\"OK\"]]") << QString() << Failure::NotAccepted;
    // The answer object's own reader: JSON's rules, the last of a key given twice.
    QTest::newRow("key given twice: the last counts")
        << QByteArray("[{\"status\":\"Error\",\"hotlink_url\":\"http://a\",\"status\":\"OK\",\"hotlink_url\":\"http://b\"}]")
        << "http://b" << Failure::None;
    QTest::newRow("array then string under one key")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":[{\"b\":1}],\"hotlink_url\":\"http://h/2\"}]")
        << "http://h/2" << Failure::None;
    // The last value counts even when its type is of no use: the object replaces the string, reads
    // as empty, and the link falls back to link_url.
    QTest::newRow("string then object under one key")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\",\"hotlink_url\":{\"a\":[]},\"link_url\":\"http://p\"}]")
        << "http://p" << Failure::None;
    // The inner "status":"no" lies three objects down and must not be mistaken for the answer's
    // own. Only keys of the outermost object count.
    QTest::newRow("nested values of every kind are skipped")
        << QByteArray("[{\"x\":{\"a\":[1,-2.5e+3,true,false,null,\"s\",{},[]],\"b\":{\"c\":{\"status\":\"no\"}}},"
                      "\"status\":\"OK\",\"hotlink_url\":\"http://h/3\"}]")
        << "http://h/3" << Failure::None;
    QTest::newRow("escapes in keys and values")
        << QByteArray("[{\"st\\u0061tus\":\"O\\u004B\",\"hotlink_url\":\"http:\\/\\/h\\/%C3%A9\"}]")
        << "http://h/%C3%A9" << Failure::None;
    QTest::newRow("UTF-8 in a value") << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h/\xc3\xa9\"}]")
                                      << QString::fromUtf8("http://h/\xc3\xa9") << Failure::None;
    // Status and link have both been read by the time the stray comma is met, yet the whole answer
    // is refused. The same goes for the malformed rows that follow: nothing is taken from an
    // object that does not parse to its end.
    QTest::newRow("trailing comma") << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\",}]") << QString()
                                    << Failure::NotAccepted;
    QTest::newRow("unclosed nested array")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\",\"x\":[1,2}]") << QString() << Failure::NotAccepted;
    QTest::newRow("raw line break in a string")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\n\"}]") << QString() << Failure::NotAccepted;
    QTest::newRow("bad escape") << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\\x\"}]") << QString()
                                << Failure::NotAccepted;
    QTest::newRow("number with a leading zero")
        << QByteArray("[{\"status\":\"OK\",\"n\":012,\"hotlink_url\":\"http://h\"}]") << QString() << Failure::NotAccepted;
    QTest::newRow("misspelt literal")
        << QByteArray("[{\"status\":\"OK\",\"n\":nul,\"hotlink_url\":\"http://h\"}]") << QString() << Failure::NotAccepted;
    QTest::newRow("two objects") << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\"}{}]") << QString()
                                 << Failure::NotAccepted;
    QTest::newRow("object key not a string")
        << QByteArray("[{\"status\":\"OK\",\"x\":{1:2},\"hotlink_url\":\"http://h\"}]") << QString() << Failure::NotAccepted;
    // 30000 arrays inside one another are skipped and the link still comes back, so the reader can
    // neither give up at a fixed depth nor use so much stack per level that it runs out.
    QTest::newRow("brackets far deeper than any answer")
        << QByteArray("[{\"status\":\"OK\",\"hotlink_url\":\"http://h\",\"x\":") + QByteArray(30000, '[')
               + QByteArray(30000, ']') + QByteArray("}]")
        << "http://h" << Failure::None;
    QTest::newRow("empty") << QByteArray() << QString() << Failure::NotAccepted;
    // One character cannot be both the opening and the closing wrapper, so the length must be
    // checked before both are taken off.
    QTest::newRow("one character") << QByteArray("[") << QString() << Failure::NotAccepted;
}

void tst_SiteProtocol::uploadReply()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, link);
    QFETCH(Failure, failure);
    const UploadReading reading = readUploadReply(json);
    // The ok flag must be true exactly when the failure is None, and the link must be empty for
    // each failure in the table, so the three fields cannot contradict each other.
    QCOMPARE(reading.ok, failure == Failure::None);
    QCOMPARE(reading.link, link);
    QCOMPARE(reading.failure, failure);
}

// Qt's JSON reader keeps the first value of a key given twice when that value
// is an array or object: a site could grow the program with every answer.
void tst_SiteProtocol::uploadReplyWithRepeatedKeysKeepsNothing()
{
    QByteArray answer("[{\"status\":\"OK\"");
    // Piles up more than a thousand arrays under the single key "a" until the answer reaches 60
    // KiB. The line after the loop closes with a plain number under the same key, which makes all
    // those arrays superseded values.
    while (answer.size() < 60 * 1024)
        answer += ",\"a\":[{\"b\":[1,2,3,{\"c\":\"dddddddddddddddd\"}]}]";
    answer += ",\"a\":2,\"hotlink_url\":\"http://h/1\"}]";
    // This check runs on every platform, ahead of the skip. It also gets one-time allocations of
    // the first reading out of the way before the count below begins.
    QCOMPARE(readUploadReply(answer).link, QString("http://h/1"));
#ifndef __GLIBC__
    QSKIP("needs glibc's count of live bytes");
#else
    // Large blocks come from mmap and are counted apart from the heap, so both figures are needed
    // for the bytes in use.
    const auto live = [] {
        const struct mallinfo2 info = mallinfo2();
        return qint64(info.uordblks + info.hblkhd);
    };
    // The limit of 1 MiB over 300 readings leaves about 3.5 KB for each, a small part of one 60
    // KiB answer, so even a partial build-up shows.
    const qint64 before = live();
    for (int i = 0; i < 300; ++i)
        QVERIFY(readUploadReply(answer).ok);
    // 300 readings that each kept the answer's worth would hold some 18 MB.
    QVERIFY2(live() - before < 1024 * 1024, qPrintable(QString::number(live() - before)));
#endif
}

// An acceptable link is absolute http or https with a host, at most 2048 characters long, and
// without user info, white space, markup, quotes or invisible characters.
void tst_SiteProtocol::acceptableLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("http") << "http://i.example/a/1.png" << true;
    QTest::newRow("https with port, query, fragment") << "https://i.example:8443/a?b=1&c=2#d" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://i.example/1" << true;
    QTest::newRow("percent-encoded") << "http://i.example/a%20b" << true;
    // The literal is split because a hex escape takes in as many hex digits as follow it, and the
    // "c" of "cher" is one.
    QTest::newRow("international host") << QString::fromUtf8("http://b\xc3\xbc" "cher.example/1") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://i.example/1" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("no host") << "http:///1.png" << false;
    // Without the slashes this parses as a scheme and a path, so there is no host even though the
    // text seems to show one.
    QTest::newRow("no slashes") << "http:i.example/1" << false;
    QTest::newRow("relative") << "/files/1.png" << false;
    QTest::newRow("markup") << "<b>Upload FAILED</b>" << false;
    QTest::newRow("markup in a path") << "http://i.example/<b>x</b>" << false;
    QTest::newRow("quote") << "http://i.example/\"onmouseover" << false;
    QTest::newRow("space") << "http://i.example/a b" << false;
    QTest::newRow("newline") << "http://i.example/1\nhttp://j.example/2" << false;
    QTest::newRow("carriage return") << "http://i.example/1\r" << false;
    QTest::newRow("tab") << "http://i.example/\t1" << false;
    // U+202E makes the text after it display backwards: "gnp.1" would be shown as "1.png".
    QTest::newRow("right-to-left override") << QString::fromUtf8("http://i.example/\xe2\x80\xaegnp.1") << false;
    QTest::newRow("zero width space") << QString::fromUtf8("http://i.exa\xe2\x80\x8bmple/1") << false;
    QTest::newRow("longest") << "http://i.example/" + QString(2048 - 17, 'x') << true;
    QTest::newRow("one too long") << "http://i.example/" + QString(2049 - 17, 'x') << false;
    // User info makes a link read as one host and lead to another.
    QTest::newRow("user info") << "http://good.example@evil.example/p" << false;
    QTest::newRow("user and password") << "https://good.example:x@evil.example/p" << false;
    // An empty user name still puts an at sign ahead of the host, so asking whether the user info
    // is non-empty would not be enough. The two rows below show that an at sign past the host is
    // fine.
    QTest::newRow("empty user info") << "http://@evil.example/p" << false;
    QTest::newRow("at sign in the path") << "http://i.example/a@b.png" << true;
    QTest::newRow("at sign in the query") << "http://i.example/p?by=a@b" << true;
}

void tst_SiteProtocol::acceptableLink()
{
    QFETCH(QString, link);
    QFETCH(bool, acceptable);
    QCOMPARE(SiteProtocol::acceptableLink(link), acceptable);
}

// The server address comes from the login reply, so it is judged against the address the login
// went to: after an https login a plain http server is refused, while a step up from http to https
// is allowed.
void tst_SiteProtocol::acceptableServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("http from http") << "http://u.example/up" << "http://s.example/login" << true;
    QTest::newRow("https from http") << "https://u.example" << "http://s.example/login" << true;
    QTest::newRow("https from https") << "https://u.example/" << "https://s.example/login" << true;
    QTest::newRow("http from https") << "http://u.example" << "https://s.example/login" << false;
    // Schemes are compared without regard to case, or capitals would slip past the rule of the row
    // above.
    QTest::newRow("HTTP from HTTPS") << "HTTP://u.example" << "HTTPS://s.example/login" << false;
    QTest::newRow("file") << "file:///tmp" << "http://s.example/login" << false;
    QTest::newRow("ftp") << "ftp://u.example" << "http://s.example/login" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << "http://s.example/login" << false;
    QTest::newRow("no host") << "http:///up" << "http://s.example/login" << false;
    QTest::newRow("bare host") << "u.example" << "http://s.example/login" << false;
    QTest::newRow("newline") << "http://u.example\nhttp://v.example" << "http://s.example/login" << false;
    QTest::newRow("space") << "http://u.example/a b" << "http://s.example/login" << false;
}

void tst_SiteProtocol::acceptableServer()
{
    QFETCH(QString, server);
    QFETCH(QString, login);
    QFETCH(bool, acceptable);
    QCOMPARE(SiteProtocol::acceptableServer(server, QUrl(login)), acceptable);
}

// A redirect may lead to another host but not from https down to http, nor to a scheme other than
// these two, nor to an address without a host.
void tst_SiteProtocol::mayFollowRedirect_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("follow");
    QTest::newRow("http to http") << "http://a.example/login" << "http://b.example/login" << true;
    QTest::newRow("http to https") << "http://a.example/login" << "https://a.example/login" << true;
    QTest::newRow("https to https") << "https://a.example/login" << "https://b.example/x" << true;
    QTest::newRow("https to http") << "https://a.example/login" << "http://a.example/login" << false;
    QTest::newRow("to file") << "http://a.example/login" << "file:///etc/passwd" << false;
    QTest::newRow("to ftp") << "http://a.example/login" << "ftp://a.example/login" << false;
    QTest::newRow("to no host") << "http://a.example/login" << "http:///login" << false;
}

void tst_SiteProtocol::mayFollowRedirect()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, follow);
    QCOMPARE(SiteProtocol::mayFollowRedirect(QUrl(from), QUrl(to)), follow);
}

// Text fits when its characters lie at or below U+00FF, the range loginBody() can send without
// turning them into question marks. Form characters such as "&" fit because they are
// percent-encoded on the way.
void tst_SiteProtocol::fitsLoginForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("ascii with form characters") << "a&b=c+d%e f" << true;
    QTest::newRow("latin-1 upper half") << QString::fromUtf8("J\xc3\xb6rg \xc3\xbf") << true;
    QTest::newRow("euro sign") << QString::fromUtf8("pay\xe2\x82\xac") << false;
    QTest::newRow("cyrillic") << QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80") << false;
    QTest::newRow("cjk") << QString::fromUtf8("\xe5\xaf\x86\xe7\xa0\x81") << false;
    QTest::newRow("emoji") << QString::fromUtf8("\xf0\x9f\x98\x80") << false;
}

void tst_SiteProtocol::fitsLoginForm()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    QCOMPARE(SiteProtocol::fitsLoginForm(text), fits);
}

// A status of 0 stands for no HTTP answer at all. The table separates failures of the connection
// from errors that the server itself reported.
void tst_SiteProtocol::failureForNetworkError_data()
{
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<Failure>("failure");
    QTest::newRow("none") << QNetworkReply::NoError << 200 << Failure::None;
    QTest::newRow("unknown host") << QNetworkReply::HostNotFoundError << 0 << Failure::Unreachable;
    QTest::newRow("refused") << QNetworkReply::ConnectionRefusedError << 0 << Failure::Unreachable;
    QTest::newRow("dropped") << QNetworkReply::RemoteHostClosedError << 0 << Failure::Unreachable;
    QTest::newRow("certificate") << QNetworkReply::SslHandshakeFailedError << 0 << Failure::UntrustedCertificate;
    // Aborting a QNetworkReply gives OperationCanceledError, and it is reported as a timeout. Code
    // that aborts a request for another reason has to tell the two apart before it asks here.
    QTest::newRow("idle timeout") << QNetworkReply::OperationCanceledError << 0 << Failure::TimedOut;
    QTest::newRow("timeout") << QNetworkReply::TimeoutError << 0 << Failure::TimedOut;
    // There is a status here, 407, but the error code is looked at first; otherwise this would
    // come out as ServerError.
    QTest::newRow("proxy") << QNetworkReply::ProxyAuthenticationRequiredError << 407 << Failure::ProxyAuthentication;
    QTest::newRow("500") << QNetworkReply::InternalServerError << 500 << Failure::ServerError;
    QTest::newRow("503") << QNetworkReply::ServiceUnavailableError << 503 << Failure::ServerError;
    QTest::newRow("404") << QNetworkReply::ContentNotFoundError << 404 << Failure::ServerError;
    // No specific case covers this error and there was no answer to blame on the server, so it
    // ends in the catch-all.
    QTest::newRow("other, no answer") << QNetworkReply::ProtocolFailure << 0 << Failure::NetworkOther;
}

void tst_SiteProtocol::failureForNetworkError()
{
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, status);
    QFETCH(Failure, failure);
    QCOMPARE(SiteProtocol::failureForNetworkError(error, status), failure);
}

void tst_SiteProtocol::uploadDeadlineGrowsWithTheBody_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("deadlineMs");
    // 32 KiB a second is the slowest line the upload waits for.
    QTest::newRow("nothing") << qint64(0) << 120000;
    // 2 MiB at 32 KiB a second takes 64 seconds, less than the floor of 120, so the floor holds.
    QTest::newRow("a screenshot") << qint64(2 * 1024 * 1024) << 120000;
    // 120 times 32 KiB takes exactly 120 seconds, the point where floor and rate meet. Past it the
    // time grows: 10 MiB gives 320 seconds.
    QTest::newRow("where the rate takes over") << qint64(120 * 32 * 1024) << 120000;
    QTest::newRow("10 MiB") << qint64(10 * 1024 * 1024) << 320000;
    // 2 to the 50th bytes would take 2 to the 35th seconds. In milliseconds that does not fit an
    // int, so the deadline stops at the largest int instead of wrapping to a negative one.
    QTest::newRow("absurd") << (qint64(1) << 50) << std::numeric_limits<int>::max();
}

void tst_SiteProtocol::uploadDeadlineGrowsWithTheBody()
{
    QFETCH(qint64, bytes);
    QFETCH(int, deadlineMs);
    QCOMPARE(SiteProtocol::uploadDeadlineMs(bytes), deadlineMs);
}

void tst_SiteProtocol::logPrefixIsShort()
{
    QCOMPARE(logPrefix("[{\"status\":\"OK\"}]"), QString("[{\"status\":\"OK\"}]"));
    // The size works out to 204800 bytes. The first 256 are kept and the full length is added, so
    // the log still tells how large the reply was; a short text comes back unchanged.
    const QString long_ = logPrefix(QByteArray(200 * 1024 * 1024 / 1024, 'x'));
    QCOMPARE(long_, QString(256, 'x') + "... (204800 bytes)");
}

// Runs the tests without an application object, which is enough because nothing here needs an
// event loop.
QTEST_APPLESS_MAIN(tst_SiteProtocol)
#include "tst_siteprotocol.moc"
