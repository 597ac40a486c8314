// The install root an update may replace, and the two scripts that replace it, run for real:
// a marked root in a temporary prefix whose program records each start, a zipped new root,
// and the run script waiting for a sleeping child's process id.

#include "installroot.h"
#include "installroots.h"
#include "testutil.h"
#include "platform.h"
#include "updatescripts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using installroots::makeRoot;
using testutil::readFile;
using testutil::writeFile;

class InstallRootTest : public QObject
{
    Q_OBJECT

private slots:
    void rootCheck_data();
    void rootCheck();
    void makeInstallRootScript();
    void scriptsAreFixedTexts();
    void swapAndRestart_data();
    void swapAndRestart();
};

void InstallRootTest::rootCheck_data()
{
    // Names what rootCheck() prepares before the call. A value that starts with a slash is used
    // directly as the executable folder.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("marked root") << QStringLiteral("marked") << true;
    QTest::newRow("through a link") << QStringLiteral("link") << true;
    QTest::newRow("no marker") << QStringLiteral("no marker") << false;
    QTest::newRow("marker is a link") << QStringLiteral("marker link") << false;
    QTest::newRow("marker is a folder") << QStringLiteral("marker folder") << false;
    QTest::newRow("another owner") << QStringLiteral("owner") << false;
    QTest::newRow("missing folder") << QStringLiteral("missing") << false;
    // The root is the parent of the executable folder, so /tmp stands for a program whose root
    // would be "/". In the same way /usr/bin leads to /usr in the next row.
    QTest::newRow("/") << QStringLiteral("/tmp") << false;
    QTest::newRow("/usr") << QStringLiteral("/usr/bin") << false;
    QTest::newRow("/usr/local") << QStringLiteral("/usr/local/bin") << false;
    QTest::newRow("home folder") << QStringLiteral("home") << false;
    // The superuser can write regardless of the folder's mode, so for that user the parent would
    // not count as read-only.
    if (::geteuid() != 0)
        QTest::newRow("parent not writable") << QStringLiteral("read-only parent") << false;
}

void InstallRootTest::rootCheck()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString root = prefix.filePath(QStringLiteral("Tovaro"));
    const QString record = prefix.filePath(QStringLiteral("record"));
    // The last argument decides whether the root gets its marker. The two rows with a link or a
    // folder as marker leave it out too, because they put their own entry at that name below.
    QVERIFY(makeRoot(root, "old", record, 0, setup != QLatin1String("no marker") && setup != QLatin1String("marker link")
                                                  && setup != QLatin1String("marker folder")));
    QString executableFolder = root + QStringLiteral("/bin");
    QString home = prefix.filePath(QStringLiteral("home"));
    // The user who is expected to own the root; one row changes this value instead of the folder.
    qint64 user = qint64(::geteuid());

    if (setup == QLatin1String("link")) {
        // The link lies in the prefix, so the parent of its plain path would be the unmarked
        // prefix. The root is found only if the link is resolved before going up.
        executableFolder = prefix.filePath(QStringLiteral("bin-link"));
        QVERIFY(QFile::link(root + QStringLiteral("/bin"), executableFolder));
    } else if (setup == QLatin1String("marker link")) {
        // The link leads to an existing regular file, so a check that follows links would accept
        // it; the marker itself has to be the file.
        QVERIFY(writeFile(prefix.filePath(QStringLiteral("elsewhere")), "x"));
        QVERIFY(QFile::link(prefix.filePath(QStringLiteral("elsewhere")), root + QStringLiteral("/.tovaro-root")));
    } else if (setup == QLatin1String("marker folder")) {
        QVERIFY(QDir().mkpath(root + QStringLiteral("/.tovaro-root")));
    } else if (setup == QLatin1String("owner")) {
        // As root the folder is given away; otherwise this process claims to be that user.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(root).constData(), 65534, 65534), 0);
        else
            user = 65534;
    } else if (setup == QLatin1String("missing")) {
        executableFolder = prefix.filePath(QStringLiteral("gone/bin"));
    } else if (setup.startsWith(QLatin1Char('/'))) {
        executableFolder = setup;
    } else if (setup == QLatin1String("home")) {
        // The root is marked and in order, but it is also the home folder, which an update must
        // not replace.
        home = root;
    } else if (setup == QLatin1String("read-only parent")) {
        // Without write permission on the parent, the root could not be renamed or replaced in it.
        QVERIFY(QFile::setPermissions(prefix.path(), QFile::ReadOwner | QFile::ExeOwner));
    }

    const services::InstallRoot found = services::findInstallRoot(executableFolder, home, user);
    // Gives the permission back so that the temporary folder can be removed. It is done before the
    // comparisons, because a failing one leaves the function at once.
    QFile::setPermissions(prefix.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(found.accepted(), accepted);
    if (accepted) {
        // The canonical path is compared because the temporary folder may itself be reached
        // through a link.
        QCOMPARE(found.path, QFileInfo(root).canonicalFilePath());
        QVERIFY(found.refusal.isEmpty());
    } else {
        QVERIFY(found.path.isEmpty());
        // A refusal comes with a reason and an acceptance with a path, never both.
        QVERIFY(!found.refusal.isEmpty());
    }
}

