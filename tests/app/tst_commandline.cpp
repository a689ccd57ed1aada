// The command line as text in, request and texts out, byte for byte.
#include "app/commandline.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using CommandLine::Command;

// Lets a Command travel in a QVariant, which is how the test tables store a column and QFETCH gets
// it back. It has to stand at global scope, ahead of the first addColumn<Command>().
Q_DECLARE_METATYPE(CommandLine::Command)

namespace {

// Options of the same shape as the program's, with one that takes a value.
const QVector<CommandLine::Option> &fixtureOptions()
{
    // An option with an empty list of words takes no value; "--level" takes one of exactly two. It
    // borrows ShowVersion because nothing else in this list uses it, so a request carrying that
    // command can only have come from "--level". Being static, the list outlives the call and the
    // returned reference stays valid.
    static const QVector<CommandLine::Option> list{
        {"--help", "-h", Command::ShowHelp, {}, "list the options and exit"},
        {"--capture", QString(), Command::Capture, {}, "capture"},
        {"--level", QString(), Command::ShowVersion, {"low", "high"}, "pick a level"},
    };
    return list;
}

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parsesTheProgramsOptions_data();
    void parsesTheProgramsOptions();
    void optionsWithAValue_data();
    void optionsWithAValue();
    void captureWithADelay_data();
    void captureWithADelay();
    void helpListsEveryOption();
    void usageIsOneLine();
    void versionIsTheProjects();
};

// A refused line is expected to carry RunTool, the same command as an empty line, so only the
// understood flag tells the two apart. That is why each row states both.
void tst_CommandLine::parsesTheProgramsOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<Command>("command");

    // The list holds the arguments alone, without the program's name: started plainly, the program
    // hands over an empty list.
    QTest::newRow("nothing") << QStringList() << true << Command::RunTool;
    QTest::newRow("--help") << QStringList{"--help"} << true << Command::ShowHelp;
    QTest::newRow("-h") << QStringList{"-h"} << true << Command::ShowHelp;
    QTest::newRow("--version") << QStringList{"--version"} << true << Command::ShowVersion;
    QTest::newRow("--capture") << QStringList{"--capture"} << true << Command::Capture;
    QTest::newRow("unknown") << QStringList{"--shoot"} << false << Command::RunTool;
    QTest::newRow("single dash long") << QStringList{"-capture"} << false << Command::RunTool;
    // Names match whole and in their exact case; a beginning that fits only one option is still
    // refused.
    QTest::newRow("prefix") << QStringList{"--capt"} << false << Command::RunTool;
    QTest::newRow("letter case") << QStringList{"--Capture"} << false << Command::RunTool;
    QTest::newRow("a word") << QStringList{"capture"} << false << Command::RunTool;
    // An empty argument is not the same as no argument: it counts as an unknown word.
    QTest::newRow("empty word") << QStringList{""} << false << Command::RunTool;
    QTest::newRow("two options") << QStringList{"--capture", "--help"} << false << Command::RunTool;
    QTest::newRow("option and a word") << QStringList{"--capture", "now"} << false << Command::RunTool;
    QTest::newRow("value to a plain option") << QStringList{"--capture=yes"} << false << Command::RunTool;
    QTest::newRow("bare dashes") << QStringList{"--"} << false << Command::RunTool;
    // Qt's own application classes know this option, but the parser is expected to refuse it like
    // any other unknown one.
    QTest::newRow("toolkit option") << QStringList{"-platform", "xcb"} << false << Command::RunTool;
}

void tst_CommandLine::parsesTheProgramsOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, understood);
    QFETCH(Command, command);
    const CommandLine::Request request = CommandLine::parse(arguments);
    QCOMPARE(request.understood, understood);
    QCOMPARE(request.command, command);
    // None of the rows here leads to a value, and "--capture=yes" must not leave its "yes" behind
    // in the refused request.
    QCOMPARE(request.value, QString());
}

