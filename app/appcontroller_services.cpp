// AppController: the crash guard of the update and reporting side.

#include "appcontroller.h"

#include "apppaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kLogTailBytes = 6000;

} // namespace

void AppController::initCrashGuard()
{
    const QString lockPath = tovaro::sessionLockPath();
    if (lockPath.isEmpty())
        return;
    QDir().mkpath(QFileInfo(lockPath).absolutePath());

    if (QFileInfo::exists(lockPath)) {
        m_pendingCrash = true;
        QFile log(tovaro::logFilePath());
        if (log.open(QIODevice::ReadOnly)) {
            const qint64 size = log.size();
            if (size > kLogTailBytes)
                log.seek(size - kLogTailBytes);
            m_lastLogTail = QString::fromUtf8(log.read(kLogTailBytes));
        }
    }

    QFile lock(lockPath);
    if (!lock.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    lock.write(QStringLiteral("TVQ %1 (build %2) started %3\n")
                   .arg(appVersion(), appBuild(), QDateTime::currentDateTime().toString(Qt::ISODate))
                   .toUtf8());
}
