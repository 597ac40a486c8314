#pragma once
// The media extractor program as the rest of the program sees it: where it is found, the
// folder it is given, the tests every link passes before the extractor sees it, the checks
// applied to the streams it offers, and the one JSON object it answers with.
//
// The extractor is started with a page link (metadata and formats, or a playlist),
// "--subs LINK LANGS OUT_BASE" (subtitle files next to OUT_BASE) or "--update", and prints one
// JSON object on standard output. ExtractorRunner (extractorrunner.h) runs it.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

// The located extractor program.
struct ExtractorCommand
{
    // Absolute path of the program to start. Never empty after locateExtractor(), but it may
    // name a file that does not exist: see isMissing().
    QString program;
    // Put before every job's own arguments: the script path when runsScript, else empty.
    QStringList arguments;
    // `program` is the python3 interpreter placed with the application and the first
    // argument the extractor script.
    bool runsScript = false;

    // No program, or one that does not exist: every job then answers "extractor not found.".
    bool isMissing() const;
};

// The extractor next to this program: locateExtractorIn(application folder, application
// data location).
ExtractorCommand locateExtractor();
// The candidate search with A = `applicationFolder` and D = `dataFolder`:
// 1. interpreter: A/../Resources/python/bin/python3, A/python/bin/python3,
//    A/tools/python/bin/python3 (first existing);
// 2. script: A/../Resources/tools/extractor.py, A/tools/extractor.py, A/extractor.py,
//    D/tools/extractor.py (first existing);
// 3. both found: the interpreter running the script;
// 4. otherwise the standalone program: A/../Resources/extractor/extractor,
//    A/tools/extractor/extractor, A/extractor/extractor (first existing); else A/tools/extractor
//    when it exists; else A/extractor when it exists; else D/tools/extractor, existing or not.
ExtractorCommand locateExtractorIn(const QString &applicationFolder, const QString &dataFolder);

// The folder handed to every job as "EXTRACTOR_DATA_DIR": the application data location,
// created on every call.
QString extractorDataDir();

// ---- Link tests ----------------------------------------------------------------------------

// The test every link passes before the extractor sees it, on the link with surrounding white
// space removed: 1 to 8192 characters, no leading "-", "http://" or "https://" (any case), no
// character below U+0020, and a supported video host.
bool isValidVideoUrl(const QString &url);
// The link parses in strict mode and its host (lower case) is one of the supported video
// platforms' hosts (videoplatformhosts.h) or a subdomain of one.
bool isSupportedVideoHost(const QString &url);
// A single video's page: a short link with a path longer than "/", or a "/watch…" or
// "/shorts…" page of the YouTube domain (or a subdomain). Needs a supported host.
bool isYoutubeWatchPage(const QString &url);

// ---- Checks on what a reply offers ------------------------------------------------------------

// A stream address the engine may fetch: a strictly valid http or https URL with a host,
// without surrounding white space. A "file:", "ftp:" or relative address is not.
bool isStreamUrl(const QString &text);
// The container suffix of a format, lower-cased, when it is 1 to 10 letters and digits; empty
// otherwise (a suffix such as "x/../../c" or "mp4 " is never used).
QString safeExtension(const QString &ext);
// The formats of a reply that may be chosen, in their order: objects whose "quality" is not
// one of `failedQualities` (exact match) and whose "video_url", and "audio_url" when it is not
// empty, pass isStreamUrl. Each dropped format is logged.
QList<QJsonObject> usableFormats(const QJsonArray &formats, const QStringList &failedQualities = {});

// ---- Automatic update ------------------------------------------------------------------------

// Seven days in milliseconds: the automatic update's interval.
inline constexpr qint64 ExtractorAutoUpdateIntervalMs = 604800000;
// The settings key holding the time of the last automatic update (ms since the epoch).
QString extractorLastUpdateKey();
// An automatic update is due: never run (`lastMs` 0 or less), or at least seven days ago.
// A stored time in the future is not due.
bool isExtractorUpdateDue(qint64 nowMs, qint64 lastMs);

// ---- The reply --------------------------------------------------------------------------------

// The single JSON object the extractor answers with (keys in snake_case):
// "success", "error" (every job), "message" (update), "files" (subtitles), "url",
// "is_playlist", "id", "title", "entries" (URL extraction), "formats", "duration" (stream
// resolution); any further key is kept and passed on.
struct ExtractorReply
{
    QJsonObject object;

    // "success" is the JSON value true; missing or of another type counts as false.
    bool success() const;
    // "error" when it is a JSON string, else empty.
    QString error() const;
    // "message" when it is a JSON string, else empty.
    QString message() const;
    // The elements of "files" as texts in their order; a non-string element gives "".
    QStringList files() const;
    // "formats" when it is an array, else an empty array.
    QJsonArray formats() const;
    // "duration" when it is a number.
    std::optional<double> duration() const;
    QVariantMap toVariantMap() const;
};

// The reply in `output` (surrounding white space allowed); nothing when it is not exactly
// one JSON object.
std::optional<ExtractorReply> parseExtractorReply(const QByteArray &output);
