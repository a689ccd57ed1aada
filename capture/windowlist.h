#ifndef KESTRELPIX_CAPTURE_WINDOWLIST_H
#define KESTRELPIX_CAPTURE_WINDOWLIST_H

#include <QObject>
#include <QRect>
#include <QVector>

// The desktop's windows as the user sees them, read once for a capture: each
// its frame (title bar and border, without invisible shadows) in the desk's
// logical coordinates, the top-most first, the program's own windows left
// out. Reading never holds the caller up: the answer comes as a signal, on
// the thread the list lives in. Where the desktop tells nothing about its
// windows (GNOME) the answer is an empty list.
class WindowList : public QObject
{
    Q_OBJECT

public:
    // The kind for this desktop, decided at the first call for the whole run.
    static WindowList *create(QObject *parent = nullptr);

    // Asks once; windowsRead follows exactly once, an empty list when the
    // desktop could not be asked.
    virtual void read() = 0;

signals:
    void windowsRead(const QVector<QRect> &frames);

protected:
    using QObject::QObject;
};

#endif
