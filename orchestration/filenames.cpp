#include "filenames.h"

#include "downloadtask.h"
#include "urlprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace orchestration {

namespace {

// A query item's value as it was encoded, decoded once.
QString queryValue(const QUrlQuery &query, const QString &key)
{
    return decodePercentEncodedName(query.queryItemValue(key, QUrl::FullyEncoded));
}

// The text before the first `c` (all of it when there is none).
QString cutAt(const QString &text, QChar c)
{
    const qsizetype at = text.indexOf(c);
    return at >= 0 ? text.left(at) : text;
}

// A path segment that names no file of its own: "index.*", a script, "download", "file", or a
// name without any dot.
bool isGenericName(const QString &name)
{
    static const QRegularExpression indexPage(QStringLiteral("^index\\..*$"), QRegularExpression::CaseInsensitiveOption);
    static const QStringList scriptSuffixes{QStringLiteral(".php"), QStringLiteral(".aspx"), QStringLiteral(".asp"),
                                            QStringLiteral(".jsp"), QStringLiteral(".cfc"), QStringLiteral(".ashx")};
    if (indexPage.match(name).hasMatch())
        return true;
    for (const QString &suffix : scriptSuffixes) {
        if (name.endsWith(suffix, Qt::CaseInsensitive))
            return true;
    }
    if (name.compare(QLatin1String("download"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return true;
    return !name.contains(QLatin1Char('.'));
}

// A disposition carried in the query of a signed storage link: the query layer is decoded,
// then the value is read by the header parser, as the server's answer carrying it will be.
QString nameFromQueryDisposition(const QUrlQuery &query)
{
    static const QStringList keys{QStringLiteral("response-content-disposition"),
                                  QStringLiteral("content-disposition")};
    for (const QString &key : keys) {
        if (!query.hasQueryItem(key))
            continue;
        const QString name = fileNameFromContentDisposition(queryValue(query, key));
        if (!name.isEmpty())
            return DownloadTask::sanitizeFilename(name);
    }
    return QString();
}

struct CategoryRow {
    const char *folder;
    QStringList suffixes;
};

const QList<CategoryRow> &categoryTable()
{
    static const QList<CategoryRow> table{
        {"Compressed",
         {QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"), QStringLiteral("tar"), QStringLiteral("gz"),
          QStringLiteral("bz2"), QStringLiteral("xz"), QStringLiteral("cab"), QStringLiteral("iso"), QStringLiteral("img"),
          QStringLiteral("dmg"), QStringLiteral("tgz")}},
        {"Pictures",
         {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"), QStringLiteral("bmp"),
          QStringLiteral("webp"), QStringLiteral("svg"), QStringLiteral("ico"), QStringLiteral("tiff"), QStringLiteral("tif"),
          QStringLiteral("psd"), QStringLiteral("raw"), QStringLiteral("heic")}},
        {"Videos",
         {QStringLiteral("mp4"), QStringLiteral("mkv"), QStringLiteral("avi"), QStringLiteral("mov"), QStringLiteral("wmv"),
          QStringLiteral("flv"), QStringLiteral("webm"), QStringLiteral("m4v"), QStringLiteral("mpg"), QStringLiteral("mpeg"),
          QStringLiteral("3gp"), QStringLiteral("ts")}},
        {"Music",
         {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("wma"), QStringLiteral("ogg"), QStringLiteral("m4a"),
          QStringLiteral("flac"), QStringLiteral("aac"), QStringLiteral("ape"), QStringLiteral("mid"), QStringLiteral("midi"),
          QStringLiteral("alac")}},
        {"Documents",
         {QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"), QStringLiteral("xlsx"),
          QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("txt"), QStringLiteral("rtf"), QStringLiteral("odt"),
          QStringLiteral("ods"), QStringLiteral("odp"), QStringLiteral("csv"), QStringLiteral("xml"), QStringLiteral("epub")}},
        {"Programs",
         {QStringLiteral("exe"), QStringLiteral("msi"), QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("sh"),
          QStringLiteral("apk"), QStringLiteral("jar"), QStringLiteral("bin"), QStringLiteral("msc")}},
        {"Torrents", {QStringLiteral("torrent")}},
    };
    return table;
}

} // namespace

QString fileNameFromHeaders(const QString &headersJson)
{
    if (headersJson.isEmpty())
        return QString();
    const QJsonDocument document = QJsonDocument::fromJson(headersJson.toUtf8());
    if (!document.isObject())
        return QString();
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        if (key.compare(QLatin1String("content-disposition"), Qt::CaseInsensitive) != 0
            && key.compare(QLatin1String("disposition"), Qt::CaseInsensitive) != 0)
            continue;
        const QString name = fileNameFromContentDisposition(it.value().toString());
        if (!name.isEmpty())
            return DownloadTask::plainNameText(name);
    }
    return QString();
}

QString suggestFileName(const QString &url, const QString &reportedName, const QString &headersJson)
{
    // Every part is decoded once, and only where it is percent-encoded: a "%" that starts no
    // valid sequence is a percent sign, and no sequence becomes a control character. The
    // header's name is decoded by the parser the engine's probe uses, so one download gets
    // one name whichever road brings the header.
    // A suggestion shows the name the file will bear: nothing in it reorders the text on screen
    // or shows nothing (DownloadTask::plainNameText).
    const QString fromHeader = fileNameFromHeaders(headersJson);
    if (!fromHeader.isEmpty())
        return fromHeader;

    if (!reportedName.isEmpty()) {
        const QString reported = cutAt(decodePercentEncodedName(reportedName), QLatin1Char('?'));
        if (!reported.isEmpty())
            return DownloadTask::plainNameText(reported);
    }

    const QUrl parsed(url, QUrl::TolerantMode);
    const QUrlQuery query(parsed);
    const QString fromQuery = nameFromQueryDisposition(query);
    if (!fromQuery.isEmpty())
        return fromQuery;

    QString name = decodePercentEncodedName(QFileInfo(parsed.path(QUrl::FullyEncoded)).fileName());
    if (name.isEmpty() || isGenericName(name)) {
        static const QStringList keys{QStringLiteral("filename"), QStringLiteral("file"), QStringLiteral("name"),
                                      QStringLiteral("download"), QStringLiteral("url"), QStringLiteral("title"),
                                      QStringLiteral("id")};
        for (const QString &key : keys) {
            if (!query.hasQueryItem(key))
                continue;
            const QString value = queryValue(query, key);
            if (!value.isEmpty()) {
                name = value;
                break;
            }
        }
    }

    name = cutAt(cutAt(name, QLatin1Char('?')), QLatin1Char('#'));
    if (name.isEmpty())
        name = QStringLiteral("download.bin");
    return DownloadTask::sanitizeFilename(name);
}

QString categoryFolderFor(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (!suffix.isEmpty()) {
        for (const CategoryRow &row : categoryTable()) {
            if (row.suffixes.contains(suffix))
                return QLatin1String(row.folder);
        }
    }
    return QStringLiteral("Downloads");
}

QString resolveSavePath(const QString &fileName, const QString &customSavePath, bool isTorrent,
                        const QString &productFolder, const QString &defaultSaveDir)
{
    if (!customSavePath.isEmpty()) {
        const QString custom = QDir::cleanPath(customSavePath);
        const QString product = productFolder.isEmpty() ? QString() : QDir::cleanPath(productFolder);
        const QString defaultDir = defaultSaveDir.isEmpty() ? QString() : QDir::cleanPath(defaultSaveDir);
        const bool sortedByType = custom == defaultDir || (!product.isEmpty() && custom == product)
            || (!product.isEmpty() && custom.startsWith(product + QLatin1Char('/')));
        if (!sortedByType)
            return customSavePath;
    }
    const QDir product(productFolder);
    if (isTorrent)
        return product.filePath(QStringLiteral("Torrents"));
    return product.filePath(categoryFolderFor(fileName));
}

bool validateSavePath(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    // A new file only: an existing entry of that name (a link placed there, say) is never
    // opened, written or removed.
    QFile probe(QDir(path).filePath(QStringLiteral(".write_test_%1.tmp").arg(QCoreApplication::applicationPid())));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    probe.write("test", 4);
    probe.close();
    probe.remove();
    return true;
}

} // namespace orchestration
