/*
 * Finds the extractor program, decides which links may be given to it and turns its output into a
 * typed reply. A page link is trimmed, bounded and checked for scheme before its host is parsed
 * strictly and compared with the platform list; stream links in a reply get their own test, which
 * allows any host. Apart from the data folder being created and dropped formats being logged, the
 * functions only read their input and the file system, so they can be called in any order.
 */
#include "extractor.h"

#include "videoplatformhosts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace {

constexpr int kMaxVideoUrlLength = 8192;

QString firstExisting(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

// The ".." is resolved in the text of the path: "/opt/app/bin" with
// "../Resources/tools/extractor.py" gives "/opt/app/Resources/tools/extractor.py".
QString joined(const QString &folder, const char *relative)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(relative));
}

// The lower-cased host of a strictly valid link; empty when it is not one.
QString strictHost(const QString &url, QUrl *parsed = nullptr)
{
    // Strict mode refuses malformed input, where the tolerant default would try to repair it and
    // so judge a different text from the one passed on.
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid())
        return QString();
    if (parsed)
        *parsed = u;
    return u.host().toLower();
}

// A link as it may appear in the log: no query, fragment or user information.
QString loggable(const QString &url)
{
    return QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

} // namespace

bool ExtractorCommand::isMissing() const
{
    return program.isEmpty() || !QFile::exists(program);
}

ExtractorCommand locateExtractor()
{
    return locateExtractorIn(QCoreApplication::applicationDirPath(),
                             QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

ExtractorCommand locateExtractorIn(const QString &a, const QString &d)
{
    ExtractorCommand command;
    const QString interpreter = firstExisting({joined(a, "../Resources/python/bin/python3"),
                                               joined(a, "python/bin/python3"), joined(a, "tools/python/bin/python3")});
    // Only the script is also looked for in the data folder; the interpreter must lie with the
    // application.
    const QString script = firstExisting({joined(a, "../Resources/tools/extractor.py"), joined(a, "tools/extractor.py"),
                                          joined(a, "extractor.py"), joined(d, "tools/extractor.py")});
    // One without the other is of no use, so a lone interpreter or a lone script falls through to
    // the standalone program.
    if (!interpreter.isEmpty() && !script.isEmpty()) {
        command.program = interpreter;
        command.arguments = QStringList{script};
        command.runsScript = true;
        return command;
    }

    command.program = firstExisting({joined(a, "../Resources/extractor/extractor"), joined(a, "tools/extractor/extractor"),
                                     joined(a, "extractor/extractor")});
    if (command.program.isEmpty())
        command.program = firstExisting({joined(a, "tools/extractor"), joined(a, "extractor")});
    // The last candidate is taken without a test for existence, so that a caller has a path to
    // name in its message; isMissing() tells whether the file is there.
    if (command.program.isEmpty())
        command.program = joined(d, "tools/extractor");
    return command;
}

QString extractorDataDir()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The location is empty when the system offers none; no folder is made then, and callers must
    // expect an empty text.
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

bool isValidVideoUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxVideoUrlLength)
        return false;
    // The link becomes a command-line argument, where a leading dash would read as an option.
    if (trimmed.startsWith(QLatin1Char('-')))
        return false;
    if (!trimmed.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        && !trimmed.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    for (const QChar c : trimmed) {
        if (c.unicode() < 0x20)
            return false;
    }
    return isSupportedVideoHost(trimmed);
}

bool isSupportedVideoHost(const QString &url)
{
    const QString host = strictHost(url);
    return !host.isEmpty() && videohosts::isPlatformHost(host);
}

bool isYoutubeWatchPage(const QString &url)
{
    if (!isSupportedVideoHost(url))
        return false;
    // The host was accepted above; this second parse is for the path. Passing false for playlists
    // means a "/playlist" page does not count as a watch page.
    QUrl parsed;
    const QString host = strictHost(url, &parsed);
    return videohosts::isYoutubeVideoPage(host, parsed.path(), false);
}

bool isStreamUrl(const QString &text)
{
    // Surrounding white space is refused instead of removed, because callers go on to use the text
    // they passed in, not a corrected copy.
    if (text.isEmpty() || text != text.trimmed())
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString safeExtension(const QString &ext)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]{1,10}$"));
    // Lower-casing comes before the match, so "MP4" is accepted and returned as "mp4", while
    // "tar.gz" gives an empty text because of its dot.
    const QString lower = ext.toLower();
    return pattern.match(lower).hasMatch() ? lower : QString();
}

QList<QJsonObject> usableFormats(const QJsonArray &formats, const QStringList &failedQualities)
{
    QList<QJsonObject> usable;
    for (const QJsonValue &value : formats) {
        if (!value.isObject())
            continue;
        const QJsonObject format = value.toObject();
        const QString quality = format.value(QLatin1String("quality")).toString();
        // A format without a "quality" text counts as "", so it is filtered here only if the
        // failed list holds an empty text.
        if (failedQualities.contains(quality)) {
            qDebug().noquote() << "[AppController Log] Filtering out failed format quality:" << quality;
            continue;
        }
        const QString videoUrl = format.value(QLatin1String("video_url")).toString();
        const QString audioUrl = format.value(QLatin1String("audio_url")).toString();
        // The audio link is optional and may be empty, but an empty video link fails isStreamUrl()
        // and drops the format.
        if (!isStreamUrl(videoUrl) || (!audioUrl.isEmpty() && !isStreamUrl(audioUrl))) {
            // When the video link passes, the audio link must be the one that failed, so that is
            // the one logged.
            qWarning().noquote() << "[Extractor] Dropped format" << quality << "whose stream is not an http(s) link:"
                                 << loggable(isStreamUrl(videoUrl) ? audioUrl : videoUrl);
            continue;
        }
        usable.append(format);
    }
    return usable;
}

QString extractorLastUpdateKey()
{
    return QStringLiteral("tools/lastYtDlpUpdateCheck");
}

bool isExtractorUpdateDue(qint64 nowMs, qint64 lastMs)
{
    // With lastMs 1000 the update is due from nowMs 604801000 on. A stored time in the future
    // gives a negative difference, which is below the interval.
    return lastMs <= 0 || nowMs - lastMs >= ExtractorAutoUpdateIntervalMs;
}

bool ExtractorReply::success() const
{
    return object.value(QLatin1String("success")).toBool(false);
}

QString ExtractorReply::error() const
{
    return object.value(QLatin1String("error")).toString();
}

QString ExtractorReply::message() const
{
    return object.value(QLatin1String("message")).toString();
}

QStringList ExtractorReply::files() const
{
    QStringList list;
    const QJsonArray array = object.value(QLatin1String("files")).toArray();
    for (const QJsonValue &value : array)
        list.append(value.toString());
    return list;
}

QJsonArray ExtractorReply::formats() const
{
    return object.value(QLatin1String("formats")).toArray();
}

std::optional<double> ExtractorReply::duration() const
{
    const QJsonValue value = object.value(QLatin1String("duration"));
    // The type is tested first so that a missing duration stays distinct from a duration of 0.
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

QVariantMap ExtractorReply::toVariantMap() const
{
    return object.toVariantMap();
}

std::optional<ExtractorReply> parseExtractorReply(const QByteArray &output)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    // The parser reports text after the object as an error, so a stray line printed before or
    // after the JSON makes the whole output unusable. A top-level array is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return ExtractorReply{document.object()};
}
