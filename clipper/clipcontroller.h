#pragma once
// ClipController: downloads only a chosen time range of an online video. yt-dlp does the
// work (it runs ffmpeg for the cut); this class finds the tools, builds the command lines,
// runs one information fetch and one clip at a time, retries transient failures and reports
// through its signals. The QML Clip page is its only user; it touches nothing else of the
// program but the setting "paths/defaultSaveDir".
//
// A clip is made in a private folder ".tovaro-clip-<random>" (mode 0700) inside the output
// folder and renamed into place on success, never over an existing file; cancelling, a final
// failure and shutdown remove that folder and nothing else. yt-dlp runs in a process group
// of its own, and stopping it kills the whole group (its ffmpeg included).
//
// A clip is what it says or it is not saved: a range that ends before it starts, or starts
// at or past the end of the video as the information fetch of its link found it, is refused
// before anything runs; a finished file is read with ffprobe (beside ffmpeg, else on PATH)
// and fails when no stream in it plays, or when its length is off the range asked for by
// more than 1 s plus 10 % (checked for ranges inside the video's known length).

#include "clipdesktop.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QProcess;

class ClipController : public QObject
{
    Q_OBJECT
    // True exactly while a clip process exists; the information fetch does not count.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit ClipController(QObject *parent = nullptr);
    ~ClipController() override;

    bool busy() const { return clipProcess != nullptr; }

    // The default clip folder: "Clips" inside "paths/defaultSaveDir" (named, not made: a clip
    // and the folder picker make it).
    Q_INVOKABLE QString clipSaveDir() const;
    // Answers later with one infoReady(ClipInfo) or infoFailed(message). A fetch still
    // running is superseded: it is killed and never reports.
    Q_INVOKABLE void fetchInfo(const QString &url);
    // maxHeight 0: an MP3; above 0: an MP4 of at most that picture height; below 0: 1080.
    // An empty title names the file after the link; an empty outDir means clipSaveDir().
    // Answers with clipProgress and finally one clipFinished(path) or clipFailed(message).
    Q_INVOKABLE void clip(const QString &url, const QString &start, const QString &end, int maxHeight,
                          const QString &title, const QString &outDir);
    // Stops the running clip; reported as clipFailed("Clip cancelled."). Nothing without one.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openInFolder(const QString &path);
    Q_INVOKABLE void openFile(const QString &path);
    // A folder picked by the user, or `current` unchanged when the picker was cancelled.
    Q_INVOKABLE QString browseForFolder(const QString &current) const;

    // ---- Tool layer ----
    // Tool paths, looked up afresh on every call; empty when not found.
    QString ytDlpPath() const;
    QString ffmpegPath() const;
    QString denoPath() const;
    // The YouTube player-client arguments of a clip command line (two or four texts).
    QStringList youtubeArgs() const;
    // Sets the found yt-dlp as the program of `process`, `args` as its arguments, and makes it
    // start in a process group of its own. Does not start it.
    void configureYtProcess(QProcess *process, const QStringList &args) const;
    // Whether "--impersonate chrome" works with the found yt-dlp: it lists the option and
    // its interpreter imports curl_cffi. Probed once per program file (may block up to 10 s).
    bool impersonateAvailable() const;
    static bool isValidTimecode(const QString &text);
    static QString sanitizeBaseName(const QString &text);
    // Seconds of a valid time code ("1:02:03.5" is 3723.5).
    static double timecodeSeconds(const QString &text);
    // ffprobe beside the found ffmpeg, else on PATH; empty when neither exists.
    QString ffprobePath() const;
    // Why a finished clip is not the clip asked for, from ffprobe's JSON of it (format duration,
    // streams with their type, codec and decoded frames): no stream that plays, or a length
    // off `expectedSeconds` by more than 1 s plus 10 % (not checked when negative). Empty
    // when it is fine.
    static QString clipProblem(const QByteArray &probeJson, double expectedSeconds);
    // The command that asks the interpreter named by a program's first line (`firstLine`,
    // "#!/path/python3" or "#!/usr/bin/env NAME") whether curl_cffi imports; empty when the
    // line names no interpreter by an absolute path.
    static QStringList curlCffiProbeCommand(const QByteArray &firstLine);

