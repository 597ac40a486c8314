// Start at log-in as an XDG autostart entry under a temporary configuration folder: where the
// entry goes, what it holds, the quoting of its Exec line (checked by hand and by GLib's own
// launcher), its removal and a folder that cannot be written; and the Safari answers.

#include "shellintegration.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the platform calls that write, find and remove a log-in entry by pointing XDG_CONFIG_HOME
// at a temporary folder and reading back the file they leave there. initTestCase() sets the
// variable before the first test asks for a path, and init() clears the folder before each test,
// so tests share the path and the id but no files. The quoting table looks at the Exec value as
// text; a later test hands a written entry to gio and compares the arguments that reached the
// program. The Safari test stands apart: its answer arrives through a callback and needs the event
// loop.
const QString kId = QStringLiteral("zir.eradevidizaviro.startup");

// A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
// comparison, and a polling caller takes it as not there yet.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class ShellIntegrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Set in the process's own environment, which the gio child later inherits through
        // systemEnvironment().
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }
    // Removes the folder itself, not just its contents. A test that writes an entry therefore also
    // covers the creation of the missing folders, and one that needs the folder must make it
    // first.
    void init() { QDir(m_config.path()).removeRecursively(); }

    void execValueQuoting_data();
    void execValueQuoting();
    void entryWrittenAndRemoved();
    void launcherRunsTheQuotedProgram();
    void unwritableFolderWritesNothing();
    void safariAnswersNotEnabledLater();

private:
    QTemporaryDir m_config;
};

// Two layers of escaping meet here. Inside double quotes a backslash goes before a double quote,
// backtick, dollar or backslash; then the value as a whole has its backslashes doubled. The C++
// literals double them once more, so a"b is a\\"b in the file and four backslashes plus an escaped
// quote in the source.
void ShellIntegrationTest::execValueQuoting_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("exec");
    const QString tray = QStringLiteral("--tray");
    QTest::newRow("plain") << QStringList{QStringLiteral("/usr/bin/tovaro"), tray}
                           << QStringLiteral("/usr/bin/tovaro --tray");
    QTest::newRow("space") << QStringList{QStringLiteral("/opt/My Apps/tovaro"), tray}
                           << QStringLiteral("\"/opt/My Apps/tovaro\" --tray");
    QTest::newRow("double quote") << QStringList{QStringLiteral("/opt/a\"b/tovaro")}
                                  << QStringLiteral("\"/opt/a\\\\\"b/tovaro\"");
    // One backslash becomes two by the quoting and four by the value's own escaping.
    QTest::newRow("backslash") << QStringList{QStringLiteral("/opt/a\\b/tovaro")}
                               << QStringLiteral("\"/opt/a\\\\\\\\b/tovaro\"");
    // A percent sign in the program's path brings /usr/bin/env in front, which makes the path an
    // ordinary argument where %% stands for one percent sign. The next row shows that a percent
    // sign in a later argument is doubled without env.
    QTest::newRow("percent") << QStringList{QStringLiteral("/opt/100%/tovaro")}
                             << QStringLiteral("/usr/bin/env /opt/100%%/tovaro");
    QTest::newRow("percent in an argument only") << QStringList{QStringLiteral("/usr/bin/tovaro"), QStringLiteral("50%")}
                                                 << QStringLiteral("/usr/bin/tovaro 50%%");
    QTest::newRow("dollar") << QStringList{QStringLiteral("/opt/$HOME/tovaro")}
                            << QStringLiteral("\"/opt/\\\\$HOME/tovaro\"");
    QTest::newRow("backtick") << QStringList{QStringLiteral("/opt/`x`/tovaro")}
                              << QStringLiteral("\"/opt/\\\\`x\\\\`/tovaro\"");
    // A single quote forces the double quotes but takes no backslash inside them.
    QTest::newRow("single quote") << QStringList{QStringLiteral("/opt/it's/tovaro")}
                                  << QStringLiteral("\"/opt/it's/tovaro\"");
    // The line break is written as one backslash and an n. That backslash comes from the value's
    // escaping, so it is not doubled.
    QTest::newRow("line break") << QStringList{QStringLiteral("/opt/a\nb/tovaro")}
                                << QStringLiteral("\"/opt/a\\nb/tovaro\"");
    // Without the pair of quotes the empty argument would vanish from the line.
    QTest::newRow("empty argument") << QStringList{QStringLiteral("/usr/bin/tovaro"), QString()}
                                    << QStringLiteral("/usr/bin/tovaro \"\"");
    QTest::newRow("space, quote, backslash and percent")
        << QStringList{QStringLiteral("/tmp/My \"Apps\"\\dir%1/tovaro"), tray}
        << QStringLiteral("/usr/bin/env \"/tmp/My \\\\\"Apps\\\\\"\\\\\\\\dir%%1/tovaro\" --tray");
}

void ShellIntegrationTest::execValueQuoting()
{
    QFETCH(QStringList, command);
    QFETCH(QString, exec);
    QCOMPARE(platform::desktopEntryExecValue(command), exec);
}

