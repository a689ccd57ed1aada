/*
 * Turns upload failures, progress sums and the results of local captures into translated text for
 * balloons, the tray's tooltip and its cancel entry. The functions keep no state and only build
 * strings; showing them is the caller's part. noticeFor looks at the failure's reason first and at
 * the site's own failure only when the reason is Site. Byte counts become text in sizeText for
 * limits and in amounts for progress, and notSavedNotice ends with the line from keptLine. Texts
 * are looked up under four translation contexts, so one moved to another helper loses its
 * translation.
 */
#include "app/uploadnotice.h"

#include "app/uploadprogress.h"
#include "upload/fileuploader.h"

#include <QCoreApplication>
#include <QDir>

using SiteProtocol::Failure;

namespace {

// A size as the site states its limit, in megabytes of 1,048,576 bytes. The
// image's is rounded up, so that one just over the limit never reads as
// the limit itself.
QString sizeText(qint64 bytes, bool roundUp)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("FileUploader", text); };
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * 1024;
    if (bytes < mib) {
        // Adding kib - 1 before dividing rounds up: 1025 bytes read as 2 KB for an image and 1 KB
        // for a limit. One byte short of a megabyte rounds up to 1024 KB.
        const qint64 kilobytes = roundUp ? (bytes + kib - 1) / kib : bytes / kib;
        return tr("%1 KB").arg(qMax<qint64>(1, kilobytes));
    }
    // Whole tenths of a megabyte, kept in integers so that the rounding is exact. A limit of
    // 5242880 bytes gives 50 and reads 5 MB; an image one byte larger gives 51 and reads 5.1 MB.
    const qint64 tenths = roundUp ? (bytes * 10 + mib - 1) / mib : bytes * 10 / mib;
    if (tenths % 10 == 0)
        return tr("%1 MB").arg(tenths / 10);
    return tr("%1.%2 MB").arg(tenths / 10).arg(tenths % 10);
}

} // namespace

