// The names a torrent's files get on disk, for any thread: the task's name applied to the
// torrent's paths, characters that reorder text on screen taken out, and no two files on one
// path.

#include "torrentsession.h"

#include "downloadtask.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace torrentdetail {

QString singleFileName(const QString &oldName, const QString &newName)
{
    const qsizetype dot = oldName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? oldName.mid(dot) : QString();
    if (extension.isEmpty() || newName.endsWith(extension, Qt::CaseInsensitive))
        return newName;
    return newName + extension;
}

namespace {

// `path` with every bidirectional control replaced by `replacement` (removed when it is empty)
// in each of its components; a component that held nothing else becomes "_".
QString pathWithoutBidiControls(const QString &path, const QString &replacement)
{
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts) {
        QString cleaned;
        for (const QChar c : std::as_const(part)) {
            if (DownloadTask::isBidiControl(c))
                cleaned += replacement;
            else
                cleaned += c;
        }
        part = cleaned.isEmpty() && !part.isEmpty() ? QStringLiteral("_") : cleaned;
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace

namespace {

// `path` with " (n)" before the suffix of its last component, as a folder's names are made unique.
QString numberedPath(const QString &path, int n)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QFileInfo name(path.mid(slash + 1));
    const QString suffix = name.suffix().isEmpty() ? QString() : QLatin1Char('.') + name.suffix();
    return QStringLiteral("%1%2 (%3)%4").arg(folder, name.completeBaseName(), QString::number(n), suffix);
}

} // namespace

namespace {

// Whether a UTF-8 path holds a bidirectional control (see DownloadTask::isBidiControl): U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
bool holdsBidiControl(const std::string &path)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(path.data());
    const std::size_t size = path.size();
    for (std::size_t k = 0; k + 1 < size; ++k) {
        if (bytes[k] == 0xD8 && bytes[k + 1] == 0x9C)
            return true;
        if (bytes[k] != 0xE2 || k + 2 >= size)
            continue;
        const unsigned char second = bytes[k + 1];
        const unsigned char third = bytes[k + 2];
        if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return true;
        if (second == 0x81 && third >= 0xA6 && third <= 0xA9)
            return true;
    }
    return false;
}

} // namespace

bool keepsItsPaths(const lt::torrent_info &ti, const QString &fileName)
{
    if (!fileName.isEmpty() && fileName != QString::fromStdString(ti.name()))
        return false;
    const lt::file_storage &fs = ti.files();
    for (const lt::file_index_t i : fs.file_range()) {
        if (!fs.pad_file_at(i) && holdsBidiControl(fs.file_path(i)))
            return false;
    }
    return true;
}

std::vector<RenamedFile> renamedFiles(const lt::torrent_info &ti, const QString &fileName)
{
    std::vector<RenamedFile> result;
    const lt::file_storage &fs = ti.files();
    const QString oldName = QString::fromStdString(ti.name());
    int realFiles = 0;
    for (const lt::file_index_t i : fs.file_range())
        realFiles += fs.pad_file_at(i) ? 0 : 1;
    const QString prefix = oldName + QLatin1Char('/');
    // Each file's path under the task's name, and whether taking the characters that reorder
    // text on screen out of it (they never reach a name on disk) changed it below the top
    // folder (which all the files share).
    std::vector<bool> cleaned;
    const auto belowTop = [realFiles](const QString &path) {
        return realFiles > 1 ? path.mid(path.indexOf(QLatin1Char('/')) + 1) : path;
    };
    for (const lt::file_index_t i : fs.file_range()) {
        if (fs.pad_file_at(i))
            continue;
        RenamedFile entry;
        entry.index = static_cast<int>(i);
        entry.size = fs.file_size(i);
        const QString path = QString::fromStdString(fs.file_path(i));
        if (fileName.isEmpty() || fileName == oldName)
            entry.path = path;
        else if (realFiles <= 1)
            entry.path = singleFileName(DownloadTask::withoutBidiControls(oldName), fileName);
        else if (path.startsWith(prefix))
            entry.path = fileName + QLatin1Char('/') + path.mid(prefix.size());
        else
            entry.path = path;
        const QString clean = pathWithoutBidiControls(entry.path, QString());
        cleaned.push_back(belowTop(clean) != belowTop(entry.path));
        entry.path = clean;
        result.push_back(entry);
    }
    // No two files may end as one (compared as the disk does, case and all): the files whose
    // names were left as they are keep them, in the torrent's order; a file whose cleaned name
    // is already taken gets " (n)" before its suffix.
    QSet<QString> taken;
    std::vector<bool> placed(result.size(), false);
    for (std::size_t k = 0; k < result.size(); ++k) {
        if (!cleaned[k] && !taken.contains(result[k].path)) {
            taken.insert(result[k].path);
            placed[k] = true;
        }
    }
    for (std::size_t k = 0; k < result.size(); ++k) {
        if (placed[k])
            continue;
        const QString wanted = result[k].path;
        QString candidate = wanted;
        for (int n = 1; taken.contains(candidate); ++n)
            candidate = numberedPath(wanted, n);
        result[k].path = candidate;
        taken.insert(candidate);
    }
    return result;
}

bool placeholderTaskName(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("Magnet Torrent") || name == QLatin1String("Retrieving metadata...");
}

} // namespace torrentdetail