void InstallRootTest::makeInstallRootScript()
{
    // The variable has to name the source tree; if it is unset, the path starts at /scripts and
    // the next check stops the test.
    const QString script = qEnvironmentVariable("TOVARO_SOURCE_DIR") + QStringLiteral("/scripts/make-install-root.sh");
    QVERIFY(QFileInfo::exists(script));
    QTemporaryDir dir;
    const QString build = dir.filePath(QStringLiteral("build"));
    // The build folder is made without a marker, so the one found in the new root later can only
    // come from the script.
    QVERIFY(makeRoot(build, "built", dir.filePath(QStringLiteral("record")), 0, false));
    QVERIFY(writeFile(build + QStringLiteral("/bin/tovaro-bridge"), "bridge"));
    // A test program lies beside the real ones, to show that the script does not simply copy the
    // whole bin folder.
    QVERIFY(writeFile(build + QStringLiteral("/bin/tst_app_controller"), "a test"));
    QVERIFY(writeFile(build + QStringLiteral("/share/tovaro/extensions/chrome/manifest.json"), "{}"));
    // Gives the script's exit code, or -1 if it did not end in time or crashed. The target folder
    // comes first in the arguments and the build folder second.
    const auto run = [&](const QString &folder) {
        QProcess process;
        process.start(QStringLiteral("bash"), {script, folder, build});
        return process.waitForFinished(testutil::kEventTimeoutMs) && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };

    const QString root = dir.filePath(QStringLiteral("Tovaro"));
    QCOMPARE(run(root), 0);
    QCOMPARE(readFile(root + QStringLiteral("/bin/tovaro")), readFile(build + QStringLiteral("/bin/tovaro")));
    QVERIFY(QFileInfo(root + QStringLiteral("/bin/tovaro")).isExecutable());
    QCOMPARE(readFile(root + QStringLiteral("/bin/tovaro-bridge")), QByteArray("bridge"));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/bin/tst_app_controller")));
    QCOMPARE(readFile(root + QStringLiteral("/share/tovaro/extensions/chrome/manifest.json")), QByteArray("{}"));
    QCOMPARE(readFile(root + QStringLiteral("/share/tovaro/label")), QByteArray("built"));
    QVERIFY(QFileInfo(root + QStringLiteral("/.tovaro-root")).isFile());
    // Ties the script to the check in the program: a root made by one has to be accepted by the
    // other, or an installation could not update itself.
    QVERIFY(services::findInstallRoot(root + QStringLiteral("/bin"), QDir::homePath(), qint64(::geteuid())).accepted());

    // A folder that is there and not empty (the root just made, or any other) is refused and
    // left as it was; an empty one is used.
    QVERIFY(run(root) != 0);
    // The old label is still there, so the refused second run did not touch the root.
    QCOMPARE(readFile(root + QStringLiteral("/share/tovaro/label")), QByteArray("built"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("file")), "x"));
    // A plain file at the target name is refused as well, and keeps its content.
    QVERIFY(run(dir.filePath(QStringLiteral("file"))) != 0);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("file"))), QByteArray("x"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
    QCOMPARE(run(dir.filePath(QStringLiteral("empty"))), 0);
    // Without a built program there is nothing to install.
    QVERIFY(QFile::remove(build + QStringLiteral("/bin/tovaro")));
    QVERIFY(run(dir.filePath(QStringLiteral("other"))) != 0);
    // The failed run must not leave a half-made folder behind, which a later run would refuse as
    // not empty.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("other"))));
}

