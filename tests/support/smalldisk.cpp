/*
 * Plays two parts, chosen by an environment variable. In the ordinary test process the function
 * starts the same test binary again under unshare, limited to the current function and data row,
 * and turns that run's exit code and printed verdict into a skip or a failure here. In the started
 * process the variable is set, so the same call mounts the tmpfs and returns true, and the body of
 * the test goes on.
 */
#include "smalldisk.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Set in the process that runs inside the namespace.
const char kInside[] = "KESTRELPIX_SMALL_DISK_INSIDE";

} // namespace

namespace SmallDisk {

bool enter(const QString &path, const QString &options, const char *file, int line)
{
    if (qEnvironmentVariableIsSet(kInside)) {
        QProcess mount;
        mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", options, "tmpfs", path});
        if (!mount.waitForFinished() || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
            QTest::qFail(qPrintable("the small disk could not be mounted: "
                                    + QString::fromLocal8Bit(mount.readAllStandardError()).trimmed()),
                         file, line);
            return false;
        }
        return true;
    }

    // QtTest runs a single data row when it is given as function:row, so the tag is added only
    // where there is one.
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += ':' + QString::fromLocal8Bit(QTest::currentDataTag());
    QProcess inside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kInside, "1");
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    inside.start(QStringLiteral("unshare"), {"--user", "--map-root-user", "--mount", "--",
                                             QCoreApplication::applicationFilePath(), function});
    const bool ended = inside.waitForFinished(120000);
    const QString out = QString::fromLocal8Bit(inside.readAll());
    if (!ended) {
        // Waiting again after the kill lets the process be gone before its QProcess is destroyed.
        inside.kill();
        inside.waitForFinished();
        QTest::qFail(qPrintable("the run on a small disk did not end:\n" + out), file, line);
        return false;
    }
    // unshare says why when this system allows no user namespace.
    if (inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 1 && out.startsWith("unshare:")) {
        QTest::qSkip(qPrintable("no user namespace can be had here: " + out.trimmed()), file, line);
        return false;
    }
    // Exit code 0 covers a skipped function as well as a passed one, and a run also prints
    // verdicts for functions such as initTestCase(). Hence the search for a line that starts with
    // the verdict and names this function.
    const QString ran = "::" + QLatin1String(QTest::currentTestFunction()) + '(';
    const auto said = [&](const QString &verdict) {
        return QRegularExpression("^" + verdict + R"(\s+: \S+)" + QRegularExpression::escape(ran),
                                  QRegularExpression::MultilineOption).match(out).hasMatch();
    };
    if (inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0 && said("SKIP"))
        QTest::qSkip(qPrintable("on a small disk:\n" + out), file, line);
    else if (inside.exitStatus() != QProcess::NormalExit || inside.exitCode() != 0 || !said("PASS"))
        QTest::qFail(qPrintable("on a small disk:\n" + out), file, line);
    // False even after a pass: the macro then returns, and the test's body does not run here,
    // where no disk was mounted.
    return false;
}

} // namespace SmallDisk
