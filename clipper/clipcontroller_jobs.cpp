// ClipController: the two jobs (video information and clip download), their process
// handlers, retries and cancel, and the desktop actions around a finished clip.

#include "clipcontroller.h"
#include "clipsystem.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

namespace {

// Runs yt-dlp for two independent jobs, reading a video's details and cutting a clip, and turns
// process events into the class's signals. A clip is validated, named and given its private folder
// and arguments once; then attempts run until one leaves a file, ffprobe judges that file, and it
// is moved into place. yt-dlp and ffprobe occupy the same clipProcess member in turn, with
// clipChecking telling them apart. The length found by the last successful information fetch feeds
// the range checks of a clip. Handlers let go of the process and clean up before they send the
// final signal, so a listener can start the next job from it.
constexpr int kMaxAttempts = 4; // the first run and three retries
// ffprobe decoding one finished clip (a 1080p minute takes a few seconds); a clip it cannot get
// through in this time is saved unchecked rather than lost.
constexpr int kCheckTimeoutMs = 300000;

// Fixed, unlike youtubeArgs(), so an information fetch starts without first probing what yt-dlp
// supports.
const QString kInfoClientArgs = QStringLiteral("youtube:player_client=android_vr,default,tv,web_safari,mweb");

bool isHttpLink(const QString &url)
{
    const QString text = url.trimmed();
    // The scheme test is case-sensitive and keeps out local files. It also means the link, passed
    // as the last argument, cannot begin with "-" and be read as an option.
    return QUrl(text, QUrl::StrictMode).isValid()
        && (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")));
}

bool isTransientFailure(const QString &line)
{
    // Found anywhere in the line and in any letter case, so "HTTP Error 403: Forbidden" qualifies.
    for (const char *mark : {"403", "code 8", "Forbidden", "Unable to download"}) {
        if (line.contains(QLatin1String(mark), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// yt-dlp error lines may quote links with signed queries: the log gets them without query,
// fragment and user info.
QString withoutLinkSecrets(const QString &line)
{
    static const QRegularExpression link(QStringLiteral("https?://\\S+"));
    QString result = line;
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch match = link.match(result, from);
        if (!match.hasMatch())
            break;
        // Scheme, host and path remain, enough to tell which link failed.
        const QString bare = QUrl(match.captured())
                                 .toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
        result.replace(match.capturedStart(), match.capturedLength(), bare);
        // The search goes on behind the shortened link, which would otherwise match again and keep
        // the loop from ending.
        from = match.capturedStart() + bare.size();
    }
    return result;
}

// yt-dlp expands "%(…)s" in an output template; "%%" is a literal "%".
QString asOutputTemplate(const QString &path)
{
    // A title cannot bring in a percent sign, as sanitizeBaseName replaces it, but the folder can:
    // "/media/50% done" becomes "/media/50%% done".
    QString escaped = path;
    return escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QString clipFileName(const QString &stem, int number, const QString &extension)
{
    // Number 1 gives "name.mp4", number 2 gives "name (2).mp4".
    if (number <= 1)
        return stem + QLatin1Char('.') + extension;
    return QStringLiteral("%1 (%2).%3").arg(stem, QString::number(number), extension);
}

bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for one whose target is gone, yet that name is in use as
    // well.
    return info.exists() || info.isSymLink();
}

QStringList outputLines(const QByteArray &data)
{
    return QString::fromUtf8(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Hands the end and a failed start of `process` to the handlers while it is still the one in
// `current`: a process that was superseded or released reports nothing.
template<typename OnFinished, typename OnStartFailure>
void watchProcess(ClipController *owner, QProcess *process, QProcess *const *current, OnFinished onFinished,
                  OnStartFailure onStartFailure)
{
    // `current` points at the member itself and is read when the signal arrives, not when it is
    // connected. Clearing or replacing the member is therefore enough to silence an old process.
    QObject::connect(process, &QProcess::finished, owner,
                     [process, current, onFinished](int exitCode, QProcess::ExitStatus status) {
                         if (process == *current)
                             onFinished(exitCode, int(status));
                     });
    // A killed process reports an error here too and then ends through finished. A failed start
    // has no finished, which is why the handlers act on FailedToStart and ignore the other errors.
    QObject::connect(process, &QProcess::errorOccurred, owner,
                     [process, current, onStartFailure](QProcess::ProcessError error) {
                         if (process == *current)
                             onStartFailure(int(error));
                     });
}

// "m:ss" below an hour, "h:mm:ss" from an hour on, seconds rounded down (as the Clip page
// shows lengths).
QString clockText(double seconds)
{
    // 65.9 gives "1:05" and 3725 gives "1:02:05"; zero and negative values give "0:00".
    const qint64 whole = seconds > 0 ? qint64(seconds) : 0;
    const qint64 h = whole / 3600;
    const qint64 m = (whole % 3600) / 60;
    const qint64 sec = whole % 60;
    const QString ss = QStringLiteral("%1").arg(sec, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(ss);
    return QStringLiteral("%1:%2").arg(m).arg(ss);
}

// ffprobe writes its numbers as JSON texts ("N/A" when unknown); 0 for anything unreadable.
double numberIn(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    // The text "inf" or "nan" converts successfully, so the conversion's own verdict is not
    // enough.
    return ok && std::isfinite(number) ? number : 0.0;
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

} // namespace

// ---- Video information ----

void ClipController::fetchInfo(const QString &url)
{
    if (!isHttpLink(url)) {
        emit infoFailed(tr("Please paste a valid video link."));
        return;
    }
    if (ytDlpPath().isEmpty()) {
        emit infoFailed(tr("yt-dlp was not found in the app bundle."));
        return;
    }
    if (infoProcess) {
        // Superseded: nothing it reports from here on may reach the signals.
        QProcess *previous = infoProcess;
        // Cleared before the kill, so that the old process no longer counts as the current one
        // whatever it still signals.
        infoProcess = nullptr;
        previous->disconnect(this);
        clipsystem::killGroup(previous);
        // Destroying a QProcess that still runs would block until it ends, so the object waits for
        // its own end and then deletes itself.
        if (previous->state() == QProcess::NotRunning)
            previous->deleteLater();
        else
            connect(previous, &QProcess::finished, previous, &QObject::deleteLater);
    }

    auto *process = new QProcess(this);
    // Set before the start, because a start can fail inside start() and the handler reacts only to
    // the current process.
    infoProcess = process;
    infoLink = url.trimmed();
    // -J prints the details as one JSON object on standard output. The socket timeout of 20 s lets
    // a dead connection fail with yt-dlp's own message, ahead of the 60 s default after which the
    // process is killed.
    configureYtProcess(process, {QStringLiteral("-J"), QStringLiteral("--no-warnings"), QStringLiteral("--no-playlist"),
                                 QStringLiteral("--skip-download"), QStringLiteral("--extractor-args"), kInfoClientArgs,
                                 QStringLiteral("--socket-timeout"), QStringLiteral("20"), url.trimmed()});
    watchProcess(
        this, process, &infoProcess, [this](int code, int status) { handleInfoFinished(code, status); },
        [this](int error) { handleInfoStartFailure(error); });
    process->start(QIODevice::ReadWrite);
    clipsystem::settleGroup(process);
    // The timer belongs to the process: a process released earlier takes it along.
    QTimer::singleShot(infoTimeoutMs, Qt::CoarseTimer, process, [process] {
        if (process->state() == QProcess::NotRunning)
            return;
        qWarning().noquote() << "[ClipController] fetchInfo timed out; killing yt-dlp.";
        // Reports nothing itself: the killed process ends through handleInfoFinished, which sends
        // infoFailed.
        clipsystem::killGroup(process);
    });
}

void ClipController::handleInfoFinished(int exitCode, int exitStatus)
{
    QProcess *process = infoProcess;
    // Cleared before any signal goes out, so a listener may call fetchInfo again at once without
    // this process being taken for a running one.
    infoProcess = nullptr;
    const QByteArray output = process->readAllStandardOutput();
    const QByteArray errors = process->readAllStandardError();
    process->deleteLater();

    if (exitCode == 0 && exitStatus == QProcess::NormalExit && !output.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
        // Valid JSON is not enough: a bare "null", for example, parses but describes no video.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            emit infoFailed(tr("Could not read that video."));
            return;
        }
        const QJsonObject object = document.object();
        QList<int> heights;
        const QJsonArray formats = object.value(QLatin1String("formats")).toArray();
        for (const QJsonValue &entry : formats) {
            const QJsonObject format = entry.toObject();
            // Drops the audio-only formats. A format that does not mention vcodec passes here and
            // is judged by its height.
            if (format.value(QLatin1String("vcodec")).toString() == QLatin1String("none"))
                continue;
            const int height = format.value(QLatin1String("height")).toInt(0);
            // Leaves out unknown heights and repeats: 720, 1080, 720 and a format without height
            // end up as 1080, 720 after the sort.
            if (height > 0 && !heights.contains(height))
                heights.append(height);
        }
        std::sort(heights.begin(), heights.end(), std::greater<int>());
        QVariantList qualities;
        for (const int height : heights)
            qualities.append(height);

        QVariantMap info;
        info.insert(QStringLiteral("title"), object.value(QLatin1String("title")).toString());
        // A missing or null duration becomes 0, which knownLengthOf treats as unknown.
        info.insert(QStringLiteral("duration"), object.value(QLatin1String("duration")).toDouble(0));
        info.insert(QStringLiteral("thumbnail"), object.value(QLatin1String("thumbnail")).toString());
        info.insert(QStringLiteral("uploader"), object.value(QLatin1String("uploader")).toString());
        info.insert(QStringLiteral("url"), object.value(QLatin1String("webpage_url")).toString());
        info.insert(QStringLiteral("qualities"), qualities);
        // Stored before infoReady, so a clip started from that signal already has the length to
        // check against. A failed fetch leaves the earlier values in place.
        knownLink = infoLink;
        knownPage = info.value(QStringLiteral("url")).toString();
        knownDuration = info.value(QStringLiteral("duration")).toDouble();
        emit infoReady(info);
        return;
    }

    QString text = QString::fromUtf8(errors).trimmed();
    if (text.isEmpty())
        text = tr("Could not read that video.");
    // Only the last line of the error output is shown to the user.
    emit infoFailed(text.section(QLatin1Char('\n'), -1));
}

void ClipController::handleInfoStartFailure(int error)
{
    if (error != QProcess::FailedToStart || !infoProcess)
        return;
    QProcess *process = infoProcess;
    infoProcess = nullptr;
    // Deleted later rather than here, since this runs inside a signal of that process.
    process->deleteLater();
    emit infoFailed(tr("Failed to launch yt-dlp."));
}

// ---- Clip download ----

void ClipController::clip(const QString &url, const QString &start, const QString &end, int maxHeight,
                          const QString &title, const QString &outDir)
{
    // This and the checks below come before any member is changed, so a refused request leaves a
    // running clip's name, folder and arguments intact.
    if (clipProcess) {
        emit clipFailed(tr("A clip is already in progress."));
        return;
    }
    if (!isHttpLink(url)) {
        emit clipFailed(tr("Please paste a valid video link."));
        return;
    }
    if (!isValidTimecode(start) || !isValidTimecode(end)) {
        emit clipFailed(tr("Start and end must be like 1:05 or 0:30."));
        return;
    }
    const double startSeconds = timecodeSeconds(start);
    const double endSeconds = timecodeSeconds(end);
    // Equal times are refused too, as the clip would have no length.
    if (endSeconds <= startSeconds) {
        emit clipFailed(tr("End time must be after the start time."));
        return;
    }
    const double length = knownLengthOf(url.trimmed());
    // A length of 0 means unknown and skips the check. For a video of 90 s, a start at 1:30 is
    // refused and one at 1:29 is accepted.
    if (length > 0 && startSeconds >= length) {
        emit clipFailed(tr("The video is only %1 long: the clip must start before that.").arg(clockText(length)));
        return;
    }
    if (ytDlpPath().isEmpty()) {
        emit clipFailed(tr("yt-dlp was not found in the app bundle."));
        return;
    }

    const QString link = url.trimmed();
    QString folder = outDir.trimmed();
    if (folder.isEmpty())
        folder = clipSaveDir();
    folder = QDir(folder).absolutePath(); // yt-dlp gets absolute paths only
    // The result is not looked at: if the folder could not be made, creating the private folder
    // inside it fails below and is reported there.
    QDir().mkpath(folder);

    const QString startCode = start.trimmed();
    const QString endCode = end.trimmed();
    const QString base = sanitizeBaseName(title.isEmpty() ? link : title);
    clipFolder = folder;
    // The title "My Talk" from 1:05 to 2:00 gives "My Talk [clip 1.05-2.00]". The colons are
    // replaced in copies, because the download range further down needs the codes as typed.
    clipStem = QStringLiteral("%1 [clip %2-%3]")
                   .arg(base, QString(startCode).replace(QLatin1Char(':'), QLatin1Char('.')),
                        QString(endCode).replace(QLatin1Char(':'), QLatin1Char('.')));
    clipExtension = maxHeight == 0 ? QStringLiteral("mp3") : QStringLiteral("mp4");
    // A first choice, which names the file inside the private folder. moveIntoPlace searches on
    // from this number when the name has been taken by the time the clip is done.
    clipNumber = 1;
    while (nameTaken(QDir(folder).filePath(clipFileName(clipStem, clipNumber, clipExtension))))
        ++clipNumber;
    clipOutputPath = QDir(folder).filePath(clipFileName(clipStem, clipNumber, clipExtension));
    lastErrorLine.clear();
    cancelRequested = false;

    // yt-dlp writes into a private folder of this clip only: an earlier clip that shares the
    // name's beginning is never taken for "already downloaded", converted or cleaned away.
    QTemporaryDir work(QDir(folder).filePath(QStringLiteral(".tovaro-clip-XXXXXX")));
    if (!work.isValid()) {
        emit clipFailed(tr("Could not write to the folder %1.").arg(folder));
        return;
    }
    // `work` goes out of scope when this function returns, while yt-dlp is still writing. From
    // here on removeWorkFolder is responsible for the folder.
    work.setAutoRemove(false);
    clipWorkFolder = work.path();
    const QString outputTemplate =
        asOutputTemplate(producedPath());

    // With --newline yt-dlp ends each progress report with a line break, which handleClipOutput
    // needs to split the output into lines.
    QStringList args{QStringLiteral("--newline"), QStringLiteral("--no-warnings"), QStringLiteral("--no-playlist")};
    args << youtubeArgs();
    // These are yt-dlp's own retries within one run; kMaxAttempts counts whole runs on top of
    // them.
    args << QStringLiteral("--retries") << QStringLiteral("10") << QStringLiteral("--fragment-retries")
         << QStringLiteral("10") << QStringLiteral("--extractor-retries") << QStringLiteral("3");
    // The asterisk marks a time range; without it yt-dlp would take the text as a pattern for
    // chapter titles. The result looks like "*1:05-2:00".
    args << QStringLiteral("--download-sections") << QStringLiteral("*%1-%2").arg(startCode, endCode);
    if (impersonateAvailable())
        args << QStringLiteral("--impersonate") << QStringLiteral("chrome");
    if (maxHeight != 0) {
        // The alternatives in the selector are tried from left to right: H.264 with AAC, H.264
        // with any audio, then single files with ever looser demands. The height replaces each %1.
        const QString height = QString::number(maxHeight > 0 ? maxHeight : 1080);
        // The last alternative also takes a file of unknown height (a direct video link).
        const QString selector = QStringLiteral("bv*[vcodec^=avc1][height<=%1]+ba[acodec^=mp4a]/"
                                                "bv*[vcodec^=avc1][height<=%1]+ba/"
                                                "b[vcodec^=avc1][height<=%1]/"
                                                "b[ext=mp4][height<=%1]/"
                                                "b[height<=?%1]")
                                     .arg(height);
        // The ffmpeg options travel as one argument that yt-dlp splits itself. They encode to
        // H.264 and AAC, put the index at the front of the file and make the timestamps start at
        // zero.
        args << QStringLiteral("-f") << selector << QStringLiteral("--merge-output-format") << QStringLiteral("mp4")
             << QStringLiteral("--postprocessor-args")
             << QStringLiteral("ffmpeg:-c:v libx264 -preset veryfast -crf 20 -c:a aac -b:a 192k "
                               "-movflags +faststart -avoid_negative_ts make_zero")
             << QStringLiteral("-o") << outputTemplate;
    } else {
        // Takes a plain audio stream where there is one, otherwise the best complete file, from
        // which the audio is extracted; quality 0 is the best for variable-rate MP3.
        args << QStringLiteral("-f") << QStringLiteral("bestaudio/best") << QStringLiteral("--extract-audio")
             << QStringLiteral("--audio-format") << QStringLiteral("mp3") << QStringLiteral("--audio-quality")
             << QStringLiteral("0") << QStringLiteral("-o") << outputTemplate;
    }
    // Without a found ffmpeg the option is left out and yt-dlp looks for one by its own rules.
    const QString ffmpeg = ffmpegPath();
    if (!ffmpeg.isEmpty())
        args << QStringLiteral("--ffmpeg-location") << ffmpeg;
    args << link;

    // Kept for the retries, which run with exactly these arguments and so write to the same path.
    clipArgs = args;
    clipAttempt = 0;
    // A range running past the end of the video gives a shorter clip; only a range inside its
    // known length has a length to check.
    clipExpectedSeconds = length > 0 && endSeconds <= length ? endSeconds - startSeconds : -1;
    spawnClipProcess();
}

void ClipController::spawnClipProcess()
{
    ++clipAttempt;
    lastErrorLine.clear();
    if (clipAttempt > 1)
        emptyWorkFolder(); // every attempt starts from nothing

    auto *process = new QProcess(this);
    clipProcess = process;
    configureYtProcess(process, clipArgs);
    // Connected for yt-dlp but not for the ffprobe check, whose output stays buffered in the
    // process until the check has ended.
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == clipProcess)
            handleClipOutput();
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        if (process == clipProcess)
            handleClipErrorOutput();
    });
    watchProcess(
        this, process, &clipProcess, [this](int code, int status) { handleClipFinished(code, status); },
        [this](int error) { handleClipStartFailure(error); });
    process->start(QIODevice::ReadWrite);
    clipsystem::settleGroup(process);
    // When the start failed inside start(), the handler has already released this process and
    // reported the failure, so there is no new busy state to announce.
    if (process == clipProcess)
        emit busyChanged();
}

void ClipController::handleClipOutput()
{
    // "[download]  42.3% of" yields 42.3. Other download lines, such as the one naming the
    // destination, do not match and go to the log alone.
    static const QRegularExpression progress(QStringLiteral("\\[download\\]\\s+([\\d.]+)%"));
    const QStringList lines = outputLines(clipProcess->readAllStandardOutput());
    for (const QString &line : lines) {
        emit logLine(line);
        const QRegularExpressionMatch match = progress.match(line);
        if (match.hasMatch()) {
            bool ok = false;
            const double percent = match.captured(1).toDouble(&ok);
            emit clipProgress(ok ? percent : 0.0, line);
        }
    }
}

void ClipController::handleClipErrorOutput()
{
    const QStringList lines = outputLines(clipProcess->readAllStandardError());
    for (const QString &line : lines) {
        emit logLine(line);
        // After the loop this is the newest line. It decides whether a failed attempt is repeated,
        // and it is the message shown when it is not.
        lastErrorLine = line;
    }
}

void ClipController::releaseClipProcess()
{
    QProcess *process = clipProcess;
    // Cleared before busyChanged, so listeners that read busy get false. The object itself is
    // deleted later, because the callers run inside one of its signals.
    clipProcess = nullptr;
    process->deleteLater();
    emit busyChanged();
}

void ClipController::handleClipFinished(int exitCode, int exitStatus)
{
    // Both programs end here. The check goes first, since its exit code says something about the
    // clip and nothing about a download to repeat.
    if (clipChecking) {
        handleClipCheckFinished(exitCode, exitStatus);
        return;
    }
    // Comes before the result is looked at: a cancelled clip is neither retried nor kept, even if
    // yt-dlp had just finished it.
    if (cancelRequested) {
        releaseClipProcess();
        endCancelledClip();
        return;
    }

    const QString produced = producedPath();
    // An exit code of 0 is not trusted alone: the file must also exist under the exact name given
    // to yt-dlp.
    if (exitCode != 0 || exitStatus != QProcess::NormalExit || !QFileInfo(produced).isFile()) {
        releaseClipProcess();
        const QString line = lastErrorLine.trimmed();
        // Attempts 1 to 3 can lead to another one; the fourth fails for good. Any other error ends
        // the clip at the first attempt.
        if (isTransientFailure(line) && clipAttempt < kMaxAttempts) {
            qWarning().noquote() << QStringLiteral("[ClipController] transient clip failure (attempt %1): \"%2\" - retrying.")
                                        .arg(QString::number(clipAttempt), withoutLinkSecrets(line));
            // Starts at once, with no pause. The private folder is kept and emptied, as the
            // arguments name it.
            spawnClipProcess();
            return;
        }
        removeWorkFolder();
        emit clipFailed(line.isEmpty() ? tr("Clipping failed (exit %1).").arg(exitCode) : line);
        return;
    }

    // The file exists; what it holds is looked at before it counts as saved.
    if (startClipCheck(produced))
        return;
    releaseClipProcess();
    finishClip(produced);
}

bool ClipController::startClipCheck(const QString &made)
{
    const QString ffprobe = ffprobePath();
    if (ffprobe.isEmpty()) {
        qWarning().noquote() << "[ClipController] ffprobe was not found; the clip is saved unchecked.";
        return false;
    }
    // Takes the finished yt-dlp's place: busy stays true, and cancel stops the check.
    QProcess *finished = clipProcess;
    // The caller is still inside this process's finished signal, so it is cut off and deleted
    // later. The member goes straight to the new process without being null in between, hence no
    // busyChanged.
    finished->disconnect(this);
    finished->deleteLater();
    auto *process = new QProcess(this);
    clipProcess = process;
    // Set before the start, so that the end of ffprobe is not handled as the end of a download.
    clipChecking = true;
    process->setProgram(ffprobe);
    // Every frame is decoded: a file can hold packets of which not one frame is shown.
    process->setArguments({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                           QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration:stream=codec_type,codec_name,nb_read_frames"),
                           QStringLiteral("-of"), QStringLiteral("json"), made});
    clipsystem::startInOwnGroup(process);
    watchProcess(
        this, process, &clipProcess, [this](int code, int status) { handleClipFinished(code, status); },
        [this](int error) { handleClipCheckStartFailure(error); });
    process->start(QIODevice::ReadOnly);
    clipsystem::settleGroup(process);
    clipCheckTimedOut = false;
    QTimer::singleShot(kCheckTimeoutMs, Qt::CoarseTimer, process, [this, process] {
        if (process->state() == QProcess::NotRunning || process != clipProcess)
            return;
        // The kill looks like any crash to the finished handler; this flag lets it tell a slow
        // check from a file ffprobe could not read.
        clipCheckTimedOut = true;
        clipsystem::killGroup(process);
    });
    // Also true when ffprobe failed inside start(): its handler has then finished the clip
    // already, and the caller must not do so a second time.
    return true;
}

void ClipController::handleClipCheckFinished(int exitCode, int exitStatus)
{
    // Read while the member still points at the process.
    const QByteArray report = clipProcess->readAllStandardOutput();
    clipChecking = false;
    releaseClipProcess();
    // Asked before the exit code, because a check killed by cancel would otherwise be reported as
    // an unplayable clip.
    if (cancelRequested) {
        endCancelledClip();
        return;
    }
    const QString produced = producedPath();
    if (clipCheckTimedOut) {
        qWarning().noquote() << "[ClipController] ffprobe took too long over the clip; it is saved unchecked.";
        finishClip(produced);
        return;
    }
    // ffprobe ends with an error on a file it cannot read at all: nothing in it plays.
    const QString problem = (exitCode != 0 || exitStatus != QProcess::NormalExit)
        ? clipProblem(QByteArray(), clipExpectedSeconds)
        : clipProblem(report, clipExpectedSeconds);
    if (!problem.isEmpty()) {
        qWarning().noquote() << "[ClipController] the finished clip was refused:" << problem;
        removeWorkFolder();
        emit clipFailed(problem);
        return;
    }
    finishClip(produced);
}

void ClipController::handleClipCheckStartFailure(int error)
{
    if (error != QProcess::FailedToStart || !clipProcess)
        return;
    // Nothing can read the clip here: it is saved as yt-dlp made it.
    qWarning().noquote() << "[ClipController] ffprobe could not be started; the clip is saved unchecked.";
    // Reset here as well, or the end of the next yt-dlp would be taken for the end of a check.
    clipChecking = false;
    releaseClipProcess();
    if (cancelRequested) {
        endCancelledClip();
        return;
    }
    finishClip(producedPath());
}

QString ClipController::producedPath() const
{
    // Worked out from the members each time, so the path given to yt-dlp and the one looked for
    // afterwards agree as long as the folder, stem and number stay as clip() set them.
    return QDir(clipWorkFolder).filePath(clipFileName(clipStem, clipNumber, clipExtension));
}

void ClipController::endCancelledClip()
{
    cancelRequested = false;
    removeWorkFolder();
    emit clipFailed(tr("Clip cancelled."));
}

void ClipController::finishClip(const QString &made)
{
    const QString finalPath = moveIntoPlace(made);
    if (finalPath.isEmpty()) {
        // The clip stays where it was made rather than being lost with the folder.
        clipWorkFolder.clear();
        emit clipFailed(tr("Could not move the clip out of %1.").arg(QFileInfo(made).absolutePath()));
        return;
    }
    // The clip has left the folder by now; what goes with it is whatever else yt-dlp wrote there.
    removeWorkFolder();
    clipOutputPath = finalPath;
    emit clipProgress(100.0, QString());
    emit clipFinished(finalPath);
}

QString ClipController::clipProblem(const QByteArray &probeJson, double expectedSeconds)
{
    // Empty or broken JSON becomes an empty object without streams, so it ends in the "came out
    // empty" message. handleClipCheckFinished relies on that when ffprobe fails.
    const QJsonObject root = QJsonDocument::fromJson(probeJson).object();
    bool plays = false;
    for (const QJsonValue &entry : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = entry.toObject();
        const QString type = stream.value(QLatin1String("codec_type")).toString();
        const QString codec = stream.value(QLatin1String("codec_name")).toString();
        const double frames = numberIn(stream.value(QLatin1String("nb_read_frames")));
        // One video or audio stream with a known codec and at least one decoded frame is enough. A
        // missing frame count reads as 0.
        if ((type == QLatin1String("video") || type == QLatin1String("audio")) && !codec.isEmpty() && frames > 0)
            plays = true;
    }
    if (!plays)
        return tr("The clip came out empty (nothing in it plays), so it was not saved.");
    if (expectedSeconds < 0)
        return QString();
    const double actual = numberIn(root.value(QLatin1String("format")).toObject().value(QLatin1String("duration")));
    // For 30 s expected the tolerance is 1 + 3 = 4 s, so lengths from 26 s to 34 s pass. The fixed
    // second keeps very short clips from failing over small differences.
    if (std::abs(actual - expectedSeconds) > 1.0 + 0.1 * expectedSeconds) {
        return tr("The clip came out %1 s long instead of %2 s, so it was not saved.")
            .arg(secondsText(actual), secondsText(expectedSeconds));
    }
    return QString();
}

double ClipController::knownLengthOf(const QString &link) const
{
    if (knownDuration <= 0 || link.isEmpty())
        return 0;
    // Compared as plain text with both the link that was fetched and the page address yt-dlp
    // reported. Any other spelling of the link gives 0, and the length checks are skipped.
    return link == knownLink || link == knownPage ? knownDuration : 0;
}

void ClipController::handleClipStartFailure(int error)
{
    if (error != QProcess::FailedToStart || !clipProcess)
        return;
    // A program that cannot be started is not retried.
    releaseClipProcess();
    removeWorkFolder();
    emit clipFailed(tr("Failed to launch yt-dlp."));
}

QString ClipController::moveIntoPlace(const QString &made) const
{
    // A name taken since the clip began (another clip, the user) takes the next number.
    for (int number = clipNumber; number < clipNumber + 10000; ++number) {
        const QString target = QDir(clipFolder).filePath(clipFileName(clipStem, number, clipExtension));
        // The check for an existing file and the move are one step, so a file that appears at the
        // last moment is not overwritten. If "name.mp4" was taken meanwhile, the next round tries
        // "name (2).mp4".
        const int error = clipsystem::renameNoReplace(made, target);
        if (error == 0)
            return target;
        // Any other error would hit the next number as well, so the search stops.
        if (error != EEXIST) {
            qWarning().noquote() << "[ClipController] could not move the finished clip into place:"
                                 << qt_error_string(error);
            return QString();
        }
    }
    return QString();
}

void ClipController::emptyWorkFolder() const
{
    // An empty path would make QDir mean the current directory, whose contents would then be
    // deleted.
    if (clipWorkFolder.isEmpty())
        return;
    const QFileInfoList entries = QDir(clipWorkFolder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A link to a folder is removed as a link; what it points to stays untouched.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}

void ClipController::removeWorkFolder()
{
    // The same guard as in emptyWorkFolder, and it makes a second call harmless.
    if (clipWorkFolder.isEmpty())
        return;
    QDir(clipWorkFolder).removeRecursively();
    clipWorkFolder.clear();
}

void ClipController::cancel()
{
    if (!clipProcess)
        return;
    // Set before the kill. Nothing is reported here: the handler of the process's end finds the
    // flag and sends clipFailed, whether yt-dlp or the check was running.
    cancelRequested = true;
    // The whole group: yt-dlp and the ffmpeg it started, which would keep writing otherwise.
    clipsystem::killGroup(clipProcess);
}

// ---- Desktop actions ----

void ClipController::openInFolder(const QString &path)
{
    // A desktop action that is not set makes the call do nothing.
    if (path.isEmpty() || !desktop.revealFile)
        return;
    desktop.revealFile(QFileInfo(path).absoluteFilePath());
}

void ClipController::openFile(const QString &path)
{
    if (path.isEmpty() || !desktop.openFile)
        return;
    desktop.openFile(QFileInfo(path).absoluteFilePath());
}

QString ClipController::browseForFolder(const QString &current) const
{
    QString start = current;
    // A usable folder is opened as it is. Otherwise the default clip folder is created first, so
    // that the picker has an existing place to start from.
    if (start.isEmpty() || !QFileInfo(start).isDir()) {
        start = clipSaveDir();
        QDir().mkpath(start);
    }
    const QString chosen = desktop.chooseFolder ? desktop.chooseFolder(tr("Choose a folder for clips"), start) : QString();
    // Without a picker, or after a cancel, the caller gets back exactly what it passed in, even if
    // that is empty or no longer exists.
    return chosen.isEmpty() ? current : chosen;
}
