#ifndef KESTRELPIX_SETTINGS_CONFIG_H
#define KESTRELPIX_SETTINGS_CONFIG_H

#include <QString>

class QSettings;

// ~/.uploader/kestrelpix.conf, resolved against the home directory at call time.
QString configFilePath();

// The process's one configuration store; the caller owns it.
QSettings *openConfig();

// A bare host name gets "http://" in front; an address that already names
// http or https (any letter case), and an empty one, come back unchanged.
QString serverWithScheme(const QString &server);

// Rewrites "server" only when serverWithScheme changes it, so that an absent
// key stays absent and the file is not touched needlessly.
void normaliseServer(QSettings *settings);

#endif
