// ClipController: construction and shutdown, and the tool layer (where yt-dlp, ffmpeg and
// deno are found, what the found yt-dlp can do, the clip folder, time codes and file names).

#include "clipcontroller.h"
#include "clipsystem.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Locates the external programs a clip needs and finds out what the found yt-dlp accepts, so that
// the job code can build a command line it will not stop at. Lookups try fixed places around the
// executable before PATH and keep no result. What a yt-dlp can do is costly to ask, as it means
// starting programs and waiting, so it is kept in one process-wide cache that youtubeArgs and
// impersonateAvailable share. The remaining functions turn user text into the folder, seconds and
// file name a clip is built from.
constexpr int kProbeTimeoutMs = 5000;

// What one yt-dlp program file can do, read from its --help once per file (path, size and
// modification time), so a replaced program is read again.
struct YtDlpTraits
{
    bool listsImpersonate = false;
    bool listsJsRuntimes = false;
    int curlCffi = -1; // -1 not probed yet, 0 no, 1 yes
};

// Handed out by reference, so a caller's change to an entry lasts until the program ends. There is
// no lock.
QHash<QString, YtDlpTraits> &traitsCache()
{
    static QHash<QString, YtDlpTraits> cache; // touched on the GUI thread only
    return cache;
}

bool helpListsOption(const QString &help, const QString &option)
{
    // The option has to stand as a word of its own: at a line start or after a space or comma, and
    // followed by a space, "=", a comma or the line's end. A longer option that merely begins with
    // the same text therefore does not count.
    const QRegularExpression pattern(QStringLiteral("(?:^|[\\s,])") + QRegularExpression::escape(option)
                                     + QStringLiteral("(?=[\\s=,]|$)"),
                                     QRegularExpression::MultilineOption);
    return pattern.match(help).hasMatch();
}

YtDlpTraits &ytDlpTraits(const QString &program)
{
    const QFileInfo info(program);
    // A replaced file gets a new key, and its predecessor's entry simply stays behind unused.
    const QString key = info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.size())
        + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch());
    QHash<QString, YtDlpTraits> &cache = traitsCache();
    auto found = cache.find(key);
    // The result refers into the hash: impersonateAvailable stores its curlCffi answer through it.
    // Do not hold it across another call of this function, because an insert may move the entries.
    if (found != cache.end())
        return found.value();

    YtDlpTraits traits;
    const clipsystem::RunResult help = clipsystem::runBlocking(program, {QStringLiteral("--help")}, kProbeTimeoutMs);
    // When --help fails or exceeds its 5 s, both flags stay false and are cached like a real
    // answer, so the options are left out for this file from then on.
    if (help.finished && help.exitCode == 0) {
        const QString text = QString::fromUtf8(help.output);
        traits.listsImpersonate = helpListsOption(text, QStringLiteral("--impersonate"));
        traits.listsJsRuntimes = helpListsOption(text, QStringLiteral("--js-runtimes"));
    }
    const clipsystem::RunResult version = clipsystem::runBlocking(program, {QStringLiteral("--version")}, kProbeTimeoutMs);
    const QString versionText = version.finished
        ? QString::fromUtf8(version.output).trimmed().section(QLatin1Char('\n'), 0, 0)
        : QStringLiteral("(unknown version)");
    // Serves the log line alone, where a help text that could not be read should not pass for a
    // missing option.
    const auto listed = [&](bool yes) {
        if (!help.finished)
            return QStringLiteral("unknown (--help could not be read)");
        return yes ? QStringLiteral("listed") : QStringLiteral("not listed");
    };
    qInfo().noquote() << "[ClipController] yt-dlp" << versionText << "at" << program << "- impersonation:"
                      << listed(traits.listsImpersonate) << "- JavaScript runtimes:" << listed(traits.listsJsRuntimes);
    return cache.insert(key, traits).value();
}

// The order of the candidates is their priority; an empty result lets the callers go on to PATH.
QString firstExisting(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (QFile::exists(candidate))
            return candidate;
    }
    return QString();
}

} // namespace

ClipController::ClipController(QObject *parent)
    : QObject(parent)
    , desktop(ClipDesktop::systemDefault())
{
}

