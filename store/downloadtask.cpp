/*
 * Implements a download's model object: its segments, its display texts and the cleaning of file
 * names. Each segment tracks a retry count that falls back to zero after enough fresh data. The
 * status and the human-readable sizes, speeds and times are worked out on every call and change
 * nothing in the task. Name cleaning drops the directory part, filters characters once, then
 * repeats a trim, reserved-name and length pass until the name stays the same, so cleaning an
 * already cleaned name gives it back.
 */
#include "downloadtask.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Compared with a strict greater-than, so 2097152 bytes (2 MiB) is the first amount that resets
// the count.
constexpr qint64 kRetryResetBytes = 2097151;
constexpr int kMaxNameChars = 200;
// The character limit counts UTF-16 units, and this one counts encoded bytes. Text of three-byte
// characters reaches this one first: 66 of them take 198 bytes, and a 67th would not fit.
constexpr int kMaxNameUtf8Bytes = 200;
constexpr int kMaxExtensionChars = 12;

const QString kDash = QStringLiteral("\u2014");

// Control characters and those Windows refuses in file names. Both path separators are included,
// so a cleaned name stays a single path component.
bool isForbiddenNameChar(QChar c)
{
    if (c.unicode() < 0x20)
        return true;
    switch (c.unicode()) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return false;
    }
}

bool isReservedDeviceName(const QString &base)
{
    static const QStringList names = [] {
        QStringList list{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        for (int i = 1; i <= 9; ++i) {
            list << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
        }
        return list;
    }();
    return names.contains(base.toUpper());
}

// The longest prefix of `text` (whole code points) that fits both limits.
QString cutToFit(const QString &text, qsizetype maxChars, qsizetype maxUtf8Bytes)
{
    qsizetype chars = 0;
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is measured and taken as one code point, so a cut never splits it. A
        // lone surrogate counts as one unit and three bytes.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const char32_t cp = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        const qsizetype cpBytes = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (chars + units > maxChars || bytes + cpBytes > maxUtf8Bytes)
            break;
        chars += units;
        bytes += cpBytes;
        i += units;
    }
    return text.left(i);
}

// Drops trailing dots and every kind of space (U+00A0 and U+3000 included) in one loop, and
// leading spaces: a trim that only knew some of them could uncover a dot that the next clean
// would take, so a stored name would not clean to itself.
QString trimDotsAndSpaces(const QString &name)
{
    qsizetype end = name.size();
    while (end > 0 && (name.at(end - 1) == QLatin1Char('.') || name.at(end - 1).isSpace()))
        --end;
    qsizetype begin = 0;
    while (begin < end && name.at(begin).isSpace())
        ++begin;
    return name.mid(begin, end - begin);
}

// Steps 3 to 9 of the cleaning; run until the name no longer changes, because the length cap
// can leave trailing dots or spaces, or a reserved name, behind.
QString cleanOnce(QString name)
{
    name = trimDotsAndSpaces(name);

    const qsizetype firstDot = name.indexOf(QLatin1Char('.'));
    // Windows reserves device names whatever extension follows, so only the part before the first
    // dot is tested: "con.tar.gz" becomes "_con.tar.gz". The next round sees "_con", which is not
    // reserved, and adds nothing more.
    const QString base = firstDot >= 1 ? name.left(firstDot) : name;
    if (isReservedDeviceName(base))
        name.prepend(QLatin1Char('_'));

    if (name.size() > kMaxNameChars || name.toUtf8().size() > kMaxNameUtf8Bytes) {
        const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
        // The length includes the dot, so ".mp4" counts 4. A name with no dot, or with only a
        // leading one, gets -1 and is cut as a whole.
        const qsizetype extLength = lastDot >= 1 ? name.size() - lastDot : -1;
        if (extLength > 0 && extLength <= kMaxExtensionChars) {
            const QString ext = name.mid(lastDot);
            const qsizetype extBytes = ext.toUtf8().size();
            // The extension survives whole and its size comes off both budgets: with ".mp4" the
            // stem may keep 196 units and 196 bytes.
            name = cutToFit(name.left(lastDot), kMaxNameChars - extLength, kMaxNameUtf8Bytes - extBytes) + ext;
        } else {
            name = cutToFit(name, kMaxNameChars, kMaxNameUtf8Bytes);
        }
    }

    if (name.isEmpty())
        name = QStringLiteral("download.bin");
    // True only when the sole dot comes first, so ".mp4" becomes "video.mp4" while ".tar.gz" stays
    // as it is.
    if (name.lastIndexOf(QLatin1Char('.')) == 0)
        name.prepend(QStringLiteral("video"));
    return name;
}

} // namespace

