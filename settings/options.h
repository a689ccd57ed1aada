#ifndef KESTRELPIX_SETTINGS_OPTIONS_H
#define KESTRELPIX_SETTINGS_OPTIONS_H

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QSettings;
class QSpinBox;

namespace Ui {
class Options;
}

// The site label's markup: the host as a link to the stored address. Both are
// escaped, since the address may come from a redirect sent over the network.
QString siteLinkMarkup(const QString &server);

// Edits the account, the image type and the history length. It reads nothing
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

public slots:
    void saveConfig();

private:
    Ui::Options *ui;
};

#endif
