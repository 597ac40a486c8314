// ExtractorRunner against a stub extractor (extractorstub.h) placed at the data-location
// candidate of the test's private home: every job's outcome and text, the environment, the
// job's own output file, a failed start, concurrency, the time limit, cancelling and the
// automatic update's seven days on a fake clock.

#include "extractorrunner.h"
#include "extractorstub.h"
#include "processes.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// Each test starts real child processes through a real ExtractorRunner and then runs the event
// loop until the answers arrive. The end of the link tells the stub how to behave; an update has
// no link and takes its mode from STUB_UPDATE_MODE. The runner's callbacks append to an Answers
// object, which the test then compares with the expected outcome. init() installs a working stub
// and builds a new runner before every test row, and cleanup() destroys that runner. The data
// folder, the settings and the process environment are shared by all tests, so what a test leaves
// there can change the next one.
Q_DECLARE_METATYPE(ExtractorResult::Outcome)

namespace {

// The mode takes the place of the video id, so the link passes the runner's URL check and still
// steers the stub.
QString link(const char *mode)
{
    return QStringLiteral("https://www.youtube.com/watch?v=") + QLatin1String(mode);
}

// One job's answers as they arrive.
struct Answers
{
    // A list, not a single value, so a job that reports twice shows up as size 2.
    QList<ExtractorResult> results;
    // The returned function keeps a bare pointer to this object. An Answers must therefore stay
    // where it is until its job has answered, was cancelled or has lost its runner.
    ExtractorRunner::Callback callback()
    {
        return [this](const ExtractorResult &result) { results.append(result); };
    }
};

} // namespace

// Qt Test runs these private slots in the order of their declaration. A slot ending in _data
// supplies the rows for the slot of the same name, and init() and cleanup() surround each row, not
// just each function.
class ExtractorRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replies_data();
    void replies();
    void environmentAndArguments();
    void subtitleArgumentsPassUnchanged();
    void updateDropsInheritedCookies();
    void fixedOutputFileIsNeverRead();
    void invalidLinkAndMissingExtractorAnswerAtOnce();
    void failedStartEndsLikeACrash_data();
    void failedStartEndsLikeACrash();
    void concurrentExtractionsKeepTheirReplies();
    void hangIsKilledAtTheTimeLimit();
    void cancelledJobNeverReports();
    void goneContextGetsNoCallback();
    void destroyedRunnerLeavesNothingBehind();
    void autoUpdateSevenDays_data();
    void autoUpdateSevenDays();

public:
    // Public because the metatype declaration at file scope has to name it.
    enum JobKind { Extraction, Resolution, Update, Subtitles };

private:
    quint64 startJob(JobKind kind, const QString &url, Answers &answers, const QString &cookies = {});
    QStringList leftoverOutputFiles() const;
    QStringList calls() const;

    QTemporaryDir appFolder; // empty: the real extractor beside the test program stays out of reach
    QString dataFolder;
    QString stubPath;
    // Held by pointer so that init() can replace it and a test can destroy it early; the reset in
    // cleanup() then does nothing.
    std::unique_ptr<ExtractorRunner> runner;
};

// Stands after the class, since a nested enum can be named here only once the class is complete,
// and before the first test column that uses it.
Q_DECLARE_METATYPE(ExtractorRunnerTest::JobKind)