void Segment::noteRetryScheduled()
{
    ++retryCount;
    // Progress is measured from the latest retry, so failures with little data between them keep
    // adding up.
    retryCheckpoint = downloaded;
}

void Segment::noteProgress()
{
    // With a checkpoint of 5000000, the count resets once downloaded reaches 7097152. Without a
    // pending retry nothing changes.
    if (retryCount > 0 && downloaded - retryCheckpoint > kRetryResetBytes) {
        retryCount = 0;
        retryCheckpoint = downloaded;
    }
}

DownloadTask::DownloadTask(QObject *parent)
    : QObject(parent)
    , createdAt(QDateTime::currentDateTime())
{
}

DownloadTask::~DownloadTask()
{
    clearSegments();
}

// The task owns its segments. Pointers to them held elsewhere dangle after this call; emptying the
// list lets the destructor call it again without a double delete.
void DownloadTask::clearSegments()
{
    qDeleteAll(segments);
    segments.clear();
}

QString DownloadTask::fullPath() const
{
    if (savePath.isEmpty())
        return filename;
    return QDir(savePath).filePath(filename);
}

QString DownloadTask::statusString() const
{
    if (isTorrent) {
        switch (status) {
        case Queued: case Preparing: case Reconnecting: case Resuming: case Merging:
            return QStringLiteral("READY");
        case Downloading:
            return QStringLiteral("DOWNLOADING");
        case Paused: case Failed: case Cancelled:
            // Paused, failed and cancelled torrents read the same; only whether any bytes have
            // arrived tells them apart.
            return downloadedBytes == 0 ? QStringLiteral("IMPORTED") : QStringLiteral("PAUSED");
        case Completed: {
            // The seeding setting comes from the parent object, if it implements SeedingPolicy.
            // With no parent, or another kind of parent, the cast gives null and the text is
            // "COMPLETED".
            const auto *policy = dynamic_cast<const SeedingPolicy *>(parent());
            return policy && !policy->disableSeeding() ? QStringLiteral("SEEDING") : QStringLiteral("COMPLETED");
        }
        default:
            return QStringLiteral("PAUSED");
        }
    }
    switch (status) {
    case Queued: return QStringLiteral("Queued");
    case Preparing: return QStringLiteral("Preparing");
    case Downloading:
        if (isVideoDownload) {
            // The audio phase takes precedence over errorMessage, which otherwise serves as the
            // progress text while a video is downloading.
            if (audioPhase)
                return QStringLiteral("Downloading Audio...");
            if (!errorMessage.isEmpty())
                return errorMessage;
        }
        return QStringLiteral("Downloading");
    case Paused: return QStringLiteral("Paused");
    case Reconnecting: return QStringLiteral("Reconnecting");
    case Resuming: return QStringLiteral("Resuming");
    case Merging: return QStringLiteral("Merging");
    case Completed: return QStringLiteral("Completed");
    case Failed: return QStringLiteral("Failed");
    case Cancelled: return QStringLiteral("Cancelled");
    default: return QStringLiteral("Unknown");
    }
}

// Units step by 1024, so 1536 gives "1.5 KB". A negative size gives a dash, while zero gives "0
// B".
QString DownloadTask::humanSize(qint64 bytes)
{
    if (bytes < 0)
        return kDash;
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / 1073741824.0, 0, 'f', 2);
}

