#ifndef KESTRELPIX_TESTS_ENDTOEND_H
#define KESTRELPIX_TESTS_ENDTOEND_H

// What every end-to-end test of the real program shares, on whichever test
// desktop it runs: the stand-in site, a known picture on the screen, a
// scratch home per case whose configuration names the site, the real program
// started there and quit again, its debug log, and the link read back from the
// clipboard by another client. A test derives from EndToEndTest and calls
// setUpSite() and showPattern() in initTestCase, setUpHome() in init and
// tearDownProgram() in cleanup; desktops whose clipboard is read otherwise
// override clipboardText().

#include "desktop.h"
#include "realprogram.h"
#include "screenpicture.h"
#include "standinsite.h"

#include <QImage>
#include <QObject>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class EndToEndTest : public QObject
{
    Q_OBJECT
protected:
    // For initTestCase: the stand-in site up.
    void setUpSite();
    // For initTestCase: `pattern` made for a screen of `size` and put on it
    // by `show`, which returns once the screen shows it.
    void showPattern(const QSize &size, const std::function<bool(ScreenPicture::Window &, const QImage &)> &show);
    // For init: the site logging in and taking uploads, a fresh home whose
    // configuration names it and the login "alice", and `plainPassword`
    // unless that is null.
    void setUpHome(const QString &plainPassword = QString());
    // For cleanup: the program quit if it still runs (see quitProgram), its
    // log shown if the case failed, the home removed.
    void tearDownProgram();

    // The real program with `environment`, through `launcher` if one is named
    // (see RealProgram::setLauncher); its debug log goes to logPath(). Returns
    // once it is in the tray.
    void startProgram(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                      const QStringList &launcher = {});
    // Quit from its tray menu: it ends, with exit code 0.
    virtual void quitProgram();

    QString logPath() const;
    QString programLog() const;
    int logCount(const QString &line) const { return programLog().count(line); }

    // The clipboard's text as another client of the desktop reads it.
    virtual QString clipboardText() const;
    // A link of the site's on the clipboard that differs from `before`; null
    // when none came within `timeoutMs`.
    QString waitForLinkOnClipboard(const QString &before, int timeoutMs = 15000);

    StandInSite site;
    QImage pattern;
    std::unique_ptr<ScreenPicture::Window> picture;
    std::unique_ptr<Desktop::ScratchHome> home;
    std::unique_ptr<RealProgram> program;
    qint64 pid = 0;
};

#endif
