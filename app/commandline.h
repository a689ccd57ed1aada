#ifndef KESTRELPIX_APP_COMMANDLINE_H
#define KESTRELPIX_APP_COMMANDLINE_H

// The program's command line, read before any window system is touched, so
// that the answers that need no display (the help, the version, a request to
// the running tool) work without one. Pure: no I/O, no application object.

#include <QString>
#include <QStringList>
#include <QVector>

namespace CommandLine {

// What the command line asks of the program.
enum class Command {
    RunTool,     // no option: start the tray tool
    ShowHelp,
    ShowVersion,
    Capture,     // ask the running tool to start a capture
    Autostart,   // start the tool at login, or no longer ("on" or "off")
};

// One option the program understands. A new option is one more entry in
// options() and one more Command.
struct Option
{
    QString name;          // "--capture"
    QString shortName;     // "-h", or empty
    Command command;
    QStringList values;    // the words the option takes as its value; empty: it takes none
    QString description;   // one line for the help text
    // A second option that may follow this one, with the word for its value
    // ("--delay SECONDS"); empty: none may.
    QString follower = QString();
    QString followerValue = QString();
};

struct Request
{
    Command command = Command::RunTool;
    QString value;         // the option's value, for options that take one
    int delayMs = -1;      // --capture --delay: the wait asked for; -1 when none was
    bool understood = true;
};

// The options of the program, in the order the help text lists them.
const QVector<Option> &options();

// `arguments` without the program name. One option at most (with its value
// as the next argument or after '='), and after it its follower, if it has
// one; anything else is not understood.
Request parse(const QStringList &arguments, const QVector<Option> &known = options());

// The seconds of --delay in milliseconds: a plain decimal number ("2", "0.5",
// "1.25") from 0 to 10, rounded to the millisecond; -1 for anything else.
int delayMs(const QString &seconds);

// The text --help prints, and the one line of usage for arguments that were not understood.
QString helpText(const QVector<Option> &known = options());
QString usageLine(const QVector<Option> &known = options());
QString versionText();

} // namespace CommandLine

#endif
