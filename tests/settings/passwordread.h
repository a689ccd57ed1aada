#ifndef KESTRELPIX_TESTS_PASSWORDREAD_H
#define KESTRELPIX_TESTS_PASSWORDREAD_H

#include "settings/passwordstore.h"

#include <QObject>
#include <QtTest>

// What readPassword hands over, waited for as a caller's event loop would.
inline PasswordRead readPasswordNow(QSettings *settings, int timeoutMs = 15000)
{
    QObject context;
    bool arrived = false;
    PasswordRead read;
    readPassword(settings, &context, [&](const PasswordRead &answer) {
        read = answer;
        arrived = true;
    });
    if (!QTest::qWaitFor([&] { return arrived; }, timeoutMs))
        qWarning("readPassword never answered");
    return read;
}

#endif
