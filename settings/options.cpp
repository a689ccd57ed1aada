/*
 * Builds the account dialog around the generated form and, when its button box is accepted, copies
 * the widgets' values into the store lent through settings, which must be set by then.
 */
#include "settings/options.h"
#include "ui_options.h"

#include "settings/passwordstore.h"

#include <QSettings>
#include <QUrl>

QString siteLinkMarkup(const QString &server)
{
    const QString host = QUrl(server, QUrl::TolerantMode).host(QUrl::FullyDecoded);
    return QStringLiteral("<a href=\"") + server.toHtmlEscaped() + QStringLiteral("\">") + host.toHtmlEscaped()
        + QStringLiteral("</a>");
}

Options::Options(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Options)
{
    ui->setupUi(this);
    login = ui->login;
    password = ui->password;
    format = ui->format;
    siteLabel = ui->siteLabel;
    historySize = ui->historySize;
    connect(ui->buttonBox, SIGNAL(accepted()), this, SLOT(saveConfig()));
}

Options::~Options()
{
    delete ui;
}

void Options::saveConfig()
{
    settings->setValue(QStringLiteral("login"), login->text());
    // This returns before the credential store has answered, so a hidden dialog does not mean the
    // password was filed.
    savePassword(settings, password->text());
    settings->setValue(QStringLiteral("format"), format->currentIndex());
    settings->setValue(QStringLiteral("history_size"), historySize->value());
    hide();
}