void ExtractorRunnerTest::initTestCase()
{
    // The names are set before any path is asked for: Qt's application data paths and a QSettings
    // built without arguments both depend on them.
    QCoreApplication::setOrganizationName(QStringLiteral("VodarideDovurir"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovaro"));
    QVERIFY(appFolder.isValid());
    dataFolder = extractorDataDir();
    QVERIFY(!dataFolder.isEmpty());
    // The test runs with a private home (run-isolated.sh): never touch a real one.
    QVERIFY2(!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"), "run through tests/run-isolated.sh");
    stubPath = dataFolder + QStringLiteral("/tools/extractor");
}

void ExtractorRunnerTest::init()
{
    // Installed anew for each row, because some tests delete the stub or take away its execute
    // permission.
    QVERIFY(extractorstub::install(stubPath));
    // Starts the log empty, so calls() returns only what this row started.
    QFile::remove(dataFolder + QStringLiteral("/calls.log"));
    runner = std::make_unique<ExtractorRunner>();
    runner->setApplicationFolder(appFolder.path());
    // Makes sure the runner picked the stub. If it found another program, the row fails here,
    // before any job starts.
    QCOMPARE(runner->command().program, stubPath);
}

void ExtractorRunnerTest::cleanup()
{
    // Goes first, so that jobs left over from a failed check end before the environment and files
    // are tidied.
    runner.reset();
    // Child processes inherit these variables, so a value left set would steer the stub in later
    // rows.
    qunsetenv("STUB_UPDATE_MODE");
    qunsetenv("EXTRACTOR_COOKIES");
    for (const QString &name : QDir(dataFolder).entryList({QStringLiteral("started-*")}, QDir::Files))
        QFile::remove(dataFolder + QLatin1Char('/') + name);
}

// Starts a job of the given kind without a context object and returns its id, or 0 if the runner
// refused it at once. An update ignores the url and the cookies. Subtitles are requested for "en"
// with the base name "video" in the application folder, which leads to the file video.en.vtt.
quint64 ExtractorRunnerTest::startJob(JobKind kind, const QString &url, Answers &answers, const QString &cookies)
{
    switch (kind) {
    case Extraction: return runner->extractUrl(url, cookies, nullptr, answers.callback());
    case Resolution: return runner->resolveStreams(url, cookies, nullptr, answers.callback());
    case Update: return runner->update(nullptr, answers.callback());
    case Subtitles:
        return runner->fetchSubtitles(url, QStringLiteral("en"), appFolder.filePath(QStringLiteral("video")), cookies,
                                      nullptr, answers.callback());
    }
    // Reached only for a value outside the enum; 0 reads as a refused job.
    return 0;
}

QStringList ExtractorRunnerTest::leftoverOutputFiles() const
{
    // The underscore before the star matters: the fixed name extractor_output.json does not match,
    // so only files made for single jobs are counted.
    return QDir(dataFolder).entryList({QStringLiteral("extractor_output_*")}, QDir::Files);
}

QStringList ExtractorRunnerTest::calls() const
{
    // The log has one line per stub run. If it cannot be opened the list is empty, which tests
    // read as "nothing was started".
    QFile file(dataFolder + QStringLiteral("/calls.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ExtractorRunnerTest::replies_data()
{
    // The column names and types must match the QFETCH lines in replies().
    QTest::addColumn<JobKind>("kind");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<ExtractorResult::Outcome>("outcome");
    QTest::addColumn<QString>("error");

    using O = ExtractorResult::Outcome;
    QTest::newRow("extraction: canned") << Extraction << QStringLiteral("canned") << O::Succeeded << QString();
    QTest::newRow("extraction: url filled in") << Extraction << QStringLiteral("nourl") << O::Succeeded << QString();
    QTest::newRow("extraction: empty url filled in") << Extraction << QStringLiteral("emptyurl") << O::Succeeded << QString();
    // Only an extraction falls back to the reply file. The resolution and subtitle rows with the
    // same mode expect Unparsable.
    QTest::newRow("extraction: reply only in its file") << Extraction << QStringLiteral("fileonly") << O::Succeeded << QString();
    QTest::newRow("extraction: failure text") << Extraction << QStringLiteral("fail") << O::Failed << QStringLiteral("Video unavailable");
    // With no usable text in the reply, the error depends on the kind of job: "Extraction failed."
    // here and for a resolution, "Subtitle download failed." for subtitles.
    QTest::newRow("extraction: error 5") << Extraction << QStringLiteral("error5") << O::Failed << QStringLiteral("Extraction failed.");
    // A reply without the success key counts as a failure, not as a success or a parse error.
    QTest::newRow("extraction: no success key") << Extraction << QStringLiteral("nosuccess") << O::Failed << QStringLiteral("Extraction failed.");
    QTest::newRow("extraction: not JSON") << Extraction << QStringLiteral("garbage") << O::Unparsable << QStringLiteral("Failed to parse extractor output.");
    // Valid JSON is not enough: the top level has to be an object.
    QTest::newRow("extraction: array") << Extraction << QStringLiteral("array") << O::Unparsable << QStringLiteral("Failed to parse extractor output.");
    QTest::newRow("extraction: crash") << Extraction << QStringLiteral("crash") << O::Crashed << QStringLiteral("Extractor process crashed.");
    QTest::newRow("resolution: canned") << Resolution << QStringLiteral("canned") << O::Succeeded << QString();
    QTest::newRow("resolution: no file fall-back") << Resolution << QStringLiteral("fileonly") << O::Unparsable
                                                   << QStringLiteral("Failed to parse extractor output.");
    QTest::newRow("resolution: error 5") << Resolution << QStringLiteral("error5") << O::Failed << QStringLiteral("Extraction failed.");
    QTest::newRow("resolution: crash") << Resolution << QStringLiteral("crash") << O::Crashed << QStringLiteral("Extractor process crashed.");
    QTest::newRow("update: message") << Update << QStringLiteral("ok") << O::Succeeded << QString();
    QTest::newRow("update: no message") << Update << QStringLiteral("nomessage") << O::Succeeded << QString();
    QTest::newRow("update: failure") << Update << QStringLiteral("nosuccess") << O::Failed << QStringLiteral("Update failed.");
    QTest::newRow("update: not JSON") << Update << QStringLiteral("garbage") << O::Unparsable << QStringLiteral("Failed to parse update output.");
    QTest::newRow("update: crash") << Update << QStringLiteral("crash") << O::Crashed << QStringLiteral("Extractor process crashed.");
    QTest::newRow("subtitles: files") << Subtitles << QStringLiteral("subs") << O::Succeeded << QString();
    QTest::newRow("subtitles: failure text") << Subtitles << QStringLiteral("fail") << O::Failed << QStringLiteral("Video unavailable");
    QTest::newRow("subtitles: error 5") << Subtitles << QStringLiteral("error5") << O::Failed << QStringLiteral("Subtitle download failed.");
    QTest::newRow("subtitles: no file fall-back") << Subtitles << QStringLiteral("fileonly") << O::Unparsable
                                                  << QStringLiteral("Failed to parse subtitle output.");
    QTest::newRow("subtitles: crash") << Subtitles << QStringLiteral("crash") << O::Crashed << QStringLiteral("Subtitle process crashed.");
}

void ExtractorRunnerTest::replies()
{
    QFETCH(JobKind, kind);
    QFETCH(QString, mode);
    QFETCH(ExtractorResult::Outcome, outcome);
    QFETCH(QString, error);

    // Set before the start, since the child gets its environment at that moment.
    if (kind == Update)
        qputenv("STUB_UPDATE_MODE", mode.toUtf8());
    const QString url = QStringLiteral("https://www.youtube.com/watch?v=") + mode;
    Answers answers;
    const quint64 id = startJob(kind, url, answers);
    // A job that was really started has a nonzero id and has not answered yet; its callback comes
    // later from the event loop.
    QVERIFY(id > 0);
    QVERIFY(runner->isRunning(id));
    QVERIFY(answers.results.isEmpty());
    // Runs the event loop while it waits. Without that, neither the process signals nor the
    // callback would be delivered.
    QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
    // Refers into the list, so it is used only until the event loop runs again further down.
    const ExtractorResult &result = answers.results.first();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.error, error);
    // A crash and an exceeded time limit share the outcome Crashed; only this flag tells them
    // apart.
    QVERIFY(!result.timedOut);
    QVERIFY(!runner->isRunning(id));

    if (mode == QLatin1String("canned")) {
        if (kind == Extraction) {
            // An extraction delivers its reply as a metadata map, while a resolution is read
            // through the typed reply below.
            QCOMPARE(result.metadata.value(QStringLiteral("url")).toString(), link("canned"));
            QCOMPARE(result.metadata.value(QStringLiteral("title")).toString(), QStringLiteral("Canned"));
            QCOMPARE(result.metadata.value(QStringLiteral("formats")).toList().size(), 2);
        } else {
            QCOMPARE(result.reply.formats().size(), 2);
            QCOMPARE(result.reply.duration(), std::optional<double>(12.5));
        }
    } else if (mode == QLatin1String("nourl") || mode == QLatin1String("emptyurl")) {
        // A missing or empty url in the reply is replaced with the link that was asked for.
        QCOMPARE(result.metadata.value(QStringLiteral("url")).toString(), url);
    } else if (mode == QLatin1String("fileonly") && kind == Extraction) {
        QCOMPARE(result.metadata.value(QStringLiteral("title")).toString(), QStringLiteral("From the file"));
        QCOMPARE(result.metadata.value(QStringLiteral("url")).toString(), url);
    } else if (mode == QLatin1String("fileonly") && kind == Subtitles) {
        // Without a file of its own the stub wrote the old fixed name, which nobody reads.
        QVERIFY(QFile::remove(dataFolder + QStringLiteral("/extractor_output.json")));
    } else if (mode == QLatin1String("ok")) {
        QCOMPARE(result.message, QStringLiteral("yt-dlp 2023.03.04 is installed"));
    } else if (mode == QLatin1String("nomessage")) {
        // The stub sent no message here, so this text comes from the runner.
        QCOMPARE(result.message, QStringLiteral("Successfully updated!"));
    } else if (mode == QLatin1String("subs")) {
        // The second entry is an empty string and not left out, so the list still has two
        // elements.
        QCOMPARE(result.files, (QStringList{appFolder.filePath(QStringLiteral("video.en.vtt")), QString()}));
    }
    if (!result.ok()) {
        // Holds for every failing row: a result that is not ok carries neither metadata nor files.
        QVERIFY(result.metadata.isEmpty());
        QVERIFY(result.files.isEmpty());
    }

    // The job's own output file is gone, and so is its process.
    QCOMPARE(leftoverOutputFiles(), QStringList{});
    // The QProcess object may outlive the callback for a moment, so its release is awaited instead
    // of checked at once.
    QTRY_VERIFY_WITH_TIMEOUT(runner->findChildren<QProcess *>().isEmpty(), testutil::kEventTimeoutMs);
    // Counted again after more turns of the event loop, to catch a second report.
    QCOMPARE(answers.results.size(), 1);
}

void ExtractorRunnerTest::environmentAndArguments()
{
    // A value the child must not see; the checks below expect a path in the data folder instead.
    qputenv("EXTRACTOR_OUTPUT_FILE", "/tmp/inherited-output-file");
    Answers answers;
    const QString url = link("echo");
    QVERIFY(runner->extractUrl(QStringLiteral("  ") + url + QStringLiteral("\t\n"), QStringLiteral("sid=1; pref=a"),
                               nullptr, answers.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
    // Unset before the comparisons, because a failed one returns from the function and cleanup()
    // does not clear this variable.
    qunsetenv("EXTRACTOR_OUTPUT_FILE");
    const QVariantMap reply = answers.results.first().metadata;

    QCOMPARE(reply.value(QStringLiteral("argc")).toInt(), 1);
    QCOMPARE(reply.value(QStringLiteral("args")).toString(), url); // trimmed
    QCOMPARE(reply.value(QStringLiteral("url")).toString(), url);
    QCOMPARE(reply.value(QStringLiteral("cookies")).toString(), QStringLiteral("sid=1; pref=a"));
    QCOMPARE(reply.value(QStringLiteral("data")).toString(), dataFolder);
    // Both sides are made canonical, since the temporary folder may be reached through a symbolic
    // link.
    QCOMPARE(QDir(reply.value(QStringLiteral("cwd")).toString()).canonicalPath(), QDir(appFolder.path()).canonicalPath());
    // The application folder comes first in PATH, so programs there are found before others of the
    // same name.
    QVERIFY(reply.value(QStringLiteral("path")).toString().startsWith(appFolder.path() + QLatin1Char(':')));
    const QString output = reply.value(QStringLiteral("output")).toString();
    QCOMPARE(QFileInfo(output).absolutePath(), dataFolder);
    QVERIFY2(QFileInfo(output).fileName().startsWith(QLatin1String("extractor_output_")), qPrintable(output));
    // By the time the callback has run, the job's file is already deleted.
    QVERIFY(!QFile::exists(output));

    // A second job gets another output file.
    answers.results.clear();
    QVERIFY(runner->resolveStreams(url, QString(), nullptr, answers.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
    const QJsonObject second = answers.results.first().reply.object;
    // A resolution is given an output file name too, although its reply is never taken from that
    // file.
    QVERIFY(second.value(QLatin1String("output")).toString().startsWith(dataFolder + QStringLiteral("/extractor_output_")));
    QVERIFY(second.value(QLatin1String("output")).toString() != output);
    // Empty cookies are passed as a variable that is set but empty, so an inherited value cannot
    // show through. An update removes the variable altogether.
    QCOMPARE(second.value(QLatin1String("cookies_set")).toBool(), true);
    QCOMPARE(second.value(QLatin1String("cookies")).toString(), QString());
}

void ExtractorRunnerTest::subtitleArgumentsPassUnchanged()
{
    Answers answers;
    // The blanks and brackets would be split or misread by a shell; here they have to arrive
    // untouched.
    const QString outBase = appFolder.filePath(QStringLiteral("My Video (1)"));
    QVERIFY(runner->fetchSubtitles(QStringLiteral(" ") + link("echo"), QStringLiteral("en,ar"), outBase,
                                   QStringLiteral("c=1"), nullptr, answers.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
    const ExtractorResult &result = answers.results.first();
    QVERIFY(result.ok());
    // The log joins arguments with blanks and cannot show where one ends. The count of 4 (--subs,
    // link, languages, base name) proves that the name with blanks arrived as one argument.
    QCOMPARE(result.reply.object.value(QLatin1String("argc")).toInt(), 4);
    QCOMPARE(calls(), QStringList{QStringLiteral("--subs ") + link("echo") + QStringLiteral(" en,ar ") + outBase});
    QCOMPARE(result.reply.object.value(QLatin1String("cookies")).toString(), QStringLiteral("c=1"));
    // A subtitle job gets no output file, so the stub has no name to report.
    QCOMPARE(result.reply.object.value(QLatin1String("output")).toString(), QString());
}

void ExtractorRunnerTest::updateDropsInheritedCookies()
{
    qputenv("EXTRACTOR_COOKIES", "inherited=1");
    qputenv("STUB_UPDATE_MODE", "echo");
    Answers answers;
    QVERIFY(runner->update(nullptr, answers.callback()));
    QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
    const ExtractorResult &result = answers.results.first();
    QVERIFY(result.ok());
    QCOMPARE(result.message, QStringLiteral("echo"));
    QCOMPARE(calls(), QStringList{QStringLiteral("--update")});
    // False means the variable is absent from the child's environment, not merely empty.
    QCOMPARE(result.reply.object.value(QLatin1String("cookies_set")).toBool(), false);
    QCOMPARE(result.reply.object.value(QLatin1String("output")).toString(), QString());
}

void ExtractorRunnerTest::fixedOutputFileIsNeverRead()
{
    // An extractor that writes the fixed name of old answers nobody: the runner reads and
    // deletes only the job's own file, so a concurrent job's reply cannot be taken.
    const QString fixed = dataFolder + QStringLiteral("/extractor_output.json");
    QFile file(fixed);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A complete, successful reply: if a job read it, the outcome would be Succeeded and not
    // Unparsable.
    file.write(R"({"success":true,"title":"someone else's reply"})");
    file.close();

    for (JobKind kind : {Update, Subtitles}) {
        // Steers the update only; the subtitle job takes its mode from the link.
        qputenv("STUB_UPDATE_MODE", "fileonly");
        Answers answers;
        QVERIFY(startJob(kind, link("fileonly"), answers));
        QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
        QCOMPARE(answers.results.first().outcome, ExtractorResult::Outcome::Unparsable);
        QVERIFY(QFile::exists(fixed));
    }
    // Removed here because later tests use the same data folder.
    QVERIFY(QFile::remove(fixed));
}

void ExtractorRunnerTest::invalidLinkAndMissingExtractorAnswerAtOnce()
{
    for (JobKind kind : {Extraction, Resolution, Subtitles}) {
        Answers answers;
        // The leading dash would make the link look like an option to the extractor. The id is 0
        // and the answer is there as soon as the call returns, without the event loop.
        QCOMPARE(startJob(kind, QStringLiteral("-https://www.youtube.com/watch?v=canned"), answers), quint64(0));
        QCOMPARE(answers.results.size(), 1);
        QCOMPARE(answers.results.first().outcome, ExtractorResult::Outcome::InvalidUrl);
        QCOMPARE(answers.results.first().error, QStringLiteral("Unsupported or invalid URL."));
    }
    // No log entry, so none of the three calls started a process.
    QCOMPARE(calls(), QStringList{});

    QVERIFY(QFile::remove(stubPath));
    // The path stays the same when the file is gone, so only isMissing() tells whether there is
    // something to run.
    QCOMPARE(runner->command().program, stubPath);
    QVERIFY(runner->command().isMissing());
    for (JobKind kind : {Extraction, Resolution, Update, Subtitles}) {
        Answers answers;
        // Registered before each call and used up by one warning; if the warning does not come,
        // the test fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No extractor program")));
        QCOMPARE(startJob(kind, link("canned"), answers), quint64(0));
        QCOMPARE(answers.results.size(), 1);
        QCOMPARE(answers.results.first().outcome, ExtractorResult::Outcome::NotFound);
        QCOMPARE(answers.results.first().error, QStringLiteral("extractor not found."));
    }
    // An invalid link is refused before the extractor is looked for.
    Answers answers;
    // The stub is still deleted at this point, so a check in the other order would give NotFound.
    QCOMPARE(startJob(Extraction, QStringLiteral("http://127.0.0.1/watch?v=x"), answers), quint64(0));
    QCOMPARE(answers.results.first().outcome, ExtractorResult::Outcome::InvalidUrl);
    QCOMPARE(runner->runningJobs(), 0);
}

void ExtractorRunnerTest::failedStartEndsLikeACrash_data()
{
    QTest::addColumn<JobKind>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("extraction") << Extraction << QStringLiteral("Extractor process crashed.");
    QTest::newRow("resolution") << Resolution << QStringLiteral("Extractor process crashed.");
    QTest::newRow("update") << Update << QStringLiteral("Extractor process crashed.");
    QTest::newRow("subtitles") << Subtitles << QStringLiteral("Subtitle process crashed.");
}

void ExtractorRunnerTest::failedStartEndsLikeACrash()
{
    QFETCH(JobKind, kind);
    QFETCH(QString, error);

    // The file exists but cannot be executed. So the runner does not call it missing, and the
    // failure appears only when the process is started.
    QVERIFY(QFile::setPermissions(stubPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed to start")));
    Answers answers;
    const quint64 id = startJob(kind, link("canned"), answers);
    // Unlike a missing extractor, this job was accepted and has an id.
    QVERIFY(id > 0);
    QVERIFY(answers.results.isEmpty()); // reported from the event loop, never inside the call
    // QProcess sends no finished() signal after a failed start, so the answer has to come by way
    // of its error signal.
    QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(answers.results.first().outcome, ExtractorResult::Outcome::Crashed);
    QCOMPARE(answers.results.first().error, error);
    QVERIFY(!runner->isRunning(id));
    QTRY_VERIFY_WITH_TIMEOUT(runner->findChildren<QProcess *>().isEmpty(), testutil::kEventTimeoutMs);
    QCOMPARE(leftoverOutputFiles(), QStringList{});
    // Released once: nothing further arrives.
    QTest::qWait(200);
    QCOMPARE(answers.results.size(), 1);
}

void ExtractorRunnerTest::concurrentExtractionsKeepTheirReplies()
{
    // Each stub waits for the other to start and answers through its output file only.
    Answers first, second;
    QVERIFY(runner->extractUrl(link("pairA"), QString(), nullptr, first.callback()));
    QVERIFY(runner->extractUrl(link("pairB"), QString(), nullptr, second.callback()));
    // Both must run at the same time. If the second waited for the first, neither stub would see
    // its partner and the wait below would run out.
    QCOMPARE(runner->runningJobs(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(first.results.size() == 1 && second.results.size() == 1, testutil::kEventTimeoutMs);
    // The replies travel through files only, so a mix-up of the two would show as the wrong mode
    // here.
    QCOMPARE(first.results.first().metadata.value(QStringLiteral("mode")).toString(), QStringLiteral("pairA"));
    QCOMPARE(second.results.first().metadata.value(QStringLiteral("mode")).toString(), QStringLiteral("pairB"));
    QCOMPARE(first.results.first().metadata.value(QStringLiteral("url")).toString(), link("pairA"));
    QCOMPARE(leftoverOutputFiles(), QStringList{});
}

void ExtractorRunnerTest::hangIsKilledAtTheTimeLimit()
{
    runner->setTimeoutMs(300);
    for (JobKind kind : {Extraction, Subtitles}) {
        // The text contains the limit set above, so the two numbers have to be changed together.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ran longer than 300 ms")));
        Answers answers;
        QVERIFY(startJob(kind, link("hang"), answers));
        QTRY_COMPARE_WITH_TIMEOUT(answers.results.size(), 1, testutil::kEventTimeoutMs);
        const ExtractorResult &result = answers.results.first();
        // A job killed at the limit ends like a crash, with the same text, and differs only by
        // timedOut.
        QCOMPARE(result.outcome, ExtractorResult::Outcome::Crashed);
        QVERIFY(result.timedOut);
        QCOMPARE(result.error, kind == Subtitles ? QStringLiteral("Subtitle process crashed.")
                                                 : QStringLiteral("Extractor process crashed."));
        // Waits for the killed process to be released before the next kind starts.
        QTRY_VERIFY_WITH_TIMEOUT(runner->findChildren<QProcess *>().isEmpty(), testutil::kEventTimeoutMs);
    }
    QCOMPARE(leftoverOutputFiles(), QStringList{});
}

void ExtractorRunnerTest::cancelledJobNeverReports()
{
    Answers answers;
    const quint64 id = runner->extractUrl(link("hang"), QString(), nullptr, answers.callback());
    QVERIFY(id > 0);
    // Waiting for the log entry ensures that cancel() meets a running process, not one that is
    // still starting.
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, testutil::kEventTimeoutMs); // it runs
    QVERIFY(runner->cancel(id));
    // The job is forgotten at once, even while its process is still ending, so a second cancel
    // finds nothing.
    QVERIFY(!runner->cancel(id));
    QVERIFY(!runner->isRunning(id));
    QTRY_VERIFY_WITH_TIMEOUT(runner->findChildren<QProcess *>().isEmpty(), testutil::kEventTimeoutMs);
    QCOMPARE(leftoverOutputFiles(), QStringList{});

    // A start that fails after the job was cancelled stays silent, and its process is released.
    QVERIFY(QFile::setPermissions(stubPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const quint64 failed = runner->update(nullptr, answers.callback());
    // Cancelled before the event loop runs again, so a failure reported from there finds no job to
    // answer for.
    QVERIFY(runner->cancel(failed));
    QTRY_VERIFY_WITH_TIMEOUT(runner->findChildren<QProcess *>().isEmpty(), testutil::kEventTimeoutMs);
    QTest::qWait(200); // no answer may follow
    QVERIFY(answers.results.isEmpty());
}

void ExtractorRunnerTest::goneContextGetsNoCallback()
{
    auto context = std::make_unique<QObject>();
    Answers answers;
    QVERIFY(runner->extractUrl(link("canned"), QString(), context.get(), answers.callback()));
    // A job that does answer. Once it has, and no jobs are left, the silence of the first one
    // means something and is not just a matter of waiting too briefly.
    Answers witness;
    QVERIFY(runner->extractUrl(link("nourl"), QString(), nullptr, witness.callback()));
    // Destroyed after the start but before the event loop has run, so the answer cannot have been
    // delivered yet.
    context.reset();
    QTRY_COMPARE_WITH_TIMEOUT(witness.results.size(), 1, testutil::kEventTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(runner->runningJobs(), 0, testutil::kEventTimeoutMs);
    QVERIFY(answers.results.isEmpty());
}

void ExtractorRunnerTest::destroyedRunnerLeavesNothingBehind()
{
    const QString pidFile = dataFolder + QStringLiteral("/hang.pid");
    // An old file would satisfy the wait below with the number of a process long gone.
    QFile::remove(pidFile);
    Answers answers;
    QVERIFY(runner->extractUrl(link("hang"), QString(), nullptr, answers.callback()));
    // Checks the size and not just that the file exists, since it can be created before the number
    // is written.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, testutil::kEventTimeoutMs);
    const qint64 pid = testutil::readFile(pidFile).trimmed().toLongLong();
    // Without this, the check after the reset would also pass if the process had never run.
    QVERIFY(platform::processRunning(pid));

    runner.reset();
    // Checked without waiting: the destructor itself must have ended the process before it
    // returns.
    QVERIFY(!platform::processRunning(pid));
    QCOMPARE(leftoverOutputFiles(), QStringList{});
    // Gives events still queued a chance to run, so that a late callback would be noticed.
    QCoreApplication::processEvents();
    QVERIFY(answers.results.isEmpty());
}

void ExtractorRunnerTest::autoUpdateSevenDays_data()
{
    // A QVariant, so that the first row can hold an invalid value, which stands for a missing
    // setting.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("due");

    // Milliseconds. It must equal the value in autoUpdateSevenDays(), as the stored times are
    // counted back from it.
    const qint64 now = 1'900'000'000'000;
    QTest::newRow("never ran") << QVariant() << true;
    QTest::newRow("zero") << QVariant(qint64(0)) << true;
    // Seven days are 7 * 24 * 3600 * 1000 = 604800000 ms, and the limit itself already counts as
    // due.
    QTest::newRow("exactly seven days ago") << QVariant(now - 604800000) << true;
    // The age is 604799999 ms, one short of the limit.
    QTest::newRow("one millisecond later") << QVariant(now - 604800000 + 1) << false;
    QTest::newRow("an hour ago") << QVariant(now - 3600000) << false;
    // The age is -60000 ms, below the limit, so a time ahead of the clock does not trigger an
    // update.
    QTest::newRow("in the future") << QVariant(now + 60000) << false;
}

void ExtractorRunnerTest::autoUpdateSevenDays()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, due);

    const qint64 now = 1'900'000'000'000;
    // Fixes the runner's time, so the rows at the very edge of the limit do not depend on how fast
    // the test runs.
    runner->setClock([now] { return now; });
    QSettings settings;
    // Settings outlast a row, so the missing value has to be made by removing the key.
    if (stored.isValid())
        settings.setValue(QStringLiteral("tools/lastYtDlpUpdateCheck"), stored);
    else
        settings.remove(QStringLiteral("tools/lastYtDlpUpdateCheck"));

    // Expected only when due, because a registered message that never comes fails the test.
    if (due)
        QTest::ignoreMessage(QtInfoMsg, "[AppController] Auto yt-dlp freshness check (>=7 days since last) \u2014 "
                                        "updating in background.");
    QCOMPARE(runner->claimAutoUpdate(), due);
    // Read through a new QSettings object, so the check covers what claimAutoUpdate() stored.
    const QVariant after = QSettings().value(QStringLiteral("tools/lastYtDlpUpdateCheck"));
    if (due) {
        QCOMPARE(after.toLongLong(), now);
        // Claimed: a second call within the week is not due, whatever the update's outcome.
        QVERIFY(!runner->claimAutoUpdate());
    } else {
        // A refused claim leaves the stored time alone; otherwise every early call would push the
        // next update further away.
        QCOMPARE(after, stored);
    }
    QCOMPARE(runner->runningJobs(), 0); // the caller runs the update
}

// Runs with a QCoreApplication: the jobs need an event loop but no display.
QTEST_GUILESS_MAIN(ExtractorRunnerTest)
#include "tst_extractorrunner.moc"
