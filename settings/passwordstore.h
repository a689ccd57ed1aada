#ifndef KESTRELPIX_SETTINGS_PASSWORDSTORE_H
#define KESTRELPIX_SETTINGS_PASSWORDSTORE_H

#include <QObject>
#include <QString>

class QSettings;

// The account password lives in the desktop's credential store. A "password"
// key in the configuration file is still honoured as a fallback, but never written.
QString loadPassword(QSettings *settings);

// Files the password in the credential store and then drops any plain copy
// from the configuration. When no credential store answers, the password is
// kept in memory for the rest of the run only; nothing is written in the clear.
void savePassword(QSettings *settings, const QString &password);

// Tells the shell, once per run, that a password could not be stored.
class PasswordStoreNotifier : public QObject
{
    Q_OBJECT
public:
    static PasswordStoreNotifier *instance();

signals:
    void storeUnavailable();

private:
    using QObject::QObject;
};

#endif
