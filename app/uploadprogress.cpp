/*
 * Holds the latest stage and byte counts of each upload under its key, signals changes, and adds
 * the entries up afresh whenever summary() is called.
 */
#include "app/uploadprogress.h"

void UploadProgress::update(const void *upload, FileUploader::Stage stage, qint64 sent, qint64 total)
{
    // Replaces the key's earlier entry; the pointer is only compared, not followed.
    entries.insert(upload, {stage, sent, total});
    emit changed();
}

void UploadProgress::remove(const void *upload)
{
    // Removing an unknown key signals nothing.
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
        if (entry.stage == FileUploader::Stage::Waiting)
            ++summary.waiting;
        // A total of 0 would put qBound's upper limit below its lower one.
        if ((entry.stage == FileUploader::Stage::Sending || entry.stage == FileUploader::Stage::Waiting)
            && entry.total > 0) {
            // The site's answer is the upload's last step: until it comes no
            // upload shows as complete.
            summary.sent += qBound<qint64>(0, entry.sent, entry.total - 1);
            summary.total += entry.total;
        }
    }
    return summary;
}