void tst_CommandLine::optionsWithAValue_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<QString>("value");

    QTest::newRow("separate") << QStringList{"--level", "low"} << true << "low";
    QTest::newRow("after =") << QStringList{"--level=high"} << true << "high";
    // The "" expected in refused rows also matches a null QString, since Qt compares the two as
    // equal.
    QTest::newRow("missing") << QStringList{"--level"} << false << "";
    QTest::newRow("empty after =") << QStringList{"--level="} << false << "";
    QTest::newRow("not one of them") << QStringList{"--level", "medium"} << false << "";
    QTest::newRow("letter case") << QStringList{"--level", "LOW"} << false << "";
    // "low" would be fine by itself, yet the surplus word refuses the whole line and the value
    // must come back empty, not half filled.
    QTest::newRow("one too many") << QStringList{"--level", "low", "high"} << false << "";
    QTest::newRow("= and another") << QStringList{"--level=low", "high"} << false << "";
    // The word after "--level" is taken as its value even when it names an option, and "--help" is
    // not among the allowed words.
    QTest::newRow("another option as value") << QStringList{"--level", "--help"} << false << "";
}

void tst_CommandLine::optionsWithAValue()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, understood);
    QFETCH(QString, value);
    const CommandLine::Request request = CommandLine::parse(arguments, fixtureOptions());
    QCOMPARE(request.understood, understood);
    QCOMPARE(request.value, value);
    // A refusal has to fall back to RunTool even though "--level" itself was recognised.
    QCOMPARE(request.command, understood ? Command::ShowVersion : Command::RunTool);
}

void tst_CommandLine::captureWithADelay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("delayMs"); // -1: not understood

    QTest::newRow("whole seconds") << QStringList{"--capture", "--delay", "2"} << 2000;
    QTest::newRow("after =") << QStringList{"--capture", "--delay=3"} << 3000;
    QTest::newRow("tenths") << QStringList{"--capture", "--delay", "0.5"} << 500;
    QTest::newRow("no whole part") << QStringList{"--capture", "--delay", ".25"} << 250;
    QTest::newRow("point at the end") << QStringList{"--capture", "--delay", "1."} << 1000;
    // 1.2345 s is 1234.5 ms, and the half goes up to 1235.
    QTest::newRow("rounded to the ms") << QStringList{"--capture", "--delay", "1.2345"} << 1235;
    QTest::newRow("none") << QStringList{"--capture", "--delay", "0"} << 0;
    // Leading zeros do not make the number octal: "0010" is ten seconds, not eight.
    QTest::newRow("leading zeros") << QStringList{"--capture", "--delay", "0010"} << 10000;
    QTest::newRow("the most") << QStringList{"--capture", "--delay", "10"} << 10000;
    QTest::newRow("just over the most") << QStringList{"--capture", "--delay", "10.001"} << -1;
    // 10.0005 s is 10000.5 ms, which would round to 10001, one past the most allowed.
    QTest::newRow("rounds over the most") << QStringList{"--capture", "--delay", "10.0005"} << -1;
    // In milliseconds this is far beyond a 32-bit int, so it must be refused and not wrap round to
    // a delay that looks valid.
    QTest::newRow("far over") << QStringList{"--capture", "--delay", "99999999999"} << -1;
    QTest::newRow("negative") << QStringList{"--capture", "--delay", "-1"} << -1;
    QTest::newRow("plus sign") << QStringList{"--capture", "--delay", "+1"} << -1;
    QTest::newRow("exponent") << QStringList{"--capture", "--delay", "1e1"} << -1;
    QTest::newRow("comma") << QStringList{"--capture", "--delay", "0,5"} << -1;
    QTest::newRow("two points") << QStringList{"--capture", "--delay", "1.2.3"} << -1;
    QTest::newRow("only a point") << QStringList{"--capture", "--delay", "."} << -1;
    QTest::newRow("nan") << QStringList{"--capture", "--delay", "nan"} << -1;
    QTest::newRow("unit") << QStringList{"--capture", "--delay", "2s"} << -1;
    QTest::newRow("spaces") << QStringList{"--capture", "--delay", " 2"} << -1;
    QTest::newRow("missing") << QStringList{"--capture", "--delay"} << -1;
    QTest::newRow("empty after =") << QStringList{"--capture", "--delay="} << -1;
    QTest::newRow("one too many") << QStringList{"--capture", "--delay", "2", "3"} << -1;
    // The order is fixed: "--delay" counts only after "--capture", not before it, alone or behind
    // another option.
    QTest::newRow("before --capture") << QStringList{"--delay", "2", "--capture"} << -1;
    QTest::newRow("alone") << QStringList{"--delay", "2"} << -1;
    QTest::newRow("after another option") << QStringList{"--version", "--delay", "2"} << -1;
    QTest::newRow("= on --capture") << QStringList{"--capture=--delay", "2"} << -1;
}