void ShellIntegrationTest::entryWrittenAndRemoved()
{
    const QString path = platform::autostartEntryPath(kId);
    QCOMPARE(path, m_config.filePath(QStringLiteral("autostart/zir.eradevidizaviro.startup.desktop")));
    // Makes sure the later positive answer comes from the write and not from a file that was there
    // before.
    QVERIFY(!platform::autostartEntryExists(kId));

    const QStringList command{QStringLiteral("/opt/My Apps/tovaro"), QStringLiteral("--tray")};
    QVERIFY(platform::writeAutostartEntry(kId, QStringLiteral("Tovaro"), command));
    QVERIFY(platform::autostartEntryExists(kId));
    QCOMPARE(readText(path), QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Version=1.0\n"
                                            "Name=Tovaro\n"
                                            "Exec=\"/opt/My Apps/tovaro\" --tray\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n"));

    // Written again: replaced, not appended.
    QVERIFY(platform::writeAutostartEntry(kId, QStringLiteral("Tovaro"), {QStringLiteral("/usr/bin/tovaro")}));
    // The line breaks on both sides make this a match of the whole line, so a remnant of the
    // longer first command would fail it.
    QVERIFY(readText(path).contains(QLatin1String("\nExec=/usr/bin/tovaro\n")));
    QCOMPARE(readText(path).count(QLatin1String("[Desktop Entry]")), 1);

    QVERIFY(platform::removeAutostartEntry(kId));
    QVERIFY(!platform::autostartEntryExists(kId));
    QVERIFY(platform::removeAutostartEntry(kId)); // already gone is fine
}

// GLib reads desktop entries for most session managers: its launcher must run the program at a
// path with awkward characters ("%" among them), with the arguments intact.
void ShellIntegrationTest::launcherRunsTheQuotedProgram()
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        QSKIP("GLib's gio command is not installed");

    QTemporaryDir programs;
    QVERIFY(programs.isValid());
    // Puts the characters of the quoting table, apart from the line break, into one real folder
    // name. A $HOME expanded on the way or a backslash lost would lead to a path that does not
    // exist.
    const QString folder = programs.filePath(QStringLiteral("My \"Apps\"\\dir $HOME `x` it's 100%"));
    QVERIFY(QDir().mkpath(folder));
    const QString program = QDir(folder).filePath(QStringLiteral("tovaro"));
    const QString output = programs.filePath(QStringLiteral("ran.txt"));
    {
        // The script must be closed before it is launched, since Linux refuses to execute a file
        // that is still open for writing.
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Prints the path it was run by and then its arguments, one to a line, so an argument
        // split at a space would show as an extra line.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TOVARO_TEST_OUTPUT\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QVERIFY(platform::writeAutostartEntry(kId, QStringLiteral("Tovaro"),
                                          {program, QStringLiteral("--tray"), QStringLiteral("50%")}));

    QProcess launcher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARO_TEST_OUTPUT"), output);
    // The launcher is not handed the bus address of the session the tests happen to run in.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    launcher.setProcessEnvironment(environment);
    launcher.start(gio, {QStringLiteral("launch"), platform::autostartEntryPath(kId)});
    QVERIFY(launcher.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY2(launcher.exitCode() == 0, launcher.readAllStandardError().constData());
    // The launcher may return before the program has run, and the shell creates the output file
    // before printf fills it. Waiting for the closing line break avoids reading an empty file.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output) && readText(output).endsWith(QLatin1Char('\n')), testutil::kEventTimeoutMs);
    QCOMPARE(readText(output), program + QLatin1String("\n--tray\n50%\n"));
}

void ShellIntegrationTest::unwritableFolderWritesNothing()
{
    // A file where the folder should be: neither root nor anyone else can write the entry.
    QVERIFY(QDir().mkpath(m_config.path()));
    // init() removed the configuration folder, so it was made again above; otherwise this file
    // could not be created.
    QFile blocker(m_config.filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!platform::writeAutostartEntry(kId, QStringLiteral("Tovaro"), {QStringLiteral("/usr/bin/tovaro")}));
    QVERIFY(!platform::autostartEntryExists(kId));
}

void ShellIntegrationTest::safariAnswersNotEnabledLater()
{
    int answers = 0;
    // Starts as true so that the false expected below can only have come from the callback. Both
    // locals are captured by reference and must outlive the answer, which the wait further down
    // sees to.
    bool enabled = true;
    tvqSafariExtensionEnabled([&](bool value) {
        ++answers;
        enabled = value;
    });
    QCOMPARE(answers, 0); // never before the call returns
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, testutil::kEventTimeoutMs);
    QVERIFY(!enabled);
    // Has to be registered before the call. It also makes the warning compulsory: the test fails
    // if the message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[TVQ\\] Could not open Safari")));
    tvqShowSafariExtensionSettings();
}

QTEST_GUILESS_MAIN(ShellIntegrationTest)
#include "tst_shellintegration.moc"