QString DownloadTask::humanSpeed(double bytesPerSecond)
{
    // Written as a negation so that NaN also gives the dash, along with zero and negative speeds.
    if (!(bytesPerSecond > 0))
        return kDash;
    if (bytesPerSecond < 1024)
        return QStringLiteral("%1 B/s").arg(bytesPerSecond, 0, 'f', 0);
    if (bytesPerSecond < 1048576)
        return QStringLiteral("%1 KB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1048576.0, 0, 'f', 2);
}

QString DownloadTask::humanEta(qint64 seconds)
{
    if (seconds < 0)
        return kDash;
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60);
    // Seconds are dropped from an hour upwards: 3725 gives "1h 2m". Hours are not split into days,
    // so 90000 gives "25h 0m".
    return QStringLiteral("%1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

namespace {

// Shows nothing in a name, or breaks its line.
bool isInvisibleInName(QChar c)
{
    // The zero-width joiner and non-joiner are not listed and so stay in names, since some scripts
    // and emoji depend on them.
    switch (c.unicode()) {
    case 0x200B: case 0x2060: case 0xFEFF: case 0x00AD: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool isNoBreakSpace(QChar c)
{
    return c.unicode() == 0x00A0 || c.unicode() == 0x202F || c.unicode() == 0x2007;
}

// `text` without the characters `dropped` names, and with those `spaced` names as spaces.
template <typename Dropped, typename Spaced>
QString withCharactersReplaced(const QString &text, Dropped dropped, Spaced spaced)
{
    // Text with nothing to change is returned as it is, without building a new string.
    if (std::none_of(text.cbegin(), text.cend(), [&](QChar c) { return dropped(c) || spaced(c); }))
        return text;
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (spaced(c))
            kept.append(QLatin1Char(' '));
        else if (!dropped(c))
            kept.append(c);
    }
    return kept;
}

// sanitizeFilename, and with `keepInvisibles` storedFilename.
QString cleanedName(const QString &name, bool keepInvisibles)
{
    // Either separator ends the directory part, whichever comes last. A name ending in one leaves
    // an empty string, which cleanOnce turns into "download.bin".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = cut >= 0 ? name.mid(cut + 1) : name;
    QString cleaned = keepInvisibles ? DownloadTask::withoutBidiControls(last) : DownloadTask::plainNameText(last);
    // One pass before the rounds is enough, because the text cleanOnce adds holds no forbidden
    // character. Running before the trim, it turns a leading tab into an underscore instead of
    // letting it be trimmed away.
    for (QChar &c : cleaned) {
        if (isForbiddenNameChar(c))
            c = QLatin1Char('_');
    }
    // Every round but the last shortens the name or adds a prefix that the next round keeps,
    // so a few rounds reach the name that cleans to itself; the bound is only a safety net.
    for (int round = 0; round < 64; ++round) {
        const QString next = cleanOnce(cleaned);
        if (next == cleaned)
            break;
        cleaned = next;
    }
    return cleaned;
}

} // namespace

QString DownloadTask::sanitizeFilename(const QString &name)
{
    return cleanedName(name, false);
}

// Differs from sanitizeFilename in keeping zero-width characters and no-break spaces inside the
// name; bidi controls are removed by both.
QString DownloadTask::storedFilename(const QString &name)
{
    return cleanedName(name, true);
}

QString DownloadTask::plainNameText(const QString &text)
{
    return withCharactersReplaced(
        text, [](QChar c) { return isBidiControl(c) || isInvisibleInName(c); }, isNoBreakSpace);
}

// These characters can reorder the text around them on screen, so an extension could appear
// somewhere other than at the end. All lie below U+10000, so testing one QChar at a time is
// enough.
bool DownloadTask::isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString DownloadTask::withoutBidiControls(const QString &text)
{
    return withCharactersReplaced(text, isBidiControl, [](QChar) { return false; });
}
