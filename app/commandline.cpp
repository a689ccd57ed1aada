#include "app/commandline.h"

#include <QRegularExpression>

#ifndef KESTRELPIX_VERSION
#  error "KESTRELPIX_VERSION comes from the build (the project's version)"
#endif

namespace CommandLine {

namespace {

const QString kProgram = QStringLiteral("kestrelpix");

// "--name", or in the help's column "-n, --name" (four spaces where there is
// no short name, so that the long names line up), with " on|off" for an
// option that takes a value.
QString synopsisOf(const Option &option, bool withShortName)
{
    QString text = option.name;
    if (withShortName)
        text = (option.shortName.isEmpty() ? QStringLiteral("    ") : option.shortName + QStringLiteral(", ")) + text;
    if (!option.values.isEmpty())
        text += QLatin1Char(' ') + option.values.join(QLatin1Char('|'));
    if (!option.follower.isEmpty())
        text += QStringLiteral(" [") + option.follower + QLatin1Char(' ') + option.followerValue + QLatin1Char(']');
    return text;
}

// The follower and its value from what is left after an option: "--delay 2"
// or "--delay=2". False when anything else is left.
bool takeFollower(const Option &option, const QStringList &rest, QString *value)
{
    if (rest.isEmpty() || option.follower.isEmpty())
        return rest.isEmpty();
    const QString first = rest.first();
    if (first.startsWith(option.follower + QLatin1Char('='))) {
        *value = first.mid(option.follower.size() + 1);
        return rest.size() == 1;
    }
    if (first != option.follower || rest.size() != 2)
        return false;
    *value = rest.at(1);
    return true;
}

} // namespace

const QVector<Option> &options()
{
    static const QVector<Option> list{
        {QStringLiteral("--help"), QStringLiteral("-h"), Command::ShowHelp, {},
         QStringLiteral("list the options and exit")},
        {QStringLiteral("--version"), QString(), Command::ShowVersion, {},
         QStringLiteral("print the version and exit")},
        {QStringLiteral("--capture"), QString(), Command::Capture, {},
         QStringLiteral("ask the running kestrelpix to start a capture, as Print Screen does;"
                        " --delay waits SECONDS (0 to 10) before the photograph"),
         QStringLiteral("--delay"), QStringLiteral("SECONDS")},
        {QStringLiteral("--autostart"), QString(), Command::Autostart, {QStringLiteral("on"), QStringLiteral("off")},
         QStringLiteral("start kestrelpix at every login, or no longer")},
    };
    return list;
}

Request parse(const QStringList &arguments, const QVector<Option> &known)
{
    Request request;
    if (arguments.isEmpty())
        return request;
    request.understood = false;

    const QString first = arguments.first();
    const int equals = first.startsWith(QLatin1String("--")) ? first.indexOf(QLatin1Char('=')) : -1;
    const QString name = equals < 0 ? first : first.left(equals);
    for (const Option &option : known) {
        if (name != option.name && (option.shortName.isEmpty() || first != option.shortName))
            continue;
        QStringList rest = arguments.mid(1);
        if (option.values.isEmpty()) {
            if (equals >= 0)
                return request;
            QString seconds;
            if (!takeFollower(option, rest, &seconds))
                return request;
            if (!rest.isEmpty()) {
                request.delayMs = delayMs(seconds);
                if (request.delayMs < 0)
                    return request;
            }
        } else {
            QString value;
            if (equals >= 0)
                value = first.mid(equals + 1);
            else if (!rest.isEmpty())
                value = rest.takeFirst();
            if (!rest.isEmpty() || !option.values.contains(value))
                return request;
            request.value = value;
        }
        request.command = option.command;
        request.understood = true;
        return request;
    }
    return request;
}

int delayMs(const QString &seconds)
{
    // Digits and at most one point, nothing else: no sign, no exponent, no
    // "nan" or "inf", no comma of a locale.
    int point = -1;
    for (int i = 0; i < seconds.size(); ++i) {
        const QChar c = seconds.at(i);
        if (c == QLatin1Char('.') && point < 0)
            point = i;
        else if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    if (seconds.isEmpty() || seconds == QLatin1String("."))
        return -1;
    const QString whole = point < 0 ? seconds : seconds.left(point);
    QString fraction = point < 0 ? QString() : seconds.mid(point + 1);
    // Beyond the first three places only the rounding counts.
    const bool roundUp = fraction.size() > 3 && fraction.at(3) >= QLatin1Char('5');
    fraction = fraction.left(3).leftJustified(3, QLatin1Char('0'));
    // Leading zeros may be many; the value may not.
    const QString digits = QString(whole).remove(QRegularExpression(QStringLiteral("^0+")));
    if (digits.size() > 2)
        return -1;
    const int ms = (digits.isEmpty() ? 0 : digits.toInt()) * 1000 + fraction.toInt() + (roundUp ? 1 : 0);
    return ms <= 10000 ? ms : -1;
}

QString helpText(const QVector<Option> &known)
{
    // The widest synopsis sets the column: "    --version" takes 13 characters, so "-h, --help"
    // with its 10 is padded by three.
    int width = 0;
    for (const Option &option : known)
        width = qMax(width, synopsisOf(option, true).size());

    QString text = QStringLiteral("Usage: %1 [OPTION]\n"
                                  "Uploads a part of the screen you choose and puts its link on the clipboard.\n"
                                  "Without an option it starts the tray tool.\n\n").arg(kProgram);
    for (const Option &option : known)
        text += QStringLiteral("  ") + synopsisOf(option, true).leftJustified(width) + QStringLiteral("  ")
                + option.description + QLatin1Char('\n');
    return text;
}

QString usageLine(const QVector<Option> &known)
{
    QStringList choices;
    for (const Option &option : known)
        choices << synopsisOf(option, false);
    // The program's own options give "[--help | --version | --capture]".
    return QStringLiteral("usage: %1 [%2]\n").arg(kProgram, choices.join(QStringLiteral(" | ")));
}

QString versionText()
{
    // QStringLiteral needs the version to be defined as a quoted string, not as bare digits.
    return kProgram + QLatin1Char(' ') + QStringLiteral(KESTRELPIX_VERSION) + QLatin1Char('\n');
}

} // namespace CommandLine
