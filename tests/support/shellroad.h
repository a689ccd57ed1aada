#ifndef KESTRELPIX_TESTS_SHELLROAD_H
#define KESTRELPIX_TESTS_SHELLROAD_H

// What the end-to-end tests on the desktops whose compositor binds Print
// (GNOME, KDE: see shelldesktop.h) share. The screen shows a full-screen
// pattern, what a person sees; each case has a scratch home whose
// configuration names the stand-in site; the real program is driven as a
// person drives it, and its log tells where its capture stands.

#include "endtoend.h"

#include <QImage>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class ShellRoadTest : public EndToEndTest
{
    Q_OBJECT
protected:
    // For initTestCase: the site up and the pattern on the screen; with
    // `waitUntilSeen`, until the desktop's own photograph shows it and only it
    // (a change of the screen then means another window came over it).
    void setUpScreen(bool waitUntilSeen);
    // For init: as EndToEndTest's, and a fresh count of the captures seen.
    void setUpHome(const QString &plainPassword);

    // As a user's Wayland session starts it: no platform named.
    void startProgram(const QProcessEnvironment &environment = RealProgram::sessionEnvironment());
    QString clipboardText() const override;
    bool showsPattern() const;
    // The screen could be photographed, and it is not the pattern.
    bool showsSomethingElse() const;
    // Print, then the overlay on the screen: painted is not yet shown, and a
    // person acts on what the screen shows.
    bool openOverlay();
    // The capture has answered, as the program's log tells it.
    bool captureEnded();
    // The site's link once another client reads it on the clipboard; null if none came.
    QString waitForLink(const QString &before);
    // After an upload of `expected` gave `link`: the balloon that says so
    // (`balloons` were there before), the History menu and file, the site's
    // copy, and no file of the portal's left over.
    void verifyUploaded(const QString &link, const QImage &expected, int balloons, const QStringList &picturesBefore);
    // The program started, two captures each ended by Escape after a drag:
    // nothing sent, the clipboard as it was, no file of the portal's left over.
    void escapeTwiceSendsNothing();

    int framesSeen = 0;

private:
    int answersSeen = 0;
};

#endif