Notice noticeFor(const UploadFailure &failure, const QString &detail)
{
    // The words keep the uploader's translation context, where they began.
    const auto tr = [](const char *text) { return QCoreApplication::translate("FileUploader", text); };
    const QString notUploaded = tr("Screenshot not uploaded");
    // Neither switch has a default, so a compiler that checks switches over enums can point at a
    // case left out. Every reason but Site returns from here.
    switch (failure.reason) {
    case UploadFailure::None:
        return {};
    case UploadFailure::NoAddress:
        return {notUploaded, tr("No site address is set: enter it under Options in the tray menu, or add server=... to %1").arg(detail), true};
    case UploadFailure::BadAddress:
        return {notUploaded, tr("The site address in %1 is not an http or https address: correct it under Options in the tray menu").arg(detail), true};
    case UploadFailure::ConfigUnreadable:
        return {notUploaded, tr("The configuration file %1 could not be read").arg(detail)};
    case UploadFailure::ConfigFolderBlocked:
        return {notUploaded, tr("%1 is a file, not a folder, so it cannot hold the configuration file").arg(detail)};
    case UploadFailure::PasswordUnreadable:
        return {notUploaded, tr("The credential store did not answer, so the login was not sent")};
    case UploadFailure::PasswordLocked:
        // Here `detail` is a marker that is compared and not shown: any other value, an empty one
        // included, gets the general words.
        if (detail == QLatin1String("wallet"))
            return {notUploaded, tr("The wallet was not opened, so the login was not sent")};
        return {notUploaded, tr("The credential store is locked and was not unlocked, so the login was not sent")};
    case UploadFailure::NotEncoded:
        return {notUploaded, tr("The screenshot could not be encoded as %1, so nothing was sent").arg(detail)};
    case UploadFailure::Cancelled:
        return {tr("Upload cancelled"), tr("The screenshot was not sent")};
    case UploadFailure::Site:
        break;
    }
    switch (failure.site) {
    case Failure::None:
        return {};
    case Failure::ProxyAuthentication:
        return {tr("Proxy auth required"), tr("Proxy requires authentication. Please fill auth cridentials.")};
    case Failure::Unreachable:
        return {notUploaded, tr("The site could not be reached")};
    case Failure::UntrustedCertificate:
        return {notUploaded, tr("The site's certificate is not trusted")};
    case Failure::ServerError:
        return {notUploaded, tr("The site answered with an error (HTTP %1)").arg(detail)};
    case Failure::TimedOut:
        return {notUploaded, tr("The site did not answer")};
    case Failure::ReplyTooLarge:
        return {notUploaded, tr("The site's answer was far too long")};
    case Failure::TooManyRedirects:
        return {notUploaded, tr("The site redirected the login too many times")};
    case Failure::UnsafeRedirect:
        return {notUploaded, tr("The site redirected the login to an address that is not safe to follow")};
    case Failure::Refused:
        return {tr("Auth error"), tr("Wrong login or password"), true};
    case Failure::NoServer:
        return {tr("No servers available at the moment"),
                tr("We're sorry, there are no servers available for upload at the moment.")};
    case Failure::TooLarge: {
        // The first line stays the words users already know.
        const QString skipped = tr("File skipped. Size Limit");
        // Two byte counts with one space between them, the image's first: "5242881 5242880" ends
        // as "The screenshot is 5.1 MB; the site takes at most 5 MB".
        const QStringList sizes = detail.split(QLatin1Char(' '));
        bool sizeRead = false;
        bool limitRead = false;
        // value() gives an empty string past the end of the list, so a short or empty `detail`
        // fails to parse instead of reading out of range.
        const qint64 size = sizes.value(0).toLongLong(&sizeRead);
        const qint64 limit = sizes.value(1).toLongLong(&limitRead);
        // Unless both are positive numbers the notice keeps to its first line, without sizes that
        // would mean nothing.
        if (sizes.size() != 2 || !sizeRead || !limitRead || size <= 0 || limit <= 0)
            return {notUploaded, skipped};
        return {notUploaded, skipped + QLatin1Char('\n')
                    + tr("The screenshot is %1; the site takes at most %2").arg(sizeText(size, true), sizeText(limit, false))};
    }
    case Failure::NotAccepted:
        return {notUploaded, tr("The site did not accept the image")};
    case Failure::BadLink:
        return {notUploaded, tr("The site's answer held no usable link")};
    case Failure::NetworkOther:
        return {notUploaded, tr("The upload failed: %1").arg(detail)};
    }
    // A value that neither switch names still gets the title, with no text under it.
    return {notUploaded, QString()};
}


Notice storeAskingNotice(bool wallet)
{
    // The English text is itself the key of the lookup: changing a word here drops its translation
    // until the translation files follow.
    const auto tr = [](const char *text) { return QCoreApplication::translate("MainWindow", text); };
    if (wallet)
        return {tr("Waiting for the wallet"),
                tr("KWallet asks to open the wallet that keeps the password, or to set one up. The upload goes "
                   "on once it is open; press the capture key again to give up (the screenshot is kept).")};
    return {tr("Waiting for the keyring"),
            tr("The keyring that keeps the password asks to be unlocked. The upload goes on once it is; "
               "press the capture key again to give up (the screenshot is kept).")};
}

QString keptLine(const QString &keptAs, const QString &keepError)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("MainWindow", text); };
    // An empty `keptAs` is the sign that keeping failed; `keepError` is read only then.
    return keptAs.isEmpty() ? tr("The screenshot could not be kept: %1").arg(keepError)
                            : tr("The screenshot was kept as %1").arg(QDir::toNativeSeparators(keptAs));
}

namespace {

QString localTr(const char *text)
{
    return QCoreApplication::translate("LocalShots", text);
}

QString progressTr(const char *text)
{
    return QCoreApplication::translate("UploadProgress", text);
}

// Below a megabyte the tenths of a megabyte say too little.
QString amounts(qint64 sent, qint64 total)
{
    constexpr qint64 mib = 1024 * 1024;
    // `total` must be above zero, which progressToolTip checks before both of its calls. The
    // division rounds down, and since summary() holds `sent` below `total`, its sums reach 99 % at
    // most.
    const int percent = int(qBound<qint64>(0, sent * 100 / total, 100));
    // Both counts round up, so a started kilobyte counts as a whole one: 511999 of 512000 bytes
    // reads "500 of 500 KB (99%)".
    if (total < mib)
        return progressTr("%1 of %2 KB (%3%)")
            .arg((sent + 1023) / 1024)
            .arg((total + 1023) / 1024)
            .arg(percent);
    return progressTr("%1 of %2 MB (%3%)")
        .arg(QString::number(double(sent) / mib, 'f', 1), QString::number(double(total) / mib, 'f', 1))
        .arg(percent);
}

} // namespace

