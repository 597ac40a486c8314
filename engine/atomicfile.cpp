#include "atomicfile.h"

#include "platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace {

// The random tail QTemporaryFile puts in place of the template's X characters.
constexpr int kTemporaryTail = 6;

} // namespace

QString writeTemporaryBeside(const QString &path, const QByteArray &data, bool sync, QString *error, int *openCopy)
{
    if (openCopy)
        *openCopy = -1;
    QTemporaryFile file(path + QStringLiteral(".") + QString(kTemporaryTail, QLatin1Char('X')));
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error)
            *error = file.errorString();
        return {};
    }
    const QString temporary = file.fileName();
    bool ok = file.write(data) == data.size() && file.flush();
    if (!ok && error)
        *error = file.errorString();
    if (ok && sync && !platform::dataSync(file.handle())) {
        ok = false;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (ok && openCopy) {
        *openCopy = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
        if (*openCopy < 0) {
            ok = false;
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    file.close();
    if (!ok) {
        QFile::remove(temporary);
        return {};
    }
    return temporary;
}

bool replaceWithTemporary(const QString &temporary, const QString &path)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(path);
    if (std::rename(from.constData(), to.constData()) == 0)
        return true;
    QFile::remove(temporary);
    return false;
}

bool writeFileReplacing(const QString &path, const QByteArray &data, bool sync)
{
    const QString temporary = writeTemporaryBeside(path, data, sync);
    return !temporary.isEmpty() && replaceWithTemporary(temporary, path);
}

void removeTemporariesBeside(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    // One pass over the folder of the first path serves every path in it.
    const QString folder = QFileInfo(paths.first()).absolutePath();
    QStringList prefixes;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.absolutePath() == folder)
            prefixes.append(info.fileName() + QLatin1Char('.'));
    }
    static const QRegularExpression tail(QStringLiteral("^[A-Za-z0-9]+$"));
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        for (const QString &prefix : std::as_const(prefixes)) {
            if (name.size() == prefix.size() + kTemporaryTail && name.startsWith(prefix)
                && tail.match(name.mid(prefix.size())).hasMatch()) {
                QFile::remove(entries.filePath());
                break;
            }
        }
    }
}
