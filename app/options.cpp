#include "app/options.h"
#include "ui_options.h"

#include "settings/config.h"
#include "settings/passwordstore.h"
#include "upload/siteprotocol.h"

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
    // In the form's empty top row, so that the rows below keep their places.
    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("message"));
    messageLabel->setWordWrap(true);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->hide();
    ui->formLayout->addRow(messageLabel);
    password->setPlaceholderText(tr("reading from the credential store..."));
    connect(ui->buttonBox, SIGNAL(accepted()), this, SLOT(saveConfig()));
}

Options::~Options()
{
    delete ui;
}

void Options::say(const QString &text)
{
    messageLabel->setText(text);
    messageLabel->setVisible(!text.isEmpty());
}

QString Options::message() const
{
    return messageLabel->isVisible() ? messageLabel->text() : QString();
}

void Options::setPassword(const PasswordRead &read)
{
    password->setPlaceholderText(QString());
    if (read.state == PasswordRead::Unreadable) {
        say(tr("The password could not be read from the credential store. It stays as it is unless you type a new one."));
        return;
    }
    if (password->isModified())
        return;
    password->setText(read.text);
    movePlainPassword = read.fromPlainKey && read.storeAnswered;
}

void Options::saveConfig()
{
    // The site's login form is Latin-1: anything beyond would arrive as '?'
    // and the login could never succeed.
    for (const QLineEdit *field : {login, password}) {
        if (!SiteProtocol::fitsLoginForm(field->text())) {
            say(field == login ? tr("The site cannot take this login: use only Latin letters, digits and Western European characters.")
                               : tr("The site cannot take this password: use only Latin letters, digits and Western European characters."));
            return;
        }
    }
    Config::setLogin(settings, login->text());
    if (password->isModified() || movePlainPassword)
        savePassword(settings, password->text());
    Config::setFormat(settings, format->currentIndex());
    Config::setHistorySize(settings, historySize->value());
    hide();
}