void tst_CommandLine::captureWithADelay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, delayMs);
    const CommandLine::Request request = CommandLine::parse(arguments);
    // One column serves both checks: zero or more means understood with that delay, so "--delay 0"
    // is a valid request and differs from -1.
    QCOMPARE(request.understood, delayMs >= 0);
    QCOMPARE(request.command, delayMs >= 0 ? Command::Capture : Command::RunTool);
    if (delayMs >= 0)
        QCOMPARE(request.delayMs, delayMs);
    // Without --delay the tool's own wait counts.
    QCOMPARE(CommandLine::parse({"--capture"}).delayMs, -1);
}

// The texts are compared whole, so a change of wording, order or spacing in the help has to be
// made here too. Descriptions start two spaces after the widest option: "--capture [--delay
// SECONDS]" has 27 characters after an indent of 6, which gives column 35, while the fixture's
// "--level low|high" with 16 gives 24. The second comparison skips the four lines before the
// option list.
void tst_CommandLine::helpListsEveryOption()
{
    QCOMPARE(CommandLine::helpText(),
             QStringLiteral("Usage: kestrelpix [OPTION]\n"
                            "Uploads a part of the screen you choose and puts its link on the clipboard.\n"
                            "Without an option it starts the tray tool.\n"
                            "\n"
                            "  -h, --help                       list the options and exit\n"
                            "      --version                    print the version and exit\n"
                            "      --capture [--delay SECONDS]  ask the running kestrelpix to start a capture, as Print Screen does;"
                            " --delay waits SECONDS (0 to 10) before the photograph\n"
                            "      --autostart on|off           start kestrelpix at every login, or no longer\n"));
    // The column widens for an option with a value, and the long names stay lined up.
    QCOMPARE(CommandLine::helpText(fixtureOptions()).section('\n', 4),
             QStringLiteral("  -h, --help            list the options and exit\n"
                            "      --capture         capture\n"
                            "      --level low|high  pick a level\n"));
}

void tst_CommandLine::usageIsOneLine()
{
    // Only long names appear here, without "-h", and an option's allowed words follow it joined by
    // "|".
    QCOMPARE(CommandLine::usageLine(), QStringLiteral("usage: kestrelpix [--help | --version | --capture [--delay SECONDS] | --autostart on|off]\n"));
    QCOMPARE(CommandLine::usageLine(fixtureOptions()),
             QStringLiteral("usage: kestrelpix [--help | --capture | --level low|high]\n"));
}

void tst_CommandLine::versionIsTheProjects()
{
    // The version is read from the build file, so raising it there needs no change here. The path
    // is joined at compile time, which requires the macro to be a string literal.
    QFile lists(QStringLiteral(KESTRELPIX_SOURCE_DIR "/CMakeLists.txt"));
    QVERIFY(lists.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch project
        = QRegularExpression(QStringLiteral("project\\(kestrelpix VERSION ([0-9.]+)")).match(QString::fromUtf8(lists.readAll()));
    // Without a match captured(1) would be empty and the comparison below would blame the version
    // text. The pattern expects the name, VERSION and the number on one line with single spaces,
    // so reformatting that line fails here.
    QVERIFY(project.hasMatch());
    QCOMPARE(CommandLine::versionText(), QStringLiteral("kestrelpix %1\n").arg(project.captured(1)));
}

// No application object is created: the tested functions work on plain lists and strings and need
// neither a display nor an event loop.
QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
