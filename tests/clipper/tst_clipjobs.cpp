// The clipper's jobs against a stand-in yt-dlp: the clip command lines, file names and the
// private work folder, retries, start failures, cancel (the process group), the ranges it
// refuses and the check of a finished clip (against a stand-in ffprobe), the information
// fetch with its supersede and time-out rules, shutdown and the desktop actions.

#include "clipcontroller.h"
#include "clipsandbox.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QVariantList>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// An upper limit for waits, not a delay: the waits built on it return as soon as their condition
// holds, so a generous value costs time only when a test is about to fail.
constexpr int kWaitMs = testutil::kEventTimeoutMs;

// The link the tests use wherever they do not need a special one. kInfoJson gives the same text as
// its "webpage_url", which lets infoReady() compare the reported "url" with it.
const QString kLink = u"https://videos.example/watch?v=abc"_s;
// Expected after "--extractor-args" unless the deno runtime is handed to yt-dlp; then kDenoClients
// takes its place. The information fetch is expected to use this list too.
const QString kDefaultClients = u"youtube:player_client=android_vr,default,tv,web_safari,mweb"_s;
const QString kDenoClients = u"youtube:player_client=web_embedded,tv_downgraded"_s;
// One single argument, although it holds many ffmpeg options: yt-dlp takes the text after
// "ffmpeg:" and splits it itself. Its order matters here, because fullCommandLines() compares it
// as plain text.
const QString kPostprocessor =
    u"ffmpeg:-c:v libx264 -preset veryfast -crf 20 -c:a aac -b:a 192k -movflags +faststart -avoid_negative_ts make_zero"_s;
// Imitates the two lines of yt-dlp's help by which the controller can tell that these options
// exist. A row that sets no help text, or one without these names, must get neither option on its
// command line.
const QByteArray kBothOptions = "  --impersonate CLIENT[:OS]      Client to impersonate for requests\n"
                                "  --js-runtimes RUNTIMES         JavaScript runtimes to enable\n";
// Heights 720, 1080, 720 (no codec named), 0, and 2160 without video: qualities 1080, 720.
const QByteArray kInfoJson =
    "{\"title\":\"Big talk\",\"duration\":125.5,\"thumbnail\":\"https://i.example/t.jpg\","
    "\"uploader\":\"Someone\",\"webpage_url\":\"https://videos.example/watch?v=abc\",\"formats\":["
    "{\"vcodec\":\"avc1.4d401f\",\"height\":720},{\"vcodec\":\"avc1.640028\",\"height\":1080},"
    "{\"height\":720},{\"vcodec\":\"avc1\",\"height\":0},{\"vcodec\":\"none\",\"height\":2160},"
    "{\"vcodec\":\"vp9\"}]}";
// The line ends in a newline like real output, so tests that expect it as a message have to trim
// it first.
const QByteArray kForbidden = "ERROR: unable to download video data: HTTP Error 403: Forbidden\n";

QString selectorFor(int height)
{
    // The alternatives between slashes are tried from left to right: H.264 video with AAC audio,
    // H.264 with any audio, a single H.264 file, any mp4, then anything. The "?" in the last one
    // also admits formats whose height is unknown. arg() fills in every %1 at once, so 720 yields
    // "[height<=720]" in each of the first four and "[height<=?720]" in the last.
    return u"bv*[vcodec^=avc1][height<=%1]+ba[acodec^=mp4a]/bv*[vcodec^=avc1][height<=%1]+ba/"
           "b[vcodec^=avc1][height<=%1]/b[ext=mp4][height<=%1]/b[height<=?%1]"_s.arg(height);
}

// An absent option, an option that comes last and one with an empty value all give an empty
// string. Tests use this to state that an option must not be there, by comparing with QString().
QString valueAfter(const QStringList &argv, const QString &option)
{
    // Takes the first match, so a repeated option would be judged by its first value alone.
    const qsizetype at = argv.indexOf(option);
    return at >= 0 && at + 1 < argv.size() ? argv.at(at + 1) : QString();
}

// The entries of `folder` that are private work folders of a clip.
QStringList workFolders(const QString &folder)
{
    // The names begin with a dot, so this works only because folderEntries() lists hidden entries
    // as well.
    return folderEntries(folder).filter(QRegularExpression(u"^\\.tovaro-clip-"_s));
}

// A stand-in ffprobe on the sandbox's PATH: records its arguments in "probe-argv", prints the
// control file "probe", exits with "probe-exit" (0 when absent), or hangs with "probe-hang".
bool installFakeFfprobe(const ClipSandbox &box)
{
    // The path goes between single quotes in the script below, so it must not contain a single
    // quote itself.
    const QByteArray control = QFile::encodeName(box.control());
    // The script sets its own PATH because the sandbox's holds only bin(), where "cat" would not
    // be found. Arguments are recorded before the hang, so the existence of "probe-argv" tells a
    // test that the check has begun. "exec" turns the shell itself into the sleep, so ending that
    // one process ends the hang.
    return writeScript(box.bin() + u"/ffprobe"_s,
                       "#!/bin/sh\nPATH=/usr/bin:/bin\nctl='" + control + "'\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >\"$ctl/probe-argv\"\n"
                       "[ -e \"$ctl/probe-hang\" ] && exec /bin/sleep 300\n"
                       "cat \"$ctl/probe\" 2>/dev/null\n"
                       "exit $(cat \"$ctl/probe-exit\" 2>/dev/null || echo 0)\n");
}

// ffprobe's report of a clip with one video stream of `frames` decoded frames lasting `duration`.
QByteArray probeReport(const char *duration, int frames = 75)
{
    // Numbers stand in quotes because ffprobe reports them as JSON strings; this also lets a
    // caller pass "N/A" as the duration. With `frames` 0 the report still names a video stream,
    // but one from which nothing was decoded.
    return "{\"streams\":[{\"codec_name\":\"h264\",\"codec_type\":\"video\",\"nb_read_frames\":\""
        + QByteArray::number(frames) + "\"}],\"format\":{\"duration\":\"" + duration + "\"}}";
}

// One controller in a sandbox with a stand-in yt-dlp at the executable folder, and spies on
// everything it reports.
struct Rig
{
    explicit Rig(FakeYtDlp::Shebang shebang = FakeYtDlp::Shebang::Shell, bool installYtDlp = true)
    {
        if (installYtDlp)
            fake = std::make_unique<FakeYtDlp>(box.app() + u"/yt-dlp"_s, box.control(), shebang, box.bin());
        controller = std::make_unique<ClipController>();
        box.attach(*controller);
        ClipDesktop desktop;
        // These callbacks take the place of the real desktop, so no window opens during a test.
        // They capture `this`, which ties the controller to this one Rig object; the sandbox
        // member already rules out copying or moving it.
        desktop.revealFile = [this](const QString &path) { revealed << path; };
        desktop.openFile = [this](const QString &path) { opened << path; };
        desktop.chooseFolder = [this](const QString &title, const QString &start) {
            chooserTitle = title;
            chooserStart = start;
            return chooserAnswer;
        };
        controller->setDesktop(desktop);
        // The spies are connected before a test can make a request. That is needed for the
        // refusals, which are reported before clip() or fetchInfo() returns and would otherwise be
        // missed.
        finished = std::make_unique<QSignalSpy>(controller.get(), &ClipController::clipFinished);
        failed = std::make_unique<QSignalSpy>(controller.get(), &ClipController::clipFailed);
        progress = std::make_unique<QSignalSpy>(controller.get(), &ClipController::clipProgress);
        infoReady = std::make_unique<QSignalSpy>(controller.get(), &ClipController::infoReady);
        infoFailed = std::make_unique<QSignalSpy>(controller.get(), &ClipController::infoFailed);
        busy = std::make_unique<QSignalSpy>(controller.get(), &ClipController::busyChanged);
        log = std::make_unique<QSignalSpy>(controller.get(), &ClipController::logLine);
    }

