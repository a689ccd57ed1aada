#ifndef KESTRELPIX_APP_LOCALSHOTS_H
#define KESTRELPIX_APP_LOCALSHOTS_H

#include <QByteArray>
#include <QImage>
#include <QObject>

class ClipboardWriter;
class Notices;

// Captures that stay on this machine instead of going to the site: put on
// the clipboard as PNG, or saved as a PNG file in the user's pictures folder.
// Nothing logs in and nothing is sent. Encoding a large region and writing it
// take long, so both run on a worker; the user hears how it ended from a
// notice. A picture that could not be saved is kept where failed uploads are
// kept, so that it is not lost.
class LocalShots : public QObject
{
    Q_OBJECT
public:
    LocalShots(ClipboardWriter *clipboard, Notices *notices, QObject *parent);
    ~LocalShots() override;

    // `encoded`, when given, is the image's PNG made before: it is what
    // goes to the clipboard or the file, and nothing is encoded again.
    void copy(const QImage &image, const QByteArray &encoded = QByteArray());
    void save(const QImage &image, const QByteArray &encoded = QByteArray());

private:
    ClipboardWriter *clipboard;
    Notices *notices;
};

#endif
