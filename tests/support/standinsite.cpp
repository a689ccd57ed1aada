/*
 * Runs the site's Python script as a child process and reaches it in three ways. A JSON line on
 * its standard output tells port, address and certificate once it is up; HTTP requests made by
 * exchange() change its settings and fetch stored pictures; a log with one JSON object per line
 * tells what it received. start() has to succeed before requests can work, while the log stays
 * readable after stop().
 */
#include "standinsite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>

StandInSite::~StandInSite()
{
    // Runs before the members are destroyed, so the script has ended by the time the temporary
    // store is deleted.
    stop();
}

QString StandInSite::scriptPath()
{
    return QStringLiteral(KESTRELPIX_SOURCE_DIR "/tests/site/standin_site.py");
}

bool StandInSite::start(const QStringList &flags, bool tls)
{
    stop();
    if (!store.isValid())
        return false;
    logPath = store.filePath(QStringLiteral("received.jsonl"));
    // A restart reuses the same store, so the old log goes first and received() counts from zero
    // again.
    QFile::remove(logPath);
    QStringList args{scriptPath(), "--port", "0", "--store", store.path(), "--log", logPath};
    if (tls)
        args << "--tls";
    args << flags;
    // Debian's own interpreter: the script needs nothing beyond its standard library.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("/usr/bin/python3"), args);
    if (!process.waitForStarted(5000))
        return false;
    // The wait ends with a full line, after 15 seconds, or as soon as the script dies; the short
    // slices let the last two be noticed.
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && timer.elapsed() < 15000 && process.state() == QProcess::Running)
        process.waitForReadyRead(200);
    // Without a line the parse gives an empty object and so port 0, which the check below treats
    // as a failed start.
    const QJsonObject ready = QJsonDocument::fromJson(process.readLine()).object();
    sitePort = ready.value("port").toInt();
    baseUrl = ready.value("url").toString();
    certPath = ready.value("cert").toString();
    secure = tls;
    if (sitePort <= 0) {
        stop();
        return false;
    }
    return true;
}

void StandInSite::stop()
{
    // The script is first asked to end and killed only if it is still there after five seconds.
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    sitePort = 0;
}

bool StandInSite::isRunning() const
{
    return process.state() == QProcess::Running;
}

QSslCertificate StandInSite::certificate() const
{
    QFile file(certPath);
    if (!file.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(&file, QSsl::Pem);
}

QPair<int, QByteArray> StandInSite::exchange(const QByteArray &method, const QString &path,
                                             const QByteArray &body) const
{
    // Blocking calls on a socket of our own: no event loop runs, so nothing
    // of the code under test moves while a test talks to the site.
    std::unique_ptr<QTcpSocket> socket;
    if (secure) {
        auto *ssl = new QSslSocket;
        auto config = ssl->sslConfiguration();
        // Replaces the list of authorities for this socket alone: the handshake succeeds only with
        // the site's own certificate, and the rest of the process does not come to trust it.
        config.setCaCertificates({certificate()});
        ssl->setSslConfiguration(config);
        socket.reset(ssl);
        socket->setProxy(QNetworkProxy::NoProxy);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(sitePort));
        if (!ssl->waitForEncrypted(5000))
            return {-1, {}};
    } else {
        socket.reset(new QTcpSocket);
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(sitePort));
        if (!socket->waitForConnected(5000))
            return {-1, {}};
    }
    // With "Connection: close" the end of the connection marks the end of the answer, so the
    // body's length need not be parsed.
    QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!body.isEmpty())
        request += "Content-Type: application/json\r\n";
    request += "\r\n" + body;
    socket->write(request);
    QByteArray answer;
    while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(5000))
        answer += socket->readAll();
    // Bytes that came in together with the close are still buffered after the loop.
    answer += socket->readAll();
    const int split = answer.indexOf("\r\n\r\n");
    if (split < 0)
        return {-1, {}};
    // "HTTP/1.1 200 OK" split at spaces has 200 at index 1. A malformed status line gives 0,
    // whereas -1 means no complete answer came.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    return {statusLine.value(1).toInt(), answer.mid(split + 4)};
}

bool StandInSite::configure(const QJsonObject &changes)
{
    return exchange("POST", QStringLiteral("/_admin/config"), QJsonDocument(changes).toJson(QJsonDocument::Compact))
               .first
        == 200;
}

QImage StandInSite::storedImage(const QString &link) const
{
    const auto answer = get(link);
    if (answer.first != 200)
        return QImage();
    return QImage::fromData(answer.second).convertToFormat(QImage::Format_RGB32);
}

QPair<int, QByteArray> StandInSite::get(const QString &pathOrUrl) const
{
    const QUrl url(pathOrUrl);
    QString path = url.isRelative() ? pathOrUrl : url.path(QUrl::FullyEncoded);
    return exchange("GET", path, {});
}

QList<QJsonObject> StandInSite::received() const
{
    QList<QJsonObject> list;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return list;
    // The text after the last newline is empty and skipped. A line caught half-written parses to
    // an empty object, which has no kind and so is not counted by received(kind).
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            list << QJsonDocument::fromJson(line).object();
    }
    return list;
}

QList<QJsonObject> StandInSite::received(const QString &kind) const
{
    QList<QJsonObject> list;
    for (const QJsonObject &entry : received()) {
        if (entry.value("kind").toString() == kind)
            list << entry;
    }
    return list;
}

bool StandInSite::waitForRequests(const QString &kind, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // The log is read anew each round, and qWait lets the code under test run in between; a
    // `count` of 0 returns at once.
    while (received(kind).size() < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

QByteArray StandInSite::uploadBody(const QJsonObject &upload) const
{
    // The log entry holds only the name of the file with the body; an unreadable file and an empty
    // body both give an empty array.
    QFile file(upload.value("body_file").toString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
