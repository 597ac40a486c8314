// The clipper's tool layer: where yt-dlp, ffmpeg and deno are found, the clip folder, time
// codes, file base names, and the interpreter probe behind browser impersonation.

#include "clipcontroller.h"
#include "clipsandbox.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Creates `relative` (under the sandbox root) as an executable, its modification time
// `offsetSeconds` after a fixed moment.
bool placeTool(const ClipSandbox &box, const QString &relative, int offsetSeconds)
{
    // Gives the file a body that runs and exits with 0, so the tool is a real executable and not
    // just a name in a folder.
    const QString path = box.root() + QLatin1Char('/') + relative;
    if (!writeScript(path, "#!/bin/sh\nexit 0\n"))
        return false;
    // setFileTime needs an open file. ReadWrite does not truncate, so the script just written
    // keeps its content.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // Counting from a fixed moment makes times exact however long the files take to write: two
    // tools at offset 0 tie, and offset 1 is newer by precisely one second. Negative offsets work
    // too.
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(1700000000 + offsetSeconds, Qt::UTC);
    return file.setFileTime(moment, QFileDevice::FileModificationTime);
}

// Brings paths put together in different ways to one spelling, without doubled separators or dot
// parts, so that QCOMPARE judges the place and not the notation. Empty means "not found" and stays
// empty.
QString cleaned(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

} // namespace