Notice copiedNotice(const QSize &size)
{
    return {localTr("Screenshot copied"),
            localTr("The picture of %1x%2 pixels is on the clipboard").arg(size.width()).arg(size.height())};
}

Notice notCopiedNotice()
{
    return {localTr("Screenshot not copied"), localTr("It could not be encoded as PNG")};
}

Notice savedNotice(const QString &path)
{
    return {localTr("Screenshot saved"), QDir::toNativeSeparators(path)};
}

Notice notSavedNotice(const QString &folder, const QString &why, const QString &keptAs, const QString &keepError)
{
    // With no folder to name, only the reason is given. Folder and reason go into one arg() call,
    // because with chained calls a "%2" within the folder's name would be taken for the place of
    // the reason.
    return {localTr("Screenshot not saved"),
            (folder.isEmpty() ? localTr("It could not be saved: %1").arg(why)
                              : localTr("It could not be written to %1: %2").arg(QDir::toNativeSeparators(folder), why))
                + QLatin1Char('\n') + keptLine(keptAs, keepError)};
}

QString progressToolTip(const UploadProgress::Summary &progress)
{
    // Bytes as soon as any upload is sending: the count of bytes moves, the
    // stages of the others do not.
    if (progress.uploads <= 0)
        return QString();
    if (progress.uploads == 1) {
        // This has to come before the test of `total`: summary() still counts the bytes of a
        // waiting upload, so the other order would show it stuck just short of complete.
        if (progress.waiting > 0)
            return progressTr("Waiting for the site\u2026");
        if (progress.total > 0)
            return progressTr("Uploading %1").arg(amounts(progress.sent, progress.total));
        return progress.encoding > 0 ? progressTr("Encoding\u2026") : progressTr("Logging in\u2026");
    }
    // Among several uploads a waiting one gets no words of its own; its bytes stay in the sum
    // beside those still being sent.
    if (progress.total > 0)
        return progressTr("Uploading %1 screenshots: %2").arg(progress.uploads).arg(amounts(progress.sent, progress.total));
    // One upload still encoding is enough for the encoding text; logging in shows only when none
    // is.
    return progress.encoding > 0 ? progressTr("%1 screenshots: encoding\u2026").arg(progress.uploads)
                                 : progressTr("%1 screenshots: logging in\u2026").arg(progress.uploads);
}

QString cancelUploadsText(int uploads)
{
    return uploads <= 1 ? progressTr("Cancel upload") : progressTr("Cancel uploads (%1)").arg(uploads);
}

Notice waitingShotsNotice(int waiting, int keptAtExit, const QString &folder)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("MainWindow", text); };
    // The number goes in before the folder, so that a "%1" in the folder's name is not there to be
    // replaced. With nothing waiting this text is built but not used.
    const QString where = waiting == 1
        ? tr("A screenshot that was not sent waits in %1: send it again from Unsent in the tray menu").arg(folder)
        : tr("%1 screenshots that were not sent wait in %2: send them again from Unsent in the tray menu")
              .arg(waiting)
              .arg(folder);
    if (keptAtExit <= 0)
        return waiting > 0 ? Notice{tr("Screenshots not sent yet"), where} : Notice{};
    const QString kept = keptAtExit == 1
        ? tr("A screenshot still on its way to the site when kestrelpix last quit was kept in %1").arg(folder)
        : tr("%1 screenshots still on their way to the site when kestrelpix last quit were kept in %2")
              .arg(keptAtExit)
              .arg(folder);
    // The shots kept at exit may no longer be waiting, so the hint to send again follows only when
    // some are. With 2 kept and 3 waiting the notice has two lines, one for each count.
    return {tr("Screenshots kept when kestrelpix quit"), waiting > 0 ? kept + QLatin1Char('\n') + where : kept};
}