ClipController::~ClipController()
{
    // No job handler may run during teardown: detach first, then kill and wait briefly.
    for (QProcess *process : {infoProcess, clipProcess}) {
        if (!process)
            continue;
        // Drops the connections to every receiver, so the kill below cannot lead to a retry or a
        // signal from a half-destroyed object.
        process->disconnect();
        clipsystem::killGroup(process);
        process->waitForFinished(1000);
    }
    // Comes after the kill and the wait, so that yt-dlp is not still writing into the folder while
    // it is removed.
    if (clipProcess)
        removeWorkFolder();
}

QString ClipController::executableFolder() const
{
    return executableFolderOverride.isEmpty() ? QCoreApplication::applicationDirPath() : executableFolderOverride;
}

QString ClipController::dataFolder() const
{
    return dataFolderOverride.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                        : dataFolderOverride;
}

QString ClipController::ytDlpPath() const
{
    const QString exe = executableFolder();
    const QString data = dataFolder();
    QString path = firstExisting({
        exe + QStringLiteral("/yt-dlp"),
        exe + QStringLiteral("/tools/yt-dlp"),
        exe + QStringLiteral("/../share/tovaro/tools/yt-dlp"),
        data + QStringLiteral("/tools/yt-dlp"),
    });
    // A copy placed directly in the data folder wins when it is strictly newer.
    const QString userCopy = data + QStringLiteral("/yt-dlp");
    // With equal times the copy found above is kept. When none was found there, the user's copy is
    // taken without comparing.
    if (QFile::exists(userCopy)
        && (path.isEmpty() || QFileInfo(userCopy).lastModified() > QFileInfo(path).lastModified())) {
        path = userCopy;
    }
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    return path;
}

QString ClipController::ffmpegPath() const
{
    const QString exe = executableFolder();
    const QString path = firstExisting({
        exe + QStringLiteral("/ffmpeg"),
        exe + QStringLiteral("/tools/ffmpeg"),
        exe + QStringLiteral("/../share/tovaro/tools/ffmpeg"),
    });
    return path.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("ffmpeg")) : path;
}

QString ClipController::ffprobePath() const
{
    const QString ffmpeg = ffmpegPath();
    if (!ffmpeg.isEmpty()) {
        // The neighbour of the chosen ffmpeg is preferred, so the two normally come from the same
        // set of tools. It must be executable, otherwise PATH is searched.
        const QString beside = QFileInfo(ffmpeg).dir().filePath(QStringLiteral("ffprobe"));
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
}

QString ClipController::denoPath() const
{
    const QString exe = executableFolder();
    const QString path = firstExisting({
        exe + QStringLiteral("/deno"),
        exe + QStringLiteral("/tools/deno"),
        exe + QStringLiteral("/../share/tovaro/extractor/deno"),
        exe + QStringLiteral("/tools/extractor/deno"),
    });
    return path.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("deno")) : path;
}

QStringList ClipController::youtubeArgs() const
{
    const QString deno = denoPath();
    // The conditions below are ordered by cost: yt-dlp is started for its help text only when both
    // programs were found, and at most once per file.
    const QString program = ytDlpPath();
    // A yt-dlp that does not know --js-runtimes stops at it ("no such option").
    if (!deno.isEmpty() && !program.isEmpty() && ytDlpTraits(program).listsJsRuntimes) {
        return {QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + deno, QStringLiteral("--extractor-args"),
                QStringLiteral("youtube:player_client=web_embedded,tv_downgraded")};
    }
    // The same client list as the information fetch uses, with no JavaScript runtime named.
    return {QStringLiteral("--extractor-args"),
            QStringLiteral("youtube:player_client=android_vr,default,tv,web_safari,mweb")};
}

void ClipController::configureYtProcess(QProcess *process, const QStringList &args) const
{
    // yt-dlp runs as the program it is: its own first line picks its interpreter.
    process->setProgram(ytDlpPath());
    process->setArguments(args);
    // Has to be set before the caller starts the process; killGroup later relies on the group to
    // reach yt-dlp's children too.
    clipsystem::startInOwnGroup(process);
}

