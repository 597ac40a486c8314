#include "atomicfile.h"

#include "platform.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

QString writeTemporaryBeside(const QString &path, const QByteArray &data, bool sync, QString *error)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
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