void InstallRootTest::scriptsAreFixedTexts()
{
    // Nothing is filled into the texts; the run script starts the program without the restart
    // variable.
    for (const QString &script : {services::updateSwapScript(), services::updateRunScript()}) {
        QVERIFY(script.startsWith(QLatin1String("#!/bin/bash\n")));
        // Looks for markers such as %1, which QString::arg() would fill. Paths and the digest
        // reach the scripts as arguments instead, so their characters are not read as shell code.
        QVERIFY(!script.contains(QRegularExpression(QStringLiteral("%[0-9]"))));
    }
    // setsid gives the program a session of its own, so it does not end with the script's session.
    QVERIFY(services::updateRunScript().contains(QLatin1String("setsid env -u TOVARO_RESTART_PID \"$root/bin/tovaro\"")));
    QVERIFY(services::updateSwapScript().contains(QLatin1String("env -u TOVARO_RESTART_PID")));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.sh"));
    // A link planted at the script's name is replaced, not followed.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("target")), "keep"));
    // If the write followed the link, the text would land in "target"; the checks below expect
    // "keep" there and a regular file at the script's name.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), path));
    QVERIFY(services::writeUpdateScript(path, QStringLiteral("#!/bin/bash\necho é\n")));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("target"))), QByteArray("keep"));
    QVERIFY(!QFileInfo(path).isSymLink());
    // The text is written as UTF-8: é becomes the two bytes c3 a9.
    QCOMPARE(readFile(path), QByteArray("#!/bin/bash\necho \xc3\xa9\n"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask also covers the set-user-ID, set-group-ID and sticky bits, so the mode has to be
    // exactly read, write and run for the owner and nothing for others.
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    // Missing parent folders are not created; the write reports failure.
    QVERIFY(!services::writeUpdateScript(dir.filePath(QStringLiteral("no/such/folder/s.sh")), QStringLiteral("x")));
}

void InstallRootTest::swapAndRestart_data()
{
    QTest::addColumn<QString>("variant");
    // What the record must hold at the end: which program was started, the old or the new one. A
    // failed update still starts the old program, so the user is not left without one.
    QTest::addColumn<QByteArray>("started");
    QTest::newRow("replaced") << QStringLiteral("ok") << QByteArray("new unset\n");
    QTest::newRow("new program fails") << QStringLiteral("version fails") << QByteArray("old unset\n");
    QTest::newRow("archive changed later") << QStringLiteral("changed") << QByteArray("old unset\n");
    QTest::newRow("no marked folder in the archive") << QStringLiteral("no marker") << QByteArray("old unset\n");
    QTest::newRow("two folders in the archive") << QStringLiteral("two folders") << QByteArray("old unset\n");
    QTest::newRow("root without marker") << QStringLiteral("root unmarked") << QByteArray("old unset\n");
    QTest::newRow("a path with quotes and dollars") << QStringLiteral("odd path") << QByteArray("new unset\n");
}

void InstallRootTest::swapAndRestart()
{
    QFETCH(QString, variant);
    QFETCH(QByteArray, started);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // Pasted into a shell command without quoting, this name would break into words or run its
    // touch command. The file x that this would create is looked for at the end.
    const QString prefix = variant == QLatin1String("odd path")
        ? base.filePath(QStringLiteral("a \"b\" $(touch x) `c` 'd'"))
        : base.filePath(QStringLiteral("prefix"));
    const QString root = prefix + QStringLiteral("/Tovaro");
    const QString record = base.filePath(QStringLiteral("record"));
    const QString staging = base.filePath(QStringLiteral("staging"));
    const QString privateFolder = base.filePath(QStringLiteral("private"));
    const QString archive = privateFolder + QStringLiteral("/Tovaro_Update.zip");
    const QString swap = privateFolder + QLatin1Char('/') + QLatin1String(services::UpdateSwapScriptName);
    const QString run = privateFolder + QLatin1Char('/') + QLatin1String(services::UpdateRunScriptName);
    QVERIFY(QDir().mkpath(privateFolder));

    // In the "root unmarked" row the root to be replaced has no marker, so the swap has to leave
    // it alone even though the archive is good.
    QVERIFY(makeRoot(root, "old", record, 0, variant != QLatin1String("root unmarked")));
    // In the "version fails" row the new program exits with code 3, and the old root has to stay
    // in use or come back.
    QVERIFY(makeRoot(staging + QStringLiteral("/Tovaro"), "new", record, variant == QLatin1String("version fails") ? 3 : 0,
                     variant != QLatin1String("no marker")));
    // A relative link inside the new root: it has to come out of the archive as a link and not as
    // a copy of the program.
    QVERIFY(QFile::link(QStringLiteral("tovaro"), staging + QStringLiteral("/Tovaro/bin/tovaro-link")));
    QStringList entries{QStringLiteral("Tovaro")};
    if (variant == QLatin1String("two folders")) {
        QVERIFY(makeRoot(staging + QStringLiteral("/Other"), "other", record));
        entries << QStringLiteral("Other");
    }
    QVERIFY(installroots::zipEntries(staging, entries, archive));
    // The digest is taken before the "changed" row appends to the archive, so in that row the file
    // no longer matches the value given to the run script.
    const QString digest = QString::fromLatin1(platform::fileSha256(archive).toHex());
    if (variant == QLatin1String("changed")) {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::Append));
        file.write("tail");
    }
    QVERIFY(services::writeUpdateScript(swap, services::updateSwapScript()));
    QVERIFY(services::writeUpdateScript(run, services::updateRunScript()));

    // The program whose end the run script waits for.
    QProcess sleeper;
    // The ten minutes are longer than the waits in this test, so the child ends when the test
    // kills it and not on its own.
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(sleeper.waitForStarted());
    QProcess runner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set on purpose, so that a started program would inherit it if the scripts did not remove it;
    // the expected records say "unset".
    environment.insert(QStringLiteral("TOVARO_RESTART_PID"), QStringLiteral("4242"));
    runner.setProcessEnvironment(environment);
    // The order of the arguments is part of the run script's interface: process id to wait for,
    // root, archive, digest and the path of the swap script.
    runner.start(QStringLiteral("/bin/bash"),
                 {run, QString::number(sleeper.processId()), root, archive, digest, swap});
    QVERIFY(runner.waitForStarted());

    // While the program runs nothing happens: a short pause shows that the script waits.
    QTest::qWait(700);
    // The pause runs the event loop, through which QProcess would have learned of an early end, so
    // the state is up to date here.
    QCOMPARE(runner.state(), QProcess::Running);
    // The root is untouched and no program has been started: both have to wait for the old
    // program's end.
    QCOMPARE(readFile(root + QStringLiteral("/share/tovaro/label")), QByteArray("old"));
    QVERIFY(!QFileInfo::exists(record));

    sleeper.kill();
    // Waiting also collects the dead child. Until then it would remain as a zombie whose process
    // id still exists, and the run script could take it for running.
    QVERIFY(sleeper.waitForFinished());
    // Checking, unpacking and swapping all happen within this wait, so it has a longer limit of
    // two minutes.
    QVERIFY(runner.waitForFinished(120000));
    // The program runs apart from the script and may write its record after the script has ended,
    // so the file is polled instead of read once.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(record), started, testutil::kEventTimeoutMs);

    const bool replaced = started.startsWith("new");
    // The label shows which root lies at the path, independently of which program was started; the
    // two have to agree.
    QCOMPARE(readFile(root + QStringLiteral("/share/tovaro/label")), replaced ? QByteArray("new") : QByteArray("old"));
    // The old root has no such link, so its presence also tells the two roots apart.
    QCOMPARE(QFileInfo(root + QStringLiteral("/bin/tovaro-link")).isSymLink(), replaced);
    // The marker has to survive the swap, or the next update would refuse the root. An unmarked
    // root does not gain one.
    QCOMPARE(QFileInfo::exists(root + QStringLiteral("/.tovaro-root")), variant != QLatin1String("root unmarked"));
    // Only the root is left in the prefix (no work folder, no old root), and the archive and
    // both scripts are gone.
    QCOMPARE(QDir(prefix).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Tovaro")});
    // The folder itself remains; only its contents are removed, after a failed update as well as
    // after a good one.
    QVERIFY(QDir(privateFolder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // The touch command in the odd path would have left its file in the script's working folder,
    // so both the base folder and the current one are checked.
    QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("x"))));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("x"))));
    // Started once: a short pause gives a second start the time to show (it must not).
    QTest::qWait(300);
    QCOMPARE(readFile(record), started);
}

QTEST_GUILESS_MAIN(InstallRootTest)
#include "tst_installroot.moc"
