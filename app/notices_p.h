#ifndef KESTRELPIX_APP_NOTICES_P_H
#define KESTRELPIX_APP_NOTICES_P_H

#include <QObject>
#include <QString>

// Whether balloons reach the screen on this desktop, and how their text is
// read; one half per platform (notices_dbus.cpp, notices_generic.cpp).
class BalloonRoute : public QObject
{
    Q_OBJECT
public:
    explicit BalloonRoute(QObject *parent);

    bool isKnown() const { return known; }
    // Empty when balloons reach the screen, else why not, for the debug log.
    QString missing() const { return why; }
    // The daemon renders markup, so that a text is shown literally only escaped.
    bool markup() const { return rendersMarkup; }

signals:
    // The answer is there, first or anew.
    void changed();

private:
    void settle(const QString &missing, bool markup);
    void ask();

    bool known = false;
    QString why;
    bool rendersMarkup = false;
    int asking = 0;
};

#endif