// Mostly table-driven: Qt Test runs a slot once for each row of the slot of the same name ending
// in _data. Tests that search for programs first lay out files in a ClipSandbox of their own and
// attach the controller to it, so rows don't see each other's tools.
class TestClipTools : public QObject
{
    Q_OBJECT

private slots:
    // A default-constructed QSettings takes its place from these two names, so they must be set
    // before clipSaveDir() writes there. They keep the test's values apart from the settings of
    // other programs.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("TovaroClipTests"));
        QCoreApplication::setApplicationName(QStringLiteral("cliptools"));
    }

    void ytDlpLocator_data()
    {
        // Each tool is "relative path@seconds"; the expected path is relative to the root.
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("expected");
        // Both copies carry the same time, so only the order of the folders can decide.
        QTest::newRow("executable folder before tools") << QStringList{u"app/yt-dlp@0"_s, u"app/tools/yt-dlp@0"_s} << u"app/yt-dlp"_s;
        QTest::newRow("tools folder") << QStringList{u"app/tools/yt-dlp@0"_s} << u"app/tools/yt-dlp"_s;
        QTest::newRow("shared resources folder") << QStringList{u"share/tovaro/tools/yt-dlp@0"_s}
                                                 << u"share/tovaro/tools/yt-dlp"_s;
        QTest::newRow("data tools folder") << QStringList{u"data/tools/yt-dlp@0"_s} << u"data/tools/yt-dlp"_s;
        // A tie goes to the shipped copy: the user's copy has to be strictly newer to replace it.
        QTest::newRow("user copy of the same time keeps the shipped one")
            << QStringList{u"app/tools/yt-dlp@0"_s, u"data/yt-dlp@0"_s} << u"app/tools/yt-dlp"_s;
        QTest::newRow("user copy a second newer wins") << QStringList{u"app/tools/yt-dlp@0"_s, u"data/yt-dlp@1"_s}
                                                       << u"data/yt-dlp"_s;
        // The times are 5 and 1, so the shipped copy is four seconds newer and the user's copy is
        // passed over.
        QTest::newRow("user copy older loses") << QStringList{u"app/tools/yt-dlp@5"_s, u"data/yt-dlp@1"_s}
                                               << u"app/tools/yt-dlp"_s;
        QTest::newRow("user copy alone, whatever its time") << QStringList{u"data/yt-dlp@-100"_s} << u"data/yt-dlp"_s;
        // The copy on PATH is nine seconds newer and still loses: being newer does not lift it
        // above the user's copy.
        QTest::newRow("user copy before PATH") << QStringList{u"data/yt-dlp@0"_s, u"bin/yt-dlp@9"_s} << u"data/yt-dlp"_s;
        QTest::newRow("PATH") << QStringList{u"bin/yt-dlp@0"_s} << u"bin/yt-dlp"_s;
        QTest::newRow("nothing") << QStringList{} << u""_s;
    }

    // Places the row's files, then asks a controller attached to that sandbox. The rows together
    // fix the order of the search and the one case where file times count.
    void ytDlpLocator()
    {
        QFETCH(QStringList, tools);
        QFETCH(QString, expected);
        ClipSandbox box;
        QVERIFY(box.isValid());
        for (const QString &tool : tools) {
            // "app/tools/yt-dlp@5" splits into the path and the offset 5. A path in the table must
            // therefore not contain an @ itself.
            const QStringList parts = tool.split(QLatin1Char('@'));
            QVERIFY(placeTool(box, parts.at(0), parts.at(1).toInt()));
        }
        ClipController controller;
        box.attach(controller);
        // An empty expectation must stay empty. With the root put in front, the "nothing" row
        // would wait for the sandbox folder itself.
        const QString want = expected.isEmpty() ? QString() : box.root() + QLatin1Char('/') + expected;
        QCOMPARE(cleaned(controller.ytDlpPath()), cleaned(want));
    }

    void ffmpegAndDenoLocators_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ffmpeg beside the executable") << u"ffmpeg"_s << QStringList{u"app/ffmpeg"_s, u"app/tools/ffmpeg"_s}
                                                      << u"app/ffmpeg"_s;
        QTest::newRow("ffmpeg in tools") << u"ffmpeg"_s << QStringList{u"app/tools/ffmpeg"_s, u"bin/ffmpeg"_s}
                                         << u"app/tools/ffmpeg"_s;
        QTest::newRow("ffmpeg in shared resources") << u"ffmpeg"_s << QStringList{u"share/tovaro/tools/ffmpeg"_s}
                                                    << u"share/tovaro/tools/ffmpeg"_s;
        // Unlike yt-dlp, ffmpeg is not taken from data/tools, so the search goes on to PATH
        // although a copy lies there.
        QTest::newRow("ffmpeg not in the data folder") << u"ffmpeg"_s << QStringList{u"data/tools/ffmpeg"_s, u"bin/ffmpeg"_s}
                                                       << u"bin/ffmpeg"_s;
        QTest::newRow("no ffmpeg") << u"ffmpeg"_s << QStringList{} << u""_s;
        QTest::newRow("deno in tools") << u"deno"_s << QStringList{u"app/tools/deno"_s} << u"app/tools/deno"_s;
        QTest::newRow("deno in the shared extractor folder") << u"deno"_s << QStringList{u"share/tovaro/extractor/deno"_s}
                                                             << u"share/tovaro/extractor/deno"_s;
        // Deno has further places of its own: an extractor folder within tools, and one in the
        // shared resources.
        QTest::newRow("deno in tools/extractor") << u"deno"_s << QStringList{u"app/tools/extractor/deno"_s}
                                                 << u"app/tools/extractor/deno"_s;
        QTest::newRow("deno on PATH") << u"deno"_s << QStringList{u"bin/deno"_s} << u"bin/deno"_s;
        QTest::newRow("no deno") << u"deno"_s << QStringList{} << u""_s;
    }

    // All files get offset 0 here, so a result can come only from the order of the folders, not
    // from a newer copy.
    void ffmpegAndDenoLocators()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        ClipSandbox box;
        for (const QString &file : files)
            QVERIFY(placeTool(box, file, 0));
        ClipController controller;
        box.attach(controller);
        // The tool column picks the locator; a value other than "ffmpeg" asks for deno.
        const QString found = tool == QLatin1String("ffmpeg") ? controller.ffmpegPath() : controller.denoPath();
        const QString want = expected.isEmpty() ? QString() : box.root() + QLatin1Char('/') + expected;
        QCOMPARE(cleaned(found), cleaned(want));
    }

    // The rows outline the accepted shape: one to three groups of one or two digits with colons
    // between, an optional fraction of up to three digits, and spaces allowed around the whole.
    void timecodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("minutes and seconds, spaces around") << u" 1:05 "_s << true;
        QTest::newRow("fraction") << u"0:30.5"_s << true;
        QTest::newRow("hours and milliseconds") << u"1:02:03.123"_s << true;
        // Only the shape is judged: 99 seconds pass although a clock would not show them.
        QTest::newRow("no range check") << u"99:99"_s << true;
        QTest::newRow("seconds alone") << u"7"_s << true;
        QTest::newRow("four fraction digits") << u"1:02:03.1234"_s << false;
        QTest::newRow("trailing colon") << u"1:"_s << false;
        QTest::newRow("leading colon") << u":30"_s << false;
        QTest::newRow("empty") << u""_s << false;
        // A group has two digits at most, so a hundred seconds must be written as 1:40.
        QTest::newRow("three digits") << u"100"_s << false;
        QTest::newRow("four groups") << u"1:2:3:4"_s << false;
        // These are Arabic-Indic digits. A check by Unicode digit class would let them through;
        // only 0 to 9 may count.
        QTest::newRow("non-ASCII digits") << u"١:٠٥"_s << false;
    }

    void timecodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(ClipController::isValidTimecode(text), valid);
    }

    void baseNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The slash, colon and exclamation mark turn into spaces, runs of spaces shrink to one and
        // the ends are trimmed: "a/b: c!" becomes "a b  c " and then "a b c".
        QTest::newRow("punctuation becomes space") << u"a/b: c!"_s << u"a b c"_s;
        // Nothing is left after trimming, so the fixed name "clip" steps in; a base name is never
        // empty here.
        QTest::newRow("only punctuation") << u"?!.../%"_s << u"clip"_s;
        QTest::newRow("empty") << u""_s << u"clip"_s;
        QTest::newRow("letters beyond ASCII kept") << u"مقطع\tفيديو"_s << u"مقطع فيديو"_s;
        // The character takes two UTF-16 units in a QString, yet a single space must remain in its
        // place.
        QTest::newRow("outside the basic plane") << u"a\U0001F600b"_s << u"a b"_s;
        // Such controls can make a name display in another order than it is stored. The last one
        // becomes a trailing space and is trimmed away.
        QTest::newRow("bidirectional controls become spaces") << u"invoice\u202Etxt\u2066exe\u061C"_s
                                                              << u"invoice txt exe"_s;
        QTest::newRow("dash, underscore, digits") << u"  x_1 -- 2  "_s << u"x_1 -- 2"_s;
        // Cutting to 80 characters leaves 79 letters and a space, so the result must be trimmed
        // after the cut as well; 79 letters remain.
        QTest::newRow("81 characters, the 80th a space")
            << QString(QString(79, QLatin1Char('a')) + u" b"_s) << QString(79, QLatin1Char('a'));
        QTest::newRow("100 characters") << QString(100, QLatin1Char('z')) << QString(80, QLatin1Char('z'));
    }

    void baseNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(ClipController::sanitizeBaseName(text), expected);
    }

    // Walks one controller through the setting being absent, set and empty. Changing it behind the
    // controller's back shows that the folder is worked out on each call.
    void clipSaveDir()
    {
        // A value left by an earlier, broken-off run would hide the default.
        QSettings().remove(QStringLiteral("paths/defaultSaveDir"));
        ClipController controller;
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        const QString byDefault = QDir(downloads).filePath(QStringLiteral("Tovaro/Downloads/Clips"));
        QCOMPARE(controller.clipSaveDir(), byDefault);

        // The temporary folder exists but "my downloads" inside it does not, which lets the test
        // see whether asking for the path creates it.
        QTemporaryDir other;
        const QString chosen = other.path() + QStringLiteral("/my downloads");
        QSettings().setValue(QStringLiteral("paths/defaultSaveDir"), chosen);
        QCOMPARE(controller.clipSaveDir(), chosen + QStringLiteral("/Clips")); // read afresh
        QVERIFY(!QFileInfo::exists(chosen)); // named only: a clip makes it

        // A stored but empty value counts as no choice and leads back to the default.
        QSettings().setValue(QStringLiteral("paths/defaultSaveDir"), QString());
        QCOMPARE(controller.clipSaveDir(), byDefault);
        QSettings().remove(QStringLiteral("paths/defaultSaveDir"));
    }

    void curlCffiProbeCommand_data()
    {
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<QStringList>("command");
        const QStringList probe{u"-c"_s, u"import curl_cffi"_s};
        // Only the first line matters. Its interpreter becomes the program, and the probe's
        // arguments follow it.
        QTest::newRow("interpreter as written") << QByteArray("#!/usr/bin/python3\nimport sys\n")
                                                << QStringList{u"/usr/bin/python3"_s} + probe;
        QTest::newRow("through env") << QByteArray("#!/usr/bin/env python3\n")
                                     << QStringList{u"/usr/bin/env"_s, u"python3"_s} + probe;
        // Linux hands everything after the interpreter over as one argument, so "-s -E" stays a
        // single list entry. The space after #! is skipped.
        QTest::newRow("one argument, as the system passes it") << QByteArray("#! /opt/py/bin/python3 -s -E\n")
                                                               << QStringList{u"/opt/py/bin/python3"_s, u"-s -E"_s} + probe;
        // The literal is split because E is a hex digit and would otherwise be read as part of
        // \x7f. Without a #! line there is no interpreter to ask, hence an empty command.
        QTest::newRow("single-file build") << QByteArray("\x7f" "ELF\x02\x01\x01") << QStringList{};
        QTest::newRow("zip application without a line") << QByteArray("PK\x03\x04") << QStringList{};
        // Without an absolute path the interpreter is refused and not searched for.
        QTest::newRow("relative interpreter") << QByteArray("#!python3\n") << QStringList{};
        QTest::newRow("empty line") << QByteArray("#!\n") << QStringList{};
    }

    void curlCffiProbeCommand()
    {
        QFETCH(QByteArray, firstLine);
        QFETCH(QStringList, command);
        QCOMPARE(ClipController::curlCffiProbeCommand(firstLine), command);
    }

    // --help is read once per program file; a replaced program is read again. The interpreter
    // probe runs only for a yt-dlp that lists --impersonate, also once per file.
    void programTraitsReadOncePerFile()
    {
        // The fake program counts its own runs, so the test can tell a remembered answer from a
        // fresh one. The checks build on each other: the counts carry over from step to step.
        ClipSandbox box;
        FakeYtDlp fake(box.app() + QStringLiteral("/yt-dlp"), box.control(), FakeYtDlp::Shebang::FakePython);
        fake.set(QStringLiteral("help"), "  --impersonate CLIENT[:OS]  Client to impersonate\n");
        fake.set(QStringLiteral("curl_cffi"));
        ClipController controller;
        box.attach(controller);
        QVERIFY(controller.impersonateAvailable());
        QVERIFY(controller.impersonateAvailable());
        // Building the arguments must also use the remembered answer; the counts below include
        // this call.
        controller.youtubeArgs();
        QCOMPARE(fake.helpRuns(), 1);
        QCOMPARE(fake.curlCffiProbes(), 1);

        // Another controller shares what was learnt about the same file.
        ClipController second;
        box.attach(second);
        QVERIFY(second.impersonateAvailable());
        QCOMPARE(fake.helpRuns(), 1);

        // The program is replaced (a later modification time): read again.
        QFile program(fake.path());
        QVERIFY(program.open(QIODevice::ReadWrite));
        // Ten seconds ahead of now is sure to differ from the time the fake was written, even if
        // both steps fall within the same second.
        QVERIFY(program.setFileTime(QDateTime::currentDateTimeUtc().addSecs(10), QFileDevice::FileModificationTime));
        program.close();
        fake.set(QStringLiteral("help"), "  --version  Print program version and exit\n");
        QVERIFY(!controller.impersonateAvailable());
        QCOMPARE(fake.helpRuns(), 2);
        // The new help text no longer lists --impersonate, so the interpreter is not asked again
        // and the count stays at 1.
        QCOMPARE(fake.curlCffiProbes(), 1);
    }
};

QTEST_MAIN(TestClipTools)
#include "tst_cliptools.moc"
