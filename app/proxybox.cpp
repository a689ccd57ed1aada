#include "app/proxybox.h"

#include "app/uploadnotice.h"
#include "upload/fileuploader.h"

#include <QMessageBox>
#include <QPointer>

void showProxyBox()
{
    static QPointer<QMessageBox> open;
    if (open)
        return;
    // The notice's own words, so that the two never tell different stories.
    const Notice notice = noticeFor(UploadFailure(SiteProtocol::Failure::ProxyAuthentication));
    // Built by hand: the static helper would make OK the default button.
    open = new QMessageBox(QMessageBox::Critical, notice.title, notice.text, QMessageBox::Ok);
    open->setAttribute(Qt::WA_DeleteOnClose);
    open->setModal(false);
    open->show();
}
