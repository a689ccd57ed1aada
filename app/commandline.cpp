/*
 * Turns the argument list into a Request and builds the help, usage and version texts. The parser
 * and the texts walk the same table of options, so an entry added there is both accepted and
 * listed. Callers can pass a table of their own instead of the program's.
 */
#include "app/commandline.h"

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
    return text;
}

} // namespace

const QVector<Option> &options()
{
    // Built on the first call and kept, so the returned reference stays valid between calls.
    static const QVector<Option> list{
        {QStringLiteral("--help"), QStringLiteral("-h"), Command::ShowHelp, {},
         QStringLiteral("list the options and exit")},
        {QStringLiteral("--version"), QString(), Command::ShowVersion, {},
         QStringLiteral("print the version and exit")},
        {QStringLiteral("--capture"), QString(), Command::Capture, {},
         QStringLiteral("ask the running kestrelpix to start a capture, as Print Screen does")},
    };
    return list;
}

Request parse(const QStringList &arguments, const QVector<Option> &known)
{
    Request request;
    if (arguments.isEmpty())
        return request;
    // From here each early return is a refusal, until a full match sets the flag again.
    request.understood = false;

    const QString first = arguments.first();
    // Only a long option is split at '=': "--capture=x" gives the name "--capture", while "-h=x"
    // stays whole and so does not match "-h".
    const int equals = first.startsWith(QLatin1String("--")) ? first.indexOf(QLatin1Char('=')) : -1;
    const QString name = equals < 0 ? first : first.left(equals);
    for (const Option &option : known) {
        // The check for an empty short name keeps an option without one from matching an empty
        // argument.
        if (name != option.name && (option.shortName.isEmpty() || first != option.shortName))
            continue;
        QStringList rest = arguments.mid(1);
        if (option.values.isEmpty()) {
            // Even "--help=" is refused: the equals sign alone counts as a value.
            if (equals >= 0 || !rest.isEmpty())
                return request;
        } else {
            QString value;
            if (equals >= 0)
                value = first.mid(equals + 1);
            else if (!rest.isEmpty())
                value = rest.takeFirst();
            // The value has left `rest` by now, so whatever remains is surplus. A missing value is
            // still the empty string and fails unless the option lists that as a word.
            if (!rest.isEmpty() || !option.values.contains(value))
                return request;
            request.value = value;
        }
        request.command = option.command;
        request.understood = true;
        return request;
    }
    // No option matched. The command still reads RunTool here, so `understood` has to be checked
    // before it.
    return request;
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
