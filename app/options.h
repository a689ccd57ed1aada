#ifndef KESTRELPIX_APP_OPTIONS_H
#define KESTRELPIX_APP_OPTIONS_H

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSettings;
class QSpinBox;
struct PasswordRead;

namespace Ui {
class Options;
}

// The site label's markup: the host as a link to the stored address. Both are
// escaped, since the address may come from a redirect sent over the network.
QString siteLinkMarkup(const QString &server);

// What the user typed as the site address, as it is to be stored: trimmed, a
// bare host name with "http://" in front as at start. False for anything that
// is not an http or https address with a host; an empty text is accepted and
// clears the address.
bool acceptSiteAddress(const QString &text, QString *address);

// Edits the account, the image type, the history length and the screens a
// capture covers. It reads nothing
// itself: its opener fills the widgets and lends it the configuration store.
class Options : public QDialog
{
    Q_OBJECT
public:
    explicit Options(QWidget *parent = nullptr);
    ~Options() override;

    QLineEdit *login;
    QLineEdit *password;
    QComboBox *format;
    QLabel *siteLabel;
    QSettings *settings = nullptr;
    QSpinBox *historySize;
    // The wait before the photograph, in seconds with tenths (0 to 10).
    QDoubleSpinBox *captureDelay;
    void setCaptureDelayMs(int ms);
    QCheckBox *clickTakesWindow;
    // "Primary screen" (index 0) or "Every screen" (index 1).
    QComboBox *captureScreens;
    // The site address as stored, for the user to set or change; written back
    // only when edited.
    QLineEdit *siteAddress;

    // Shows the stored address in both the link and the field; the link's
    // row is hidden while there is no address.
    void setServer(const QString &server);

    // Fills the password field from what the credential store said, unless
    // the user has typed in it already. A password that could not be read
    // is said so in the dialog, and OK then leaves the stored one alone.
    void setPassword(const PasswordRead &read);
    // Puts the cursor in the first of the address, the login and the
    // password that is still empty: where a new user has to begin.
    void focusFirstEmpty();
    // The line at the top of the dialog that tells what went wrong; empty when hidden.
    QString message() const;

public slots:
    void saveConfig();

private:
    void say(const QString &text);

    Ui::Options *ui;
    QLabel *messageLabel;
    // The shown password came from the file's plain key and a credential
    // store is there to take it: OK moves it there even when not retyped.
    bool movePlainPassword = false;
};

#endif
