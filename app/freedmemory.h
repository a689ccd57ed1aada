#ifndef KESTRELPIX_APP_FREEDMEMORY_H
#define KESTRELPIX_APP_FREEDMEMORY_H

#include <QObject>
#include <QTimer>

// A capture passes through a few full-screen pictures of several MiB each
// (the photograph, the overlay's copies, the encoded image). Once it has
// ended they are freed, but a heap may keep freed memory for reuse, and a
// tray tool that runs for weeks would grow with every size it met. This
// hands such memory back to the system once the program has been quiet for
// a moment after a capture or an upload ended.
class FreedMemory : public QObject
{
    Q_OBJECT
public:
    explicit FreedMemory(QObject *parent = nullptr);

    // Before anything is allocated: picture-sized blocks come from the
    // system and go back to it when freed, instead of staying in the heap.
    static void tuneHeap();

    // A capture or an upload has ended: what it freed goes back a moment
    // from now, after whatever it left to be deleted later.
    void releaseSoon();

private:
    // What the heap holds freed goes back to the system; where the heap has
    // no such call, nothing happens.
    static void release();

    QTimer quiet;
};

#endif
