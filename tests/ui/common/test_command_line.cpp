// The tarnbox executable's options: --help and --version answer on a machine without a display,
// before anything of Qt starts; the parser's table of cases.
#include "core/Settings.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "ui/common/CommandLine.h"

#include <QProcess>
#include <QTest>

#include <filesystem>

using tarnbox::ui::CommandLine;

namespace {

// What one run of the program left behind: its exit code and everything it wrote, both outputs
// decoded as UTF-8.
struct Run
{
    // Stays -1 after a timeout, a failed start or a crash, so such a run can never pass for an
    // exit code of 0 or 2.
    int rc = -1;
    QString out, err;
};

// The built program with no display of any kind in its environment.
Run RunWithoutDisplay(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: left at a value such as offscreen, it would let Qt's GUI start
    // without a display, and the tests would no longer show that the answer comes first.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TARNBOX_EXE), args);
    // Standard input ends at once, so a program that tried to read would see end of file instead
    // of waiting out the limit.
    process.closeWriteChannel();
    Run run;
    // Also false when the program could not be started. A program still running is killed and
    // waited for, so that no process outlives its QProcess.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.rc = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

// The first four slots run the built program as a child process; the parse table calls the parser
// directly.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void helpNamesEveryOptionWithoutADisplay()
    {
        const Run run = RunWithoutDisplay({QStringLiteral("--help")});
        // Compared before the exit code, so that a failure prints what the program complained of.
        QCOMPARE(run.err, QString());
        QCOMPARE(run.rc, 0);
        QVERIFY2(run.out.startsWith(QLatin1String("Usage: tarnbox")), qPrintable(run.out));
        QVERIFY(run.out.contains(QLatin1String("--save-login USER")));
        // Keeps the loop below from passing on an empty or shortened table of options.
        QVERIFY(tarnbox::ui::KnownOptions().size() >= 3);
        for (const auto& option : tarnbox::ui::KnownOptions())
            QVERIFY2(run.out.contains(QLatin1String(option.name)), option.name);
    }

    void versionWithoutADisplay()
    {
        const Run run = RunWithoutDisplay({QStringLiteral("--version")});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.rc, 0);
        QCOMPARE(run.out, QStringLiteral("Tarnbox 0.5\n"));
    }

    void saveLoginWithoutAUserIsAUsageError()
    {
        const Run run = RunWithoutDisplay({QStringLiteral("--save-login")});
        QCOMPARE(run.rc, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith(QLatin1String("tarnbox: --save-login needs a user name\n")), qPrintable(run.err));
    }

    // A setting.ini that --save-login makes takes this computer's zone and follows it; one with a
    // zone of its own keeps it.
    void saveLoginTakesThisComputersZoneForANewFile()
    {
        namespace fs = std::filesystem;
        const tarnbox::testing::TempFolder dir("tarnbox-save-login");
        const fs::path program = dir / "tarnbox";
        fs::copy_file(TARNBOX_EXE, program); // setting.ini goes beside the program
        const auto save = [&] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // In a POSIX TZ string the sign counts westwards: JST-9 is nine hours ahead of UTC,
            // hence the "+9" expected below.
            env.insert(QStringLiteral("TZ"), QStringLiteral("JST-9"));
            // No session bus can be reached at this address, and the configuration folder is the
            // temporary one, so the run stays away from the desktop's own secrets and settings.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir / "config").string()));
            QProcess process;
            process.setProcessEnvironment(env);
            process.start(QString::fromStdString(program.string()),
                          {QStringLiteral("--save-login"), QStringLiteral("ann")});
            process.write("secret\n");
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished(20000));
            QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        };
        save();
        // One object serves both halves of the test; the later comparisons hold only if ReadString
        // looks at the file as it is by then.
        const tarnbox::core::IniFile ini(dir / "setting.ini");
        QCOMPARE(ini.ReadString("Login", "TZ", ""), std::string("+9"));
        QCOMPARE(ini.ReadString("Options", "LocalTimeZone", ""), std::string("1"));

        // Replaces the whole file, so the LocalTimeZone written by the first save is gone; the
        // "<absent>" default below then tells a missing key from an empty one.
        tarnbox::testing::WriteFileBytes(dir / "setting.ini", "[Login]\nTZ=-5\n");
        save();
        QCOMPARE(ini.ReadString("Login", "TZ", ""), std::string("-5"));
        QCOMPARE(ini.ReadString("Options", "LocalTimeZone", "<absent>"), std::string("<absent>"));
        QCOMPARE(ini.ReadString("Login", "Username", ""), std::string("ann"));
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("minimized");
        using A = CommandLine::Action;
        QTest::newRow("nothing opens the window") << QStringList{} << int(A::Run) << QString() << false;
        QTest::newRow("Qt's own options are Qt's")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")} << int(A::Run) << QString()
            << false;
        // Here --help comes after the user name and still wins, and the name is dropped. Right
        // behind --save-login, as in the rows with --version and --minimized, an option is taken
        // as the user name instead.
        QTest::newRow("help wins over the rest")
            << QStringList{QStringLiteral("--save-login"), QStringLiteral("ann"), QStringLiteral("--help")}
            << int(A::Help) << QString() << false;
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << int(A::Version) << QString() << false;
        QTest::newRow("save-login takes the next argument")
            << QStringList{QStringLiteral("--save-login"), QStringLiteral("--version")} << int(A::SaveLogin)
            << QStringLiteral("--version") << false;
        QTest::newRow("save-login with an empty user")
            << QStringList{QStringLiteral("--save-login"), QString()} << int(A::Error) << QString() << false;
        QTest::newRow("minimized opens the window hidden, beside Qt's options")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--minimized")}
            << int(A::Run) << QString() << true;
        QTest::newRow("minimized is no user name")
            << QStringList{QStringLiteral("--save-login"), QStringLiteral("--minimized")} << int(A::SaveLogin)
            << QStringLiteral("--minimized") << false;
    }

    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, user);
        QFETCH(bool, minimized);
        // All strings are stored before any pointer is taken: a later push_back could move them
        // and leave the earlier c_str() pointers dangling.
        std::vector<std::string> owned{"tarnbox"};
        for (const QString& arg : args)
            owned.push_back(arg.toStdString());
        std::vector<const char*> argv;
        for (const std::string& arg : owned)
            argv.push_back(arg.c_str());
        // The array has no closing null pointer, so the parser has to go by the count, which
        // includes the program name.
        const CommandLine line = tarnbox::ui::ParseCommandLine(int(argv.size()), argv.data());
        QCOMPARE(int(line.action), action);
        QCOMPARE(QString::fromStdString(line.user), user);
        QCOMPARE(line.minimized, minimized);
        // An error text comes with the Error action and with no other.
        QCOMPARE(line.error.empty(), line.action != CommandLine::Action::Error);
    }
};

QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