    // ---- Injection points (the defaults are the application's) ----
    // The executable's folder; empty: QCoreApplication::applicationDirPath().
    void setExecutableFolder(const QString &folder) { executableFolderOverride = folder; }
    // The application data folder; empty: QStandardPaths::AppDataLocation.
    void setDataFolder(const QString &folder) { dataFolderOverride = folder; }
    // How long an information fetch may run before it is killed (60 s).
    void setInfoTimeoutMs(int milliseconds) { infoTimeoutMs = milliseconds; }
    // The desktop actions; ClipDesktop::systemDefault() until set.
    void setDesktop(const ClipDesktop &actions) { desktop = actions; }

signals:
    void busyChanged();
    void infoReady(const QVariantMap &info);
    void infoFailed(const QString &message);
    // percent 0..100 as yt-dlp printed it, with its line; (100, "") just before clipFinished.
    void clipProgress(double percent, const QString &line);
    void clipFinished(const QString &filePath);
    void clipFailed(const QString &message);
    // Every non-empty output line of a clip attempt, standard output and error alike.
    void logLine(const QString &line);

private:
    QString executableFolder() const;
    QString dataFolder() const;

    void handleInfoFinished(int exitCode, int exitStatus);
    void handleInfoStartFailure(int error);
    void spawnClipProcess();
    void handleClipOutput();
    void handleClipErrorOutput();
    void handleClipFinished(int exitCode, int exitStatus);
    void handleClipStartFailure(int error);
    // Reads the finished file with ffprobe in place of the clip process (busy stays true).
    // False when there is no ffprobe to read it with.
    bool startClipCheck(const QString &made);
    void handleClipCheckFinished(int exitCode, int exitStatus);
    void handleClipCheckStartFailure(int error);
    // Moves the checked clip into place and reports it.
    void finishClip(const QString &made);
    // The file yt-dlp makes in the private folder.
    QString producedPath() const;
    // Reports a cancelled clip once its process has ended; its private folder goes.
    void endCancelledClip();
    double knownLengthOf(const QString &link) const;
    // Ends the clip's process handling: clears the member, schedules the release, notifies.
    void releaseClipProcess();
    // The private folder of the current clip: emptied before a retry, removed at the end.
    void emptyWorkFolder() const;
    void removeWorkFolder();
    // Moves the finished file out of the private folder under the first free clash number
    // from the chosen one up; the final path, or empty when the move failed.
    QString moveIntoPlace(const QString &made) const;

    QStringList clipArgs;           // the arguments of every attempt of the current clip
    int clipAttempt = 0;            // the running attempt (1 for the first run)
    QProcess *infoProcess = nullptr;
    QProcess *clipProcess = nullptr;
    QString clipOutputPath;         // the clip's file in its output folder
    QString lastErrorLine;          // last non-empty standard-error line of the attempt
    bool cancelRequested = false;

    // The parts of the clip's name, for a clash number chosen when it is moved into place.
    QString clipFolder;
    QString clipStem;               // "<base> [clip <start>-<end>]"
    QString clipExtension;
    int clipNumber = 1;             // 1: no number; n > 1: " (n)"
    QString clipWorkFolder;         // the private folder yt-dlp writes into; empty when none
    double clipExpectedSeconds = -1; // the length to check the finished clip against, or -1
    bool clipChecking = false;       // clipProcess is the check of the finished file
    bool clipCheckTimedOut = false;  // the check was stopped for taking too long

    // The last information fetch: the link it runs for, and what the last successful one
    // found (its link, the page address it reported and the video's length in seconds).
    QString infoLink;
    QString knownLink;
    QString knownPage;
    double knownDuration = 0;

    QString executableFolderOverride;
    QString dataFolderOverride;
    int infoTimeoutMs = 60000;
    ClipDesktop desktop;
};
