/*
 * Keeps the latest state of each upload under its key and adds the states up afresh on every call
 * for a summary, so there are no running totals to maintain.
 */
#include "app/uploadprogress.h"

void UploadProgress::update(const void *upload, FileUploader::Stage stage, qint64 sent, qint64 total)
{
    entries.insert(upload, {stage, sent, total});
    emit changed();
}

void UploadProgress::remove(const void *upload)
{
    if (entries.remove(upload))
        emit changed();
}

UploadProgress::Summary UploadProgress::summary() const
{
    Summary summary;
    for (const Entry &entry : entries) {
        ++summary.uploads;
        if (entry.stage == FileUploader::Stage::Encoding)
            ++summary.encoding;
        // A total of 0 or less is skipped, which also keeps the bounds given to qBound in order.
        if (entry.stage == FileUploader::Stage::Sending && entry.total > 0) {
            summary.sent += qBound<qint64>(0, entry.sent, entry.total);
            summary.total += entry.total;
        }
    }
    return summary;
}