    void clip(const QString &start, const QString &end, int maxHeight, const QString &title,
              const QString &outDir = QString())
    {
        // An empty `outDir` means the sandbox's output folder, so a test that wants to pass an
        // empty folder or another link has to call the controller directly.
        controller->clip(kLink, start, end, maxHeight, title, outDir.isEmpty() ? box.out() : outDir);
    }

    // `count` is the total since the Rig was built, finished and failed together, not the number
    // of new ends. The second clip in a test therefore waits for 2; waiting for 1 would return at
    // once. The result is false when the time runs out.
    bool waitForClipEnd(int count = 1) const
    {
        return QTest::qWaitFor([&] { return finished->count() + failed->count() >= count; }, kWaitMs);
    }
    // Counts like waitForClipEnd(), over the whole life of the Rig, but for information fetches.
    // Clip results do not enter into it.
    bool waitForInfoEnd(int count = 1) const
    {
        return QTest::qWaitFor([&] { return infoReady->count() + infoFailed->count() >= count; }, kWaitMs);
    }
    // Empty when nothing failed, so comparing it with QString() asserts success and, on a
    // mismatch, prints the message that came instead.
    QString lastFailure() const { return failed->isEmpty() ? QString() : failed->last().at(0).toString(); }
    QString lastFinished() const { return finished->isEmpty() ? QString() : finished->last().at(0).toString(); }

    // Declared first so that it is destroyed last: the spies and the controller go before the
    // temporary folder is removed and PATH is restored.
    ClipSandbox box;
    std::unique_ptr<FakeYtDlp> fake;
    std::unique_ptr<ClipController> controller;
    QStringList revealed;
    QStringList opened;
    QString chooserTitle;
    QString chooserStart;
    QString chooserAnswer;
    // Destroyed before the controller, being declared after it. A spy keeps its records when the
    // controller is reset earlier, which destructionStopsEverything() relies on.
    std::unique_ptr<QSignalSpy> finished, failed, progress, infoReady, infoFailed, busy, log;
};

} // namespace

