/*
 * Builds the settings dialog, takes stored values into its fields and writes them back on OK. The
 * constructor adds rows to the generated form, and the opener fills the widgets directly or
 * through the setters. Those setters use setText, which clears a field's modified flag, so the
 * flag later tells saveConfig what the user edited. saveConfig checks login, password and address
 * before its first write and shows a refusal in the message row. The settings pointer must be set
 * before OK is pressed.
 */
#include "app/options.h"
#include "ui_options.h"

#include "settings/config.h"
#include "settings/passwordstore.h"
#include "upload/siteprotocol.h"

#include <QDoubleSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QUrl>

// The whole address goes into the href and only its host is shown. Escaping covers double quotes
// too, so one in the address cannot end the attribute early.
QString siteLinkMarkup(const QString &server)
{
    const QString host = QUrl(server, QUrl::TolerantMode).host(QUrl::FullyDecoded);
    return QStringLiteral("<a href=\"") + server.toHtmlEscaped() + QStringLiteral("\">") + host.toHtmlEscaped()
        + QStringLiteral("</a>");
}

// Writes through address only when it returns true; after a refusal the caller's string is as it
// was.
bool acceptSiteAddress(const QString &text, QString *address)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        *address = QString();
        return true;
    }
    // Only a text without any scheme is taken for a host name; "ftp://..."
    // must not turn into a host called "ftp".
    const QString withScheme = trimmed.contains(QLatin1String("://")) ? trimmed : serverWithScheme(trimmed);
    // The uploader's own test of a stored address, so that what is accepted
    // here is never refused at the next capture.
    if (!SiteProtocol::mayFollowRedirect(QUrl(), QUrl(withScheme, QUrl::TolerantMode)))
        return false;
    *address = withScheme;
    return true;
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
    siteAddress = new QLineEdit(this);
    siteAddress->setObjectName(QStringLiteral("siteAddress"));
    siteAddress->setPlaceholderText(tr("https://..."));
    // Right under the link, which shows the same address once stored.
    ui->formLayout_2->insertRow(2, tr("Site address"), siteAddress);
    captureDelay = new QDoubleSpinBox(this);
    captureDelay->setObjectName(QStringLiteral("captureDelay"));
    captureDelay->setDecimals(1);
    captureDelay->setRange(0, Config::maxCaptureDelayMs / 1000.0);
    captureDelay->setSingleStep(0.1);
    captureDelay->setSuffix(tr(" s"));
    captureDelay->setSpecialValueText(tr("none"));
    // Last of the settings, just above the buttons.
    ui->formLayout_2->insertRow(ui->formLayout_2->rowCount() - 1, tr("Wait before the photograph"), captureDelay);
    captureScreens = new QComboBox(this);
    captureScreens->setObjectName(QStringLiteral("captureScreens"));
    captureScreens->addItems({tr("Primary screen"), tr("Every screen")});
    // Last among the settings, just above the buttons.
    ui->formLayout_2->insertRow(ui->formLayout_2->rowCount() - 1, tr("Capture"), captureScreens);
    clickTakesWindow = new QCheckBox(tr("A click takes the window under the pointer"), this);
    clickTakesWindow->setObjectName(QStringLiteral("clickTakesWindow"));
    // Under the screens to capture, above the buttons.
    ui->formLayout_2->insertRow(ui->formLayout_2->rowCount() - 1, clickTakesWindow);
    ui->label->hide();
    siteLabel->hide();
    password->setPlaceholderText(tr("reading from the credential store..."));
    connect(ui->buttonBox, SIGNAL(accepted()), this, SLOT(saveConfig()));
}

Options::~Options()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void Options::say(const QString &text)
{
    messageLabel->setText(text);
    messageLabel->setVisible(!text.isEmpty());
}

QString Options::message() const
{
    // isVisible() is also false while the dialog itself is hidden, so the message then reads as
    // empty whatever the label holds.
    return messageLabel->isVisible() ? messageLabel->text() : QString();
}

void Options::setServer(const QString &server)
{
    siteLabel->setText(siteLinkMarkup(server));
    siteLabel->setVisible(!server.isEmpty());
    ui->label->setVisible(!server.isEmpty());
    siteAddress->setText(server);
}

void Options::setPassword(const PasswordRead &read)
{
    password->setPlaceholderText(QString());
    // Returning here neither fills the field nor sets movePlainPassword; with both untouched,
    // saveConfig skips savePassword.
    if (read.state == PasswordRead::Unreadable || read.state == PasswordRead::Locked) {
        say(read.state == PasswordRead::Locked
                ? tr("The credential store is locked, so the password could not be read. It stays as it is unless you type a new one.")
                : tr("The password could not be read from the credential store. It stays as it is unless you type a new one."));
        return;
    }
    // The read can finish after the user began typing. The typed text wins, and being modified it
    // is saved on OK anyway.
    if (password->isModified())
        return;
    password->setText(read.text);
    // Both are needed: a plain key without an answer from the store leaves this false, so OK
    // without an edit writes no password.
    movePlainPassword = read.fromPlainKey && read.storeAnswered;
}

void Options::focusFirstEmpty()
{
    // A password still being read counts as empty here. When all three hold text, the focus stays
    // where it was.
    for (QLineEdit *field : {siteAddress, login, password}) {
        if (field->text().isEmpty()) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void Options::setCaptureDelayMs(int ms)
{
    // 1500 ms shows as 1.5. The box keeps one decimal, so 1240 ms shows as 1.2 and the next save
    // stores 1200.
    captureDelay->setValue(ms / 1000.0);
}

void Options::saveConfig()
{
    // The site's login form is Latin-1: anything beyond would arrive as '?'
    // and the login could never succeed.
    for (const QLineEdit *field : {login, password}) {
        // Checked even when unedited, so a stored login that does not fit also blocks OK until it
        // is changed.
        if (!SiteProtocol::fitsLoginForm(field->text())) {
            say(field == login ? tr("The site cannot take this login: use only Latin letters, digits and Western European characters.")
                               : tr("The site cannot take this password: use only Latin letters, digits and Western European characters."));
            return;
        }
    }
    QString server;
    if (siteAddress->isModified() && !acceptSiteAddress(siteAddress->text(), &server)) {
        say(tr("The site address must be a web address that starts with http:// or https://."));
        return;
    }
    // Without this test an unedited field would store the still empty server string and erase the
    // address.
    if (siteAddress->isModified())
        Config::setServer(settings, server);
    Config::setLogin(settings, login->text());
    if (password->isModified() || movePlainPassword)
        savePassword(settings, password->text());
    Config::setFormat(settings, format->currentIndex());
    Config::setHistorySize(settings, historySize->value());
    // Seconds go back to milliseconds: 2.3 gives 2300. Rounding keeps a product just below the
    // whole number from losing a millisecond.
    Config::setCaptureDelayMs(settings, qRound(captureDelay->value() * 1000));
    Config::setClickTakesWindow(settings, clickTakesWindow->isChecked());
    Config::setCaptureScreens(settings, captureScreens->currentIndex() == 1 ? Config::CaptureScreens::All
                                                                            : Config::CaptureScreens::Primary);
    hide();
}
