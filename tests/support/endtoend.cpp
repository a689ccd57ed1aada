/*
 * Takes an end-to-end case from a configured site and home, through the running program, to the
 * link read off the clipboard. The home has to be set up before the program starts, because the
 * log path is built on it. A failed QVERIFY or QCOMPARE in these helpers returns from that helper
 * alone, so the caller carries on unless it checks for itself.
 */
#include "endtoend.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

void EndToEndTest::setUpSite()
{
    QVERIFY(site.start());
}

void EndToEndTest::showPattern(const QSize &size,
                               const std::function<bool(ScreenPicture::Window &, const QImage &)> &show)
{
    pattern = ScreenPicture::pattern(size).convertToFormat(QImage::Format_RGB32);
    picture.reset(new ScreenPicture::Window(pattern));
    QVERIFY2(show(*picture, pattern), "the pattern did not show on the screen");
}

void EndToEndTest::setUpHome(const QString &plainPassword)
{
    QVERIFY(site.configure({{"login", "ok"}, {"upload", "ok"}}));
    home.reset(new Desktop::ScratchHome);
    QSettings settings(home->configPath(), QSettings::IniFormat);
    settings.setValue("server", site.loginUrl());
    settings.setValue("login", "alice");
    // An empty password that is not null is still written; a null one leaves the key out.
    if (!plainPassword.isNull())
        settings.setValue("password", plainPassword);
}

void EndToEndTest::tearDownProgram()
{
    const bool failed = QTest::currentTestFailed();
    if (program && program->isRunning())
        quitProgram();
    // The log lies in the scratch home, so it has to be read before home.reset().
    if (failed && home)
        qWarning().noquote() << "the program's log:\n" + programLog();
    program.reset();
    home.reset();
}

void EndToEndTest::startProgram(const QProcessEnvironment &environment, const QStringList &launcher)
{
    program.reset(new RealProgram);
    program->setLauncher(launcher);
    // In the tray means constructed, and so holding its capture key and its bus name.
    QVERIFY(program->start(logPath(), environment));
    pid = program->pid();
}

void EndToEndTest::quitProgram()
{
    QVERIFY(program->quit());
    QCOMPARE(program->qprocess().exitCode(), 0);
}

QString EndToEndTest::logPath() const
{
    return home->path() + "/kestrelpix.log";
}

QString EndToEndTest::programLog() const
{
    QFile log(logPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QString EndToEndTest::clipboardText() const
{
    return Desktop::clipboardText();
}

QString EndToEndTest::waitForLinkOnClipboard(const QString &before, int timeoutMs)
{
    QString text;
    const bool arrived = QTest::qWaitFor([&] {
        // Kept outside the lambda so that the text returned is the one that passed the test, not a
        // second reading.
        text = clipboardText();
        return text != before && text.startsWith(site.url());
    }, timeoutMs);
    return arrived ? text : QString();
}