// Every test builds its own Rig, so no state of the controller or the sandbox passes from one row
// to the next. A Rig changes PATH for the whole process, so two of them should not be alive at the
// same time.
class TestClipJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt derives the places for per-application settings and data from these two names, so
        // they are set once before any test creates a controller.
        QCoreApplication::setOrganizationName(u"TovaroClipTests"_s);
        QCoreApplication::setApplicationName(u"clipjobs"_s);
    }

    // ---- Command lines and names ----

    void fullCommandLines_data()
    {
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<QString>("fileName");
        // Only the arguments that differ between video and audio; the test itself adds the common
        // ones before them and the output path and link after them.
        QTest::addColumn<QStringList>("tail");
        // A height of -1 sets no wish and must give the same selector as 1080. The times appear in
        // the file name with dots for colons: 1:05 to 1:30 becomes "1.05-1.30".
        QTest::newRow("video, any height means 1080")
            << -1 << u"Big talk [clip 1.05-1.30].mp4"_s
            << QStringList{u"-f"_s, selectorFor(1080), u"--merge-output-format"_s, u"mp4"_s,
                           u"--postprocessor-args"_s, kPostprocessor};
        // A height of 0 asks for sound only, which changes the format, the options and the file
        // ending, but not the rest of the name.
        QTest::newRow("MP3") << 0 << u"Big talk [clip 1.05-1.30].mp3"_s
                             << QStringList{u"-f"_s, u"bestaudio/best"_s, u"--extract-audio"_s, u"--audio-format"_s,
                                            u"mp3"_s, u"--audio-quality"_s, u"0"_s};
    }

    void fullCommandLines()
    {
        QFETCH(int, maxHeight);
        QFETCH(QString, fileName);
        QFETCH(QStringList, tail);
        Rig rig;
        rig.fake->set(u"write"_s);
        // The blanks around both times are deliberate: the command line below must hold
        // "*1:05-1:30" without them.
        rig.clip(u" 1:05"_s, u"1:30 "_s, maxHeight, u"Big talk"_s);
        QVERIFY(rig.waitForClipEnd());
        // Checked before the arguments, so that a failed clip shows its own message rather than a
        // confusing difference further down.
        QCOMPARE(rig.lastFailure(), QString());

        const QStringList argv = rig.fake->argv(1);
        const QString output = valueAfter(argv, u"-o"_s);
        // Six characters of the folder name are random, so the path cannot be predicted and only
        // its shape is checked. The fixed parts are escaped because the file name contains
        // brackets and dots, which a regular expression would read as operators.
        const QRegularExpression privateOutput(u"^"_s + QRegularExpression::escape(rig.box.out())
                                               + u"/\\.tovaro-clip-[A-Za-z0-9]{6}/"_s
                                               + QRegularExpression::escape(fileName) + u"$"_s);
        QVERIFY2(privateOutput.match(output).hasMatch(), qPrintable(output));
        // In yt-dlp the "*" before a section means a time range; without it the text would be
        // matched against chapter titles.
        QStringList expected{u"--newline"_s, u"--no-warnings"_s, u"--no-playlist"_s, u"--extractor-args"_s,
                             kDefaultClients, u"--retries"_s, u"10"_s, u"--fragment-retries"_s, u"10"_s,
                             u"--extractor-retries"_s, u"3"_s, u"--download-sections"_s, u"*1:05-1:30"_s};
        // The output path is taken from the arguments under test because of its random part. The
        // comparison still fixes its position, and its shape was checked above.
        expected << tail << u"-o"_s << output << kLink;
        QCOMPARE(argv, expected);

        // yt-dlp wrote into the private folder, yet the reported path lies directly in the output
        // folder: the clip was moved there under its final name. The contents "clip 1" show it is
        // the file written by run 1.
        QCOMPARE(rig.lastFinished(), rig.box.out() + u'/' + fileName);
        QCOMPARE(testutil::readFile(rig.lastFinished()), QByteArray("clip 1\n"));
        // Only the owner may enter the folder while yt-dlp works in it.
        QCOMPARE(rig.fake->control(u"mode.1"_s).trimmed(), QByteArray("700"));
        // Compares the whole folder, hidden entries included, so a private work folder left behind
        // would fail here too.
        QCOMPARE(folderEntries(rig.box.out()), QStringList{fileName});
    }

    void commandLineVariants_data()
    {
        // Each row gives the request and what is installed, then what must follow from it.
        // "--impersonate" needs both the option in the help text and an interpreter that imports
        // curl_cffi; "--js-runtimes" needs the option in the help text and a shipped deno. The
        // rows take these conditions away in turn.
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("folder");        // inside the sandbox's output folder
        QTest::addColumn<bool>("ffmpegShipped");    // an ffmpeg in the executable's tools folder
        QTest::addColumn<bool>("denoShipped");
        QTest::addColumn<QByteArray>("help");
        QTest::addColumn<FakeYtDlp::Shebang>("shebang");
        QTest::addColumn<bool>("curlCffi");
        // Expected:
        QTest::addColumn<QString>("selector");      // empty: the audio options
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("impersonate");
        QTest::addColumn<bool>("denoSet");

        using S = FakeYtDlp::Shebang;
        QTest::newRow("720 at most") << 720 << u"T"_s << u"o"_s << false << false << QByteArray() << S::Shell << false
                                     << selectorFor(720) << u"T [clip 0.05-0.08].mp4"_s << false << false;
        QTest::newRow("untitled: named after the link")
            << 360 << u""_s << u"o"_s << false << false << QByteArray() << S::Shell << false << selectorFor(360)
            << u"https videos example watch v abc [clip 0.05-0.08].mp4"_s << false << false;
        QTest::newRow("shipped ffmpeg handed over") << -1 << u"T"_s << u"o"_s << true << false << QByteArray()
                                                    << S::Shell << false << selectorFor(1080)
                                                    << u"T [clip 0.05-0.08].mp4"_s << false << false;
        // "%(id)s" is a field of yt-dlp's output template. Passed on as it stands, it would be
        // replaced by the video's id and the file would land in another folder.
        QTest::newRow("percent signs in the folder are literal")
            << 0 << u"T"_s << u"o%(id)s"_s << false << false << QByteArray() << S::Shell << false << QString()
            << u"T [clip 0.05-0.08].mp3"_s << false << false;
        QTest::newRow("both options listed, interpreter has curl_cffi, deno shipped")
            << -1 << u"T"_s << u"o"_s << false << true << kBothOptions << S::FakePython << true << selectorFor(1080)
            << u"T [clip 0.05-0.08].mp4"_s << true << true;
        // The first line names "env" rather than the interpreter's path, so the program has to be
        // looked up on PATH, where the sandbox's bin() holds it. No deno is shipped, so its option
        // stays away although the help lists it.
        QTest::newRow("interpreter found through env")
            << -1 << u"T"_s << u"o"_s << false << false << kBothOptions << S::EnvFakePython << true
            << selectorFor(1080) << u"T [clip 0.05-0.08].mp4"_s << true << false;
        // The option alone is not enough: when the import fails "--impersonate" must be left out.
        // The deno option does not depend on the interpreter and still appears.
        QTest::newRow("listed, but curl_cffi does not import")
            << -1 << u"T"_s << u"o"_s << false << true << kBothOptions << S::FakePython << false << selectorFor(1080)
            << u"T [clip 0.05-0.08].mp4"_s << false << true;
        // The curl_cffi control file is set, but a program run by /bin/sh has no Python
        // interpreter to ask, so impersonation stays off.
        QTest::newRow("listed, shell program") << -1 << u"T"_s << u"o"_s << false << true << kBothOptions << S::Shell
                                               << true << selectorFor(1080) << u"T [clip 0.05-0.08].mp4"_s << false
                                               << true;
        // Everything is installed here, but the help names neither option. Passing an option that
        // the program does not know would make it stop with a usage error.
        QTest::newRow("neither listed (yt-dlp 2023.03)")
            << -1 << u"T"_s << u"o"_s << false << true << QByteArray("  --version  Print program version\n")
            << S::FakePython << true << selectorFor(1080) << u"T [clip 0.05-0.08].mp4"_s << false << false;
    }

    void commandLineVariants()
    {
        QFETCH(int, maxHeight);
        QFETCH(QString, title);
        QFETCH(QString, folder);
        QFETCH(bool, ffmpegShipped);
        QFETCH(bool, denoShipped);
        QFETCH(QByteArray, help);
        QFETCH(FakeYtDlp::Shebang, shebang);
        QFETCH(bool, curlCffi);
        QFETCH(QString, selector);
        QFETCH(QString, fileName);
        QFETCH(bool, impersonate);
        QFETCH(bool, denoSet);

        Rig rig(shebang);
        rig.fake->set(u"write"_s);
        rig.fake->set(u"help"_s, help);
        if (curlCffi)
            rig.fake->set(u"curl_cffi"_s);
        const QString ffmpeg = rig.box.app() + u"/tools/ffmpeg"_s;
        const QString deno = rig.box.app() + u"/tools/deno"_s;
        // An empty script is enough, since the expectations below look only at whether its path is
        // handed over.
        if (ffmpegShipped)
            QVERIFY(writeScript(ffmpeg, "#!/bin/sh\n"));
        if (denoShipped)
            QVERIFY(writeScript(deno, "#!/bin/sh\n"));
        // The test does not create this subfolder, so a finished clip also shows that the output
        // folder is made when needed.
        const QString outDir = rig.box.out() + u'/' + folder;

        rig.clip(u"0:05"_s, u"0:08"_s, maxHeight, title, outDir);
        QVERIFY(rig.waitForClipEnd());
        QCOMPARE(rig.lastFailure(), QString());
        QCOMPARE(rig.lastFinished(), outDir + u'/' + fileName);
        QVERIFY(QFileInfo(rig.lastFinished()).isFile());
        QCOMPARE(workFolders(outDir), QStringList());

        const QStringList argv = rig.fake->argv(1);
        // An empty selector marks the audio row. Both branches also check that the options of the
        // other kind are absent.
        if (selector.isEmpty()) {
            QCOMPARE(valueAfter(argv, u"-f"_s), u"bestaudio/best"_s);
            QVERIFY(argv.contains(u"--extract-audio"_s));
            QVERIFY(!argv.contains(u"--merge-output-format"_s));
        } else {
            QCOMPARE(valueAfter(argv, u"-f"_s), selector);
            QCOMPARE(valueAfter(argv, u"--merge-output-format"_s), u"mp4"_s);
            QVERIFY(!argv.contains(u"--extract-audio"_s));
        }
        QCOMPARE(argv.last(), kLink);
        // In these three comparisons an empty expected value means that the option must be missing
        // altogether, because valueAfter() gives an empty string for that.
        QCOMPARE(valueAfter(argv, u"--ffmpeg-location"_s), ffmpegShipped ? ffmpeg : QString());
        QCOMPARE(valueAfter(argv, u"--impersonate"_s), impersonate ? u"chrome"_s : QString());
        QCOMPARE(valueAfter(argv, u"--js-runtimes"_s), denoSet ? u"deno:"_s + deno : QString());
        // The list of clients goes with the runtime: handing over deno while keeping the default
        // list, or the reverse, fails here.
        QCOMPARE(valueAfter(argv, u"--extractor-args"_s), denoSet ? kDenoClients : kDefaultClients);
        // yt-dlp reads "%%" as "%": the template doubles every percent sign of the path.
        const QString output = valueAfter(argv, u"-o"_s);
        QCOMPARE(QString(output).replace(u"%%"_s, u"%"_s),
                 QString::fromUtf8(rig.fake->control(u"out.1"_s)).trimmed());
        // The comparison above would also pass if nothing had been doubled, so the doubling itself
        // is checked here: the folder "o%(id)s" must appear as "o%%(id)s".
        QVERIFY(output.startsWith(QString(outDir).replace(u"%"_s, u"%%"_s) + u"/.tovaro-clip-"_s));
    }

    // Equal names get the clash numbers 2 and 3; a name taken while the clip ran (another
    // clip, the user) is never replaced: the clip takes the next free number.
    void clashNumbers()
    {
        Rig rig;
        rig.fake->set(u"write"_s);
        for (int i = 1; i <= 3; ++i) {
            rig.clip(u"1:05"_s, u"1:30"_s, -1, u"Big talk"_s);
            // Waits for end number i, since the count runs on over all clips of the Rig. Each clip
            // is finished before the next begins, so the names are handed out in a fixed order.
            QVERIFY(rig.waitForClipEnd(i));
        }
        QCOMPARE(rig.failed->count(), 0);
        const QString base = rig.box.out() + u"/Big talk [clip 1.05-1.30]"_s;
        QCOMPARE(rig.finished->at(0).at(0).toString(), base + u".mp4"_s);
        QCOMPARE(rig.finished->at(1).at(0).toString(), base + u" (2).mp4"_s);
        QCOMPARE(rig.finished->at(2).at(0).toString(), base + u" (3).mp4"_s);

        // Taken meanwhile: (4) was free at the start, the stand-in puts a file there.
        rig.fake->set(u"steal.4"_s);
        rig.clip(u"1:05"_s, u"1:30"_s, -1, u"Big talk"_s);
        QVERIFY(rig.waitForClipEnd(4));
        QCOMPARE(rig.lastFinished(), base + u" (5).mp4"_s);
        // The file put there meanwhile keeps its contents, and the clip of run 4 goes to number 5.
        // So a number that was free at the start has to be tested again when the finished clip is
        // moved.
        QCOMPARE(testutil::readFile(base + u" (4).mp4"_s), QByteArray("taken\n"));
        QCOMPARE(testutil::readFile(base + u" (5).mp4"_s), QByteArray("clip 4\n"));
        QCOMPARE(testutil::readFile(base + u".mp4"_s), QByteArray("clip 1\n"));
        QCOMPARE(workFolders(rig.box.out()), QStringList());
    }

    // ---- Progress, retries, failures ----

    void progressAndLog()
    {
        Rig rig;
        rig.fake->set(u"write"_s);
        // The first line has no percentage, so it must reach the log but cause no progress signal.
        rig.fake->set(u"stdout"_s, "[download] Destination: x.mp4\n[download]   5.0% of 1.00MiB\n"
                                    "[download]  42.5% of 1.00MiB at 1.00MiB/s\n[download] 100% of 1.00MiB\n");
        rig.fake->set(u"stderr"_s, "frame=   77 fps=0.0 q=-1.0 size=55kB\n");
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        // Already true when clip() returns, before the event loop has run, so a caller can disable
        // its button at once.
        QVERIFY(rig.controller->busy());
        QVERIFY(rig.waitForClipEnd());
        QVERIFY(!rig.controller->busy());
        QCOMPARE(rig.lastFailure(), QString());

        QList<QPair<double, QString>> seen;
        for (const QList<QVariant> &signal : *rig.progress)
            seen.append({signal.at(0).toDouble(), signal.at(1).toString()});
        // Three signals come from output lines. The fourth, 100 with an empty text, is sent by the
        // controller itself once the clip is finished.
        const QList<QPair<double, QString>> expected{{5.0, u"[download]   5.0% of 1.00MiB"_s},
                                                     {42.5, u"[download]  42.5% of 1.00MiB at 1.00MiB/s"_s},
                                                     {100.0, u"[download] 100% of 1.00MiB"_s},
                                                     {100.0, QString()}};
        QCOMPARE(seen, expected);
        QStringList lines;
        for (const QList<QVariant> &signal : *rig.log)
            lines << signal.at(0).toString();
        QVERIFY(lines.contains(u"[download] Destination: x.mp4"_s));
        QVERIFY(lines.contains(u"frame=   77 fps=0.0 q=-1.0 size=55kB"_s));
        // Counting the changes shows that the state did not flicker in between, which the two
        // checks of busy() alone could not tell.
        QCOMPARE(rig.busy->count(), 2); // on, off
    }

    void retries_data()
    {
        QTest::addColumn<QByteArray>("errorLine");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("succeedsOnRun"); // 0: never
        // Counts every start of yt-dlp, the first included: 4 means one attempt and three retries.
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("failure");   // empty: the clip finishes
        QTest::addColumn<QString>("logged");    // as the retry warnings quote the line; empty: unchanged
        QTest::newRow("403 runs four times, then reports its line")
            << kForbidden << 1 << 0 << 4 << QString::fromUtf8(kForbidden).trimmed() << QString();
        QTest::newRow("bare 403 line") << QByteArray("ERROR: HTTP Error 403: Forbidden") << 1 << 0 << 4
                                              << u"ERROR: HTTP Error 403: Forbidden"_s << QString();
        // The words that mark a passing fault are matched without regard to letter case, while the
        // reported line keeps its own spelling.
        QTest::newRow("transient words in any letter case") << QByteArray("error: unable to DOWNLOAD webpage") << 1
                                                            << 0 << 4 << u"error: unable to DOWNLOAD webpage"_s
                                                            << QString();
        // Links in the line may carry signed queries: the log gets them without.
        QTest::newRow("links logged without query and user")
            << QByteArray("ERROR: unable to download https://u:p@cdn.example/v.mp4?sig=SECRET#t HTTP Error 403") << 1
            << 0 << 4 << u"ERROR: unable to download https://u:p@cdn.example/v.mp4?sig=SECRET#t HTTP Error 403"_s
            << u"ERROR: unable to download https://cdn.example/v.mp4 HTTP Error 403"_s;
        // Fails on runs 1 and 2 and succeeds on run 3, so two warnings are logged and no failure
        // is reported.
        QTest::newRow("403 twice, then the clip") << kForbidden << 1 << 3 << 3 << QString() << QString();
        QTest::newRow("another line runs once") << QByteArray("ERROR: Unsupported URL: https://videos.example/x")
                                                << 1 << 0 << 1 << u"ERROR: Unsupported URL: https://videos.example/x"_s
                                                << QString();
        // The exit code alone does not make a success. The partial files that every run here
        // leaves behind must not be taken for the clip either.
        QTest::newRow("exit 0 without a file fails") << QByteArray() << 0 << 0 << 1 << u"Clipping failed (exit 0)."_s
                                                     << QString();
        QTest::newRow("exit code without a line") << QByteArray() << 2 << 0 << 1 << u"Clipping failed (exit 2)."_s
                                                  << QString();
    }

    void retries()
    {
        QFETCH(QByteArray, errorLine);
        QFETCH(int, exitCode);
        QFETCH(int, succeedsOnRun);
        QFETCH(int, runs);
        QFETCH(QString, failure);
        QFETCH(QString, logged);
        // For most rows the log quotes the same text that the failure reports. Only the row with a
        // link needs its own, shortened one.
        if (logged.isEmpty())
            logged = QString::fromUtf8(errorLine).trimmed();
        Rig rig;
        // Control files without a number apply to every run. The numbered ones set below override
        // them for the one run that should succeed: no error line, exit code 0 and an output file.
        rig.fake->set(u"stderr"_s, errorLine);
        rig.fake->set(u"exit"_s, QByteArray::number(exitCode));
        rig.fake->set(u"partial"_s);
        if (succeedsOnRun > 0) {
            const QString run = QString::number(succeedsOnRun);
            rig.fake->set(u"stderr."_s + run);
            rig.fake->set(u"exit."_s + run, "0");
            rig.fake->set(u"write."_s + run);
        }
        // One warning is announced per retry, so 4 runs expect attempts 1 to 3 and a single run
        // expects none. QTest fails the test if an announced message does not come, so this checks
        // the warnings as well as silencing them.
        for (int retry = 1; retry < runs; ++retry) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(u"[ClipController] transient clip failure (attempt %1): \"%2\" - retrying."_s
                                                              .arg(retry).arg(logged)));
        }
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        QVERIFY(rig.waitForClipEnd());
        QTest::qWait(100); // nothing further may follow
        QCOMPARE(rig.fake->runs(), runs);
        // However many attempts were made, the caller hears of the request exactly once.
        QCOMPARE(rig.finished->count() + rig.failed->count(), 1);
        QCOMPARE(rig.lastFailure(), failure);
        // Every attempt started in an empty folder, whatever the one before left.
        for (int run = 1; run <= runs; ++run)
            QCOMPARE(rig.fake->control(u"seen.%1"_s.arg(run)), QByteArray());
        QCOMPARE(workFolders(rig.box.out()), QStringList());
        if (failure.isEmpty())
            QCOMPARE(folderEntries(rig.box.out()), QStringList{u"T [clip 0.05-0.08].mp4"_s});
        else
            QCOMPARE(folderEntries(rig.box.out()), QStringList());
        QVERIFY(!rig.controller->busy());
    }

    void failedToStart()
    {
        Rig rig;
        // Without the execute permission the file is still in its place but cannot be started.
        // This takes another path than a missing yt-dlp, which is refused with its own message.
        QVERIFY(QFile::setPermissions(rig.fake->path(), QFile::ReadOwner | QFile::WriteOwner));
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        QVERIFY(rig.waitForClipEnd());
        QCOMPARE(rig.lastFailure(), u"Failed to launch yt-dlp."_s);
        QVERIFY(!rig.controller->busy());
        QCOMPARE(workFolders(rig.box.out()), QStringList());

        rig.controller->fetchInfo(kLink);
        QVERIFY(rig.waitForInfoEnd());
        QCOMPARE(rig.infoFailed->count(), 1);
        QCOMPARE(rig.infoFailed->at(0).at(0).toString(), u"Failed to launch yt-dlp."_s);
        QTest::qWait(100); // nothing further may follow
        // One report for the clip and one for the fetch; a start failure must not be followed by a
        // second report for the same request.
        QCOMPARE(rig.failed->count() + rig.infoFailed->count(), 2);
    }

    void rejectedRequests_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("ytDlpInstalled");
        QTest::addColumn<QString>("message");
        const QString badLink = u"Please paste a valid video link."_s;
        QTest::newRow("ftp link") << u"ftp://videos.example/v.mp4"_s << u"0:05"_s << u"0:08"_s << true << badLink;
        QTest::newRow("upper-case scheme") << u"HTTPS://videos.example/v"_s << u"0:05"_s << u"0:08"_s << true << badLink;
        QTest::newRow("not a link") << u"hello"_s << u"0:05"_s << u"0:08"_s << true << badLink;
        QTest::newRow("space inside") << u"https://videos.example/a b"_s << u"0:05"_s << u"0:08"_s << true << badLink;
        QTest::newRow("empty") << u""_s << u"0:05"_s << u"0:08"_s << true << badLink;
        QTest::newRow("bad start") << kLink << u"1:"_s << u"0:08"_s << true
                                   << u"Start and end must be like 1:05 or 0:30."_s;
        QTest::newRow("bad end") << kLink << u"0:05"_s << u"1:02:03.1234"_s << true
                                 << u"Start and end must be like 1:05 or 0:30."_s;
        QTest::newRow("no yt-dlp") << kLink << u"0:05"_s << u"0:08"_s << false
                                   << u"yt-dlp was not found in the app bundle."_s;
    }

    void rejectedRequests()
    {
        QFETCH(QString, url);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, ytDlpInstalled);
        QFETCH(QString, message);
        Rig rig(FakeYtDlp::Shebang::Shell, ytDlpInstalled);
        // Calls the controller directly because Rig::clip() always uses kLink.
        rig.controller->clip(url, start, end, -1, u"T"_s, rig.box.out());
        // No waiting before this check: the refusal must be reported while clip() is still
        // running.
        QCOMPARE(rig.failed->count(), 1); // at once
        QCOMPARE(rig.lastFailure(), message);
        QVERIFY(!rig.controller->busy());
        // A refused request must not even switch busy on and off again.
        QCOMPARE(rig.busy->count(), 0);
        QCOMPARE(folderEntries(rig.box.out()), QStringList());
        // Leaves out the two rows with a bad time, recognised by the ":" that ends "1:" and the
        // "4" that ends "1:02:03.1234". A fetch takes no times, so in those rows it would have a
        // good link and really start.
        if (!start.endsWith(u':') && !end.endsWith(u'4')) {
            // The information fetch checks the link and the tool the same way.
            rig.controller->fetchInfo(url);
            QCOMPARE(rig.infoFailed->count(), 1);
            QCOMPARE(rig.infoFailed->at(0).at(0).toString(), message);
        }
        if (rig.fake)
            QCOMPARE(rig.fake->runs(), 0);
    }

    // Ranges that cannot make a clip are refused before anything runs: one that ends where or
    // before it starts, and one that starts at or past the end of the video as its
    // information fetch found it (125.5 s here). Unknown, the length stops nothing.
    void rangeRefusals_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("message");
        const QString reversed = u"End time must be after the start time."_s;
        // The length is shown in whole minutes and seconds: 125.5 s is 2 minutes and 5.5 seconds,
        // and the fraction is dropped.
        const QString pastEnd = u"The video is only 2:05 long: the clip must start before that."_s;
        QTest::newRow("reversed") << false << u"0:08"_s << u"0:05"_s << reversed;
        // The times are compared as seconds, not as text: 0:60 is 60 s, the same as 1:00, so the
        // range is empty.
        QTest::newRow("empty range") << true << u"1:00"_s << u"0:60"_s << reversed;
        // 2:05.5 is exactly 125.5 s. The limit itself is refused, not just what lies beyond it.
        QTest::newRow("start at the end") << true << u"2:05.5"_s << u"2:10"_s << pastEnd;
        QTest::newRow("start past the end") << true << u"2:40"_s << u"2:45"_s << pastEnd;
        QTest::newRow("start past an unknown end") << false << u"2:40"_s << u"2:45"_s << QString();
        // 2:05 is 125 s, half a second before the end, so the clip may start. An end of 165 s past
        // the 125.5 s is allowed.
        QTest::newRow("start inside, end past the end") << true << u"2:05"_s << u"2:45"_s << QString();
    }

    void rangeRefusals()
    {
        QFETCH(bool, fetched);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, message);
        Rig rig;
        rig.fake->set(u"write"_s);
        int runs = 0;
        if (fetched) {
            rig.fake->set(u"info"_s, kInfoJson);
            rig.controller->fetchInfo(kLink);
            QVERIFY(rig.waitForInfoEnd());
            QCOMPARE(rig.infoReady->count(), 1);
            runs = 1;
        }
        // The blank before the link must not hide the known length: the rows that start past the
        // end are refused only if this link is recognised as the one fetched.
        rig.controller->clip(u" "_s + kLink, start, end, -1, u"T"_s, rig.box.out());
        if (message.isEmpty()) {
            QVERIFY(rig.waitForClipEnd());
            QCOMPARE(rig.lastFailure(), QString());
            QCOMPARE(rig.fake->runs(), runs + 1);
            return;
        }
        QCOMPARE(rig.failed->count(), 1); // at once
        QCOMPARE(rig.lastFailure(), message);
        QVERIFY(!rig.controller->busy());
        // A refused range must start nothing, so the count stays where the fetch, if there was
        // one, left it.
        QCOMPARE(rig.fake->runs(), runs);
        QCOMPARE(folderEntries(rig.box.out()), QStringList());
    }

    // A finished clip is read with ffprobe before it counts: nothing that plays, or a length
    // off the range by more than 1 s plus 10 %, fails the clip and leaves no file.
    void finishedClipChecked_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString empty = u"The clip came out empty (nothing in it plays), so it was not saved."_s;
        // 0:05 to END of the 125.5 s video (fetched) or of one of unknown length.
        QTest::newRow("plays, as long as asked") << true << u"0:15"_s << probeReport("10.040000") << 0 << QString();
        // The range is 10 s, so the margin is 1 s plus 10 % of 10 s, which is 2 s. A length of 8 s
        // is off by exactly that and passes; 7.9 s in the next row is off by 2.1 s and does not.
        QTest::newRow("2 s short: inside the margin") << true << u"0:15"_s << probeReport("8.000") << 0 << QString();
        QTest::newRow("2.1 s short") << true << u"0:15"_s << probeReport("7.900") << 0
                                     << u"The clip came out 7.9 s long instead of 10.0 s, so it was not saved."_s;
        QTest::newRow("2.1 s long") << true << u"0:15"_s << probeReport("12.1") << 0
                                    << u"The clip came out 12.1 s long instead of 10.0 s, so it was not saved."_s;
        // A duration that is not a number counts as 0, which lies outside the margin here.
        QTest::newRow("no length known") << true << u"0:15"_s << probeReport("N/A") << 0
                                         << u"The clip came out 0.0 s long instead of 10.0 s, so it was not saved."_s;
        // Without a fetch the end of the video is unknown, and a clip of 1 s may be all there was
        // after the start. Only the check that something plays remains.
        QTest::newRow("length of an unknown video not checked")
            << false << u"0:15"_s << probeReport("1.0") << 0 << QString();
        // The range asks for 160 s, but the video ends 120.5 s after the start at 0:05. A shorter
        // clip is right here, so its length is not held against the range.
        QTest::newRow("range past the known end: length not checked")
            << true << u"2:45"_s << probeReport("120.5") << 0 << QString();
        QTest::newRow("no streams") << false << u"0:15"_s
                                    << QByteArray(R"({"streams":[],"format":{"duration":"0.000"}})") << 0 << empty;
        // The length fits and a video stream is named, but with 0 decoded frames nothing would be
        // seen, so the clip counts as empty.
        QTest::newRow("packets but no frame shown") << true << u"0:15"_s << probeReport("10.0", 0) << 0 << empty;
        // Nine frames were read, but from a stream that is neither picture nor sound, so they do
        // not make the clip playable.
        QTest::newRow("only a data stream")
            << false << u"0:15"_s
            << QByteArray(R"({"streams":[{"codec_type":"data","codec_name":"bin_data","nb_read_frames":"9"}]})") << 0
            << empty;
        QTest::newRow("unreadable file") << false << u"0:15"_s << QByteArray() << 1 << empty;
    }

    void finishedClipChecked()
    {
        QFETCH(bool, fetched);
        QFETCH(QString, end);
        QFETCH(QByteArray, report);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Rig rig;
        // The other tests install no ffprobe, and their clips, which are plain text, finish all
        // the same. Without this line no row here could fail on its report.
        QVERIFY(installFakeFfprobe(rig.box));
        rig.fake->set(u"write"_s);
        rig.fake->set(u"probe"_s, report);
        rig.fake->set(u"probe-exit"_s, QByteArray::number(exitCode));
        if (fetched) {
            rig.fake->set(u"info"_s, kInfoJson);
            rig.controller->fetchInfo(kLink);
            QVERIFY(rig.waitForInfoEnd());
        }
        rig.clip(u"0:05"_s, end, -1, u"T"_s);
        QVERIFY(rig.waitForClipEnd());
        // The clip is the last run: run 2 after a fetch, run 1 without one.
        const QString produced = valueAfter(rig.fake->argv(rig.fake->runs()), u"-o"_s);
        // The eighth argument is the file to read. It must be the one in the private folder, which
        // shows that the check comes before the clip is moved to its final name.
        QCOMPARE(QString::fromUtf8(rig.fake->control(u"probe-argv"_s)).split(u'\n').value(7), produced);
        QVERIFY(!rig.controller->busy());
        const QString name = u"T [clip 0.05-%1].mp4"_s.arg(QString(end).replace(u':', u'.'));
        if (message.isEmpty()) {
            QCOMPARE(rig.lastFailure(), QString());
            QCOMPARE(rig.lastFinished(), rig.box.out() + u'/' + name);
            QCOMPARE(folderEntries(rig.box.out()), QStringList{name});
            return;
        }
        QCOMPARE(rig.finished->count(), 0);
        QCOMPARE(rig.lastFailure(), message);
        QCOMPARE(folderEntries(rig.box.out()), QStringList());
        QCOMPARE(rig.progress->count(), 0); // no final 100 % for a clip that is not saved
    }

    // Cancel while the finished clip is being read: the check stops and nothing is left.
    void cancelDuringTheCheck()
    {
        Rig rig;
        QVERIFY(installFakeFfprobe(rig.box));
        rig.fake->set(u"write"_s);
        rig.fake->set(u"probe-hang"_s);
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->has(u"probe-argv"_s), kWaitMs);
        QVERIFY(rig.controller->busy());
        QCOMPARE(rig.busy->count(), 1); // busy from the start of yt-dlp to the end of the check
        rig.controller->cancel();
        QVERIFY(rig.waitForClipEnd());
        QCOMPARE(rig.lastFailure(), u"Clip cancelled."_s);
        QVERIFY(!rig.controller->busy());
        QCOMPARE(rig.busy->count(), 2);
        QCOMPARE(folderEntries(rig.box.out()), QStringList());
    }

    // An output folder that cannot be made (here: below a file) fails at once, by name.
    void folderThatCannotBeMade()
    {
        Rig rig;
        const QString file = rig.box.out() + u"/a file"_s;
        // A path below an ordinary file cannot be created by any user, so this does not depend on
        // the rights the test runs with.
        QVERIFY(testutil::writeFile(file, "x"));
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s, file + u"/clips"_s);
        // Checked without waiting: the folder is tried before yt-dlp is started, and the run count
        // below stays 0.
        QCOMPARE(rig.failed->count(), 1);
        QCOMPARE(rig.lastFailure(), u"Could not write to the folder %1."_s.arg(file + u"/clips"_s));
        QVERIFY(!rig.controller->busy());
        QCOMPARE(rig.fake->runs(), 0);
    }

    void secondClipWhileOneRuns()
    {
        Rig rig;
        rig.fake->set(u"hang"_s);
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        // Makes sure run 1 is counted before the second request, so that the count of 1 below
        // proves nothing more was started.
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->has(u"hanging.1"_s), kWaitMs);
        rig.clip(u"0:10"_s, u"0:20"_s, -1, u"U"_s);
        QCOMPARE(rig.failed->count(), 1);
        QCOMPARE(rig.lastFailure(), u"A clip is already in progress."_s);
        // The refusal arrives by the same signal as a real failure, but the running clip goes on.
        QVERIFY(rig.controller->busy());
        QCOMPARE(rig.fake->runs(), 1);
        rig.controller->cancel();
        // The refusal was end number 1, so the cancelled clip is number 2.
        QVERIFY(rig.waitForClipEnd(2));
        QCOMPARE(rig.lastFailure(), u"Clip cancelled."_s);
    }

    // ---- Cancel ----

    // yt-dlp and the child it started both end; the private folder goes; finished clips of
    // the same name, with and without a clash number, stay.
    void cancelKillsTheProcessGroup()
    {
        Rig rig;
        const QString plain = rig.box.out() + u"/T [clip 0.05-0.08].mp4"_s;
        const QString second = rig.box.out() + u"/T [clip 0.05-0.08] (2).mp4"_s;
        QVERIFY(testutil::writeFile(plain, "finished 1"));
        QVERIFY(testutil::writeFile(second, "finished 2"));
        rig.fake->set(u"partial"_s);
        rig.fake->set(u"hang"_s);
        rig.fake->set(u"stdout"_s, "[download]  12.0% of 3.00MiB\n");
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        // "hanging.1" appears once the child has been started, so both process ids can be read
        // after this.
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->has(u"hanging.1"_s), kWaitMs);
        const qint64 ytDlp = rig.fake->pid(1);
        const qint64 child = rig.fake->childPid(1);
        QVERIFY(ytDlp > 0 && child > 0);
        // Shows that both processes really were running; otherwise the checks after the cancel
        // would prove nothing.
        QVERIFY(!processGone(ytDlp) && !processGone(child));
        QCOMPARE(workFolders(rig.box.out()).size(), 1);

        rig.controller->cancel();
        QVERIFY(rig.waitForClipEnd());
        QCOMPARE(rig.lastFailure(), u"Clip cancelled."_s);
        QCOMPARE(rig.finished->count(), 0);
        QVERIFY(!rig.controller->busy());
        // Waits, because a killed process may take a moment to disappear after the cancel has been
        // reported.
        QTRY_VERIFY_WITH_TIMEOUT(processGone(ytDlp), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(child), kWaitMs);
        QCOMPARE(folderEntries(rig.box.out()),
                 (QStringList{u"T [clip 0.05-0.08] (2).mp4"_s, u"T [clip 0.05-0.08].mp4"_s}));
        QCOMPARE(testutil::readFile(plain), QByteArray("finished 1"));
        QCOMPARE(testutil::readFile(second), QByteArray("finished 2"));

        // The next clip runs normally (a late report of the cancelled one changes nothing).
        QFile::remove(rig.fake->controlDir() + u"/hang"_s);
        // The control file "hang" applied to every run, so it had to be removed before this clip;
        // otherwise it would wait as well.
        rig.fake->set(u"write"_s);
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        QVERIFY(rig.waitForClipEnd(2));
        // Numbers 1 and 2 are taken by the earlier files. The cancelled clip left nothing behind,
        // so 3 is still free.
        QCOMPARE(rig.lastFinished(), rig.box.out() + u"/T [clip 0.05-0.08] (3).mp4"_s);
    }

    void cancelWithoutClipDoesNothing()
    {
        Rig rig;
        rig.controller->cancel();
        QTest::qWait(50); // nothing may follow
        // Adds up all reports, so a stray signal of one kind is enough to fail.
        QCOMPARE(rig.failed->count() + rig.finished->count() + rig.busy->count() + rig.progress->count(), 0);
    }

    // ---- Video information ----

    void infoReady()
    {
        Rig rig;
        rig.fake->set(u"info"_s, kInfoJson);
        // Blanks and a line break around the link, as pasting often brings, must not reach the
        // command line compared below.
        rig.controller->fetchInfo(u"  "_s + kLink + u"\n"_s);
        QVERIFY(rig.waitForInfoEnd());
        QCOMPARE(rig.infoFailed->count(), 0);
        const QVariantMap info = rig.infoReady->at(0).at(0).toMap();
        QCOMPARE(info.value(u"title"_s).toString(), u"Big talk"_s);
        QCOMPARE(info.value(u"duration"_s).toDouble(), 125.5);
        QCOMPARE(info.value(u"thumbnail"_s).toString(), u"https://i.example/t.jpg"_s);
        QCOMPARE(info.value(u"uploader"_s).toString(), u"Someone"_s);
        QCOMPARE(info.value(u"url"_s).toString(), kLink);
        // The six formats have the heights 720, 1080, 720, 0, 2160 without video and none at all.
        // Doubles, zero, missing heights and the format without video drop out, and the rest is
        // sorted from high to low.
        QCOMPARE(info.value(u"qualities"_s).toList(), (QVariantList{1080, 720}));
        QCOMPARE(rig.fake->argv(1),
                 (QStringList{u"-J"_s, u"--no-warnings"_s, u"--no-playlist"_s, u"--skip-download"_s,
                              u"--extractor-args"_s, kDefaultClients, u"--socket-timeout"_s, u"20"_s, kLink}));
        QVERIFY(!rig.controller->busy());
        // Busy speaks of clips only, so a fetch must not change it.
        QCOMPARE(rig.busy->count(), 0);
        QCOMPARE(rig.fake->helpRuns(), 0); // the information fetch needs no probe
    }

    void infoFailures_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString unreadable = u"Could not read that video."_s;
        QTest::newRow("not JSON") << QByteArray("<html>hello</html>\n") << QByteArray() << 0 << unreadable;
        QTest::newRow("JSON, not an object") << QByteArray("[1, 2]\n") << QByteArray() << 0 << unreadable;
        QTest::newRow("nothing printed") << QByteArray() << QByteArray() << 0 << unreadable;
        // The exit code is 0, but with no output the error line explains more than the general
        // message, so it is reported.
        QTest::newRow("nothing printed, an error line") << QByteArray() << QByteArray("ERROR: gone\n") << 0
                                                        << u"ERROR: gone"_s;
        // The output ends in an empty line. It is skipped, and the last line with text is reported
        // rather than the warning before it.
        QTest::newRow("failure: the last error line")
            << QByteArray() << QByteArray("WARNING: first\nERROR: [generic] Unable to download webpage\n\n") << 1
            << u"ERROR: [generic] Unable to download webpage"_s;
        // "{}" is a valid object, but exit code 1 outweighs it. With no error line to quote, the
        // general message is used.
        QTest::newRow("failure without a line") << QByteArray("{}") << QByteArray() << 1 << unreadable;
    }

    void infoFailures()
    {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Rig rig;
        rig.fake->set(u"info"_s, output);
        rig.fake->set(u"stderr"_s, errors);
        rig.fake->set(u"exit"_s, QByteArray::number(exitCode));
        rig.controller->fetchInfo(kLink);
        QVERIFY(rig.waitForInfoEnd());
        QCOMPARE(rig.infoReady->count(), 0);
        QCOMPARE(rig.infoFailed->at(0).at(0).toString(), message);
    }

    // A second fetch while the first runs: the first is killed (with its child) and never
    // reports; only the second answers.
    void secondFetchSupersedesTheFirst()
    {
        Rig rig;
        // Numbered so that only the first run hangs; the second must be able to answer.
        rig.fake->set(u"hang.1"_s);
        rig.fake->set(u"info.1"_s, "{\"title\":\"first\"}");
        rig.fake->set(u"info.2"_s, "{\"title\":\"second\"}");
        rig.controller->fetchInfo(kLink);
        // The first run has to be really under way, with its child, before it is replaced;
        // otherwise there would be no process to kill.
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->has(u"hanging.1"_s), kWaitMs);
        rig.controller->fetchInfo(kLink + u"&second"_s);
        QVERIFY(rig.waitForInfoEnd());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(rig.fake->pid(1)), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(rig.fake->childPid(1)), kWaitMs);
        // Gives the event loop time to deliver the end of the killed run, so that a late report
        // from it would be counted below.
        QTest::qWait(200); // the first run's end reports nothing later
        QCOMPARE(rig.infoFailed->count(), 0);
        QCOMPARE(rig.infoReady->count(), 1);
        QCOMPARE(rig.infoReady->at(0).at(0).toMap().value(u"title"_s).toString(), u"second"_s);
    }

    void fetchTimesOut()
    {
        Rig rig;
        // Short, so that the test need not wait for the normal limit. It must be set before the
        // fetch begins.
        rig.controller->setInfoTimeoutMs(300);
        rig.fake->set(u"hang"_s);
        // Also an expectation: the test fails if this warning is not logged.
        QTest::ignoreMessage(QtWarningMsg, "[ClipController] fetchInfo timed out; killing yt-dlp.");
        rig.controller->fetchInfo(kLink);
        QVERIFY(rig.waitForInfoEnd());
        QCOMPARE(rig.infoReady->count(), 0);
        QCOMPARE(rig.infoFailed->at(0).at(0).toString(), u"Could not read that video."_s);
        // On a loaded machine the time-out can strike before the stand-in has written its
        // pid or started its child; what it did start must be gone.
        if (const qint64 ytDlp = rig.fake->pid(1); ytDlp > 0)
            QTRY_VERIFY_WITH_TIMEOUT(processGone(ytDlp), kWaitMs);
        // Read afresh from the control folder; 0 means the child was never recorded, and there is
        // nothing to wait for.
        if (const qint64 child = rig.fake->childPid(1); child > 0)
            QTRY_VERIFY_WITH_TIMEOUT(processGone(child), kWaitMs);
    }

    // ---- Shutdown ----

    // Destroying the controller kills a running clip and fetch with their children, removes
    // the clip's private folder and reports nothing.
    void destructionStopsEverything()
    {
        Rig rig;
        rig.fake->set(u"hang"_s);
        rig.fake->set(u"partial"_s);
        rig.clip(u"0:05"_s, u"0:08"_s, -1, u"T"_s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->has(u"hanging.1"_s), kWaitMs);
        // A fetch may run beside a clip. It is run 2 here, and the unnumbered "hang" stops it as
        // well.
        rig.controller->fetchInfo(kLink);
        QTRY_VERIFY_WITH_TIMEOUT(rig.fake->has(u"hanging.2"_s), kWaitMs);
        int reports = 0;
        for (QSignalSpy *spy : {rig.finished.get(), rig.failed.get(), rig.infoReady.get(), rig.infoFailed.get()})
            reports += int(spy->count());
        QCOMPARE(reports, 0);

        // The spies outlive the controller and keep their counts, so a signal sent during its
        // destruction would still be seen below.
        rig.controller.reset();
        for (int run = 1; run <= 2; ++run) {
            QTRY_VERIFY_WITH_TIMEOUT(processGone(rig.fake->pid(run)), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(processGone(rig.fake->childPid(run)), kWaitMs);
        }
        // Neither the private folder with its partial files nor a half-made clip may remain.
        QCOMPARE(folderEntries(rig.box.out()), QStringList());
        for (QSignalSpy *spy : {rig.finished.get(), rig.failed.get(), rig.infoReady.get(), rig.infoFailed.get()})
            reports += int(spy->count());
        // `reports` was 0 before the controller went, so the sum now holds just what came during
        // or after its destruction.
        QCOMPARE(reports, 0);
    }

    // ---- Desktop actions ----

    void desktopActions()
    {
        Rig rig;
        // The relative paths below are resolved against the current folder. It belongs to the
        // whole process and is not set back here, so a test placed after this one should use
        // absolute paths.
        QDir::setCurrent(rig.box.root());
        rig.controller->openInFolder(u"out/T.mp4"_s);
        rig.controller->openFile(u"out/T.mp4"_s);
        // An empty path must be ignored: the list below holds one entry although openFile() was
        // called twice.
        rig.controller->openFile(QString());
        // No such file exists in the sandbox. The path is made absolute and passed on without that
        // being checked.
        QCOMPARE(rig.revealed, QStringList{rig.box.root() + u"/out/T.mp4"_s});
        QCOMPARE(rig.opened, QStringList{rig.box.root() + u"/out/T.mp4"_s});

        // A missing folder starts the picker in the clip folder; cancelling keeps the text.
        const QString gone = rig.box.root() + u"/no such folder"_s;
        // `chooserAnswer` is still empty, so the picker counts as cancelled and the text given
        // comes back unchanged, even though it names no folder.
        QCOMPARE(rig.controller->browseForFolder(gone), gone);
        QCOMPARE(rig.chooserStart, rig.controller->clipSaveDir());
        QCOMPARE(rig.chooserTitle, u"Choose a folder for clips"_s);
        QCOMPARE(rig.controller->browseForFolder(QString()), QString());
        QCOMPARE(rig.chooserStart, rig.controller->clipSaveDir());

        rig.chooserAnswer = rig.box.data();
        // An answer from the picker replaces the text, and since this folder exists the picker
        // starts in it rather than in the clip folder.
        QCOMPARE(rig.controller->browseForFolder(rig.box.out()), rig.box.data());
        QCOMPARE(rig.chooserStart, rig.box.out());
    }
};

QTEST_MAIN(TestClipJobs)
#include "tst_clipjobs.moc"