QStringList ClipController::curlCffiProbeCommand(const QByteArray &firstLine)
{
    QByteArray line = firstLine;
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    // A program without a "#!" line, such as a native binary, offers no interpreter to ask. The
    // empty command then counts as "no curl_cffi".
    if (!line.startsWith("#!"))
        return {};
    line = line.mid(2).trimmed();
    // As the system reads the line: the interpreter, then the rest as one argument.
    qsizetype blank = 0;
    // "#!/usr/bin/env python3" splits into "/usr/bin/env" and "python3", and the finished command
    // is: /usr/bin/env python3 -c "import curl_cffi".
    while (blank < line.size() && line.at(blank) != ' ' && line.at(blank) != '\t')
        ++blank;
    const QString interpreter = QString::fromLocal8Bit(line.left(blank));
    const QString argument = QString::fromLocal8Bit(line.mid(blank).trimmed());
    if (!interpreter.startsWith(QLatin1Char('/')))
        return {};
    QStringList command{interpreter};
    if (!argument.isEmpty())
        command << argument;
    // Python exits with an error code when the import fails, which is what impersonateAvailable
    // looks at.
    command << QStringLiteral("-c") << QStringLiteral("import curl_cffi");
    return command;
}

bool ClipController::impersonateAvailable() const
{
    const QString program = ytDlpPath();
    if (program.isEmpty())
        return false;
    YtDlpTraits &traits = ytDlpTraits(program);
    // Asked first, so the interpreter is not started for a yt-dlp that would reject the option
    // anyway.
    if (!traits.listsImpersonate)
        return false;
    if (traits.curlCffi < 0) {
        QFile file(program);
        // The first line is all that is needed of the file. One that cannot be opened gives an
        // empty head, hence no command and the answer no.
        const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(512) : QByteArray();
        const QStringList command = curlCffiProbeCommand(head);
        bool importable = false;
        if (!command.isEmpty()) {
            const clipsystem::RunResult run = clipsystem::runBlocking(command.first(), command.mid(1), kProbeTimeoutMs);
            importable = run.finished && run.exitCode == 0;
        }
        // A probe that timed out is remembered as no, like a failed import.
        traits.curlCffi = importable ? 1 : 0;
    }
    return traits.curlCffi == 1;
}

QString ClipController::clipSaveDir() const
{
    const QString fallback = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                                 .filePath(QStringLiteral("Tovaro/Downloads"));
    QString base = QSettings().value(QStringLiteral("paths/defaultSaveDir"), fallback).toString();
    if (base.trimmed().isEmpty())
        base = fallback; // an empty value would make a folder relative to wherever we run
    // Only named here: the page shows it from the start, and a clip (or the folder picker)
    // makes it when it is used.
    return QDir(base).filePath(QStringLiteral("Clips"));
}

bool ClipController::isValidTimecode(const QString &text)
{
    // One to three groups of one or two digits, then up to three decimals: "90", "1:05" and
    // "1:02:03.5" pass, "100", "1:" and "-5" do not. Groups are not held below 60, so "0:75" is
    // valid and means 75 seconds.
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,2}(:\\d{1,2}){0,2}(\\.\\d{1,3})?$"));
    return pattern.match(text.trimmed()).hasMatch();
}

double ClipController::timecodeSeconds(const QString &text)
{
    double seconds = 0;
    // Each further group multiplies what came before by 60: "1:02:03.5" goes 1, 62, 3723.5. A part
    // that is no number would count as 0, so check with isValidTimecode first.
    for (const QString &part : text.trimmed().split(QLatin1Char(':')))
        seconds = seconds * 60 + part.toDouble();
    return seconds;
}

QString ClipController::sanitizeBaseName(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool asciiKept = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || u == u' ' || u == u'-' || u == u'_';
        // Letters and digits of other scripts stay. Characters stored as surrogate pairs, such as
        // emoji, fail this test in both halves and become spaces.
        const bool otherKept = u > 127 && c.isLetterOrNumber();
        // A space rather than nothing keeps words apart, and no slash, dot or percent sign gets
        // through: "a/b: c" ends as "a b c".
        kept.append(asciiKept || otherKept ? c : QChar(u' '));
    }
    QString result = kept.simplified();
    // The cut can fall right behind a space, so the end is trimmed again.
    if (result.size() > 80)
        result = result.left(80).trimmed();
    return result.isEmpty() ? QStringLiteral("clip") : result;
}
