#ifndef KESTRELPIX_APP_UPLOADPROGRESS_H
#define KESTRELPIX_APP_UPLOADPROGRESS_H

#include "upload/fileuploader.h"

#include <QHash>
#include <QObject>

// What the uploads on their way are doing, summed up for the tray. Fed by
// the owner of the uploads, one key per upload; read by the tray.
class UploadProgress : public QObject
{
    Q_OBJECT
public:
    struct Summary
    {
        int uploads = 0;    // on their way
        int encoding = 0;   // of those, still being encoded
        qint64 sent = 0;    // bytes sent by those that are sending
        qint64 total = 0;   // and the size of their requests
        int waiting = 0;    // every byte at the site, its answer awaited
        // Of the bytes known so far; 0 before any upload sends.
        double fraction() const { return total > 0 ? double(sent) / double(total) : 0.0; }
    };

    using QObject::QObject;

    void update(const void *upload, FileUploader::Stage stage, qint64 sent = 0, qint64 total = 0);
    void remove(const void *upload);
    Summary summary() const;

signals:
    void changed();

private:
    struct Entry
    {
        FileUploader::Stage stage;
        qint64 sent;
        qint64 total;
    };
    QHash<const void *, Entry> entries;
};

#endif
