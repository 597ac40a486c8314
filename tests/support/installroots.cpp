/*
 * Builds install trees and release archives for tests, using a small shell script as the program.
 * Success is reported only when every write or the zip run succeeds; after a failure, whatever was
 * already written stays.
 */
#include "installroots.h"

#include "testutil.h"

#include <QFile>
#include <QProcess>

namespace installroots {

bool makeRoot(const QString &root, const QByteArray &label, const QString &record, int versionExit, bool marker)
{
    // Nothing is escaped for the shell, so `label` must hold no quotes, `$`, backquotes or
    // backslashes. An empty TOVARO_RESTART_PID is recorded as empty; "unset" appears only when the
    // variable doesn't exist.
    const QByteArray program = "#!/bin/sh\n"
                               "if [ \"$#\" -eq 1 ] && [ \"$1\" = --version ]; then\n"
                               "  echo 'Tovaro " + label + "'\n"
                               "  exit " + QByteArray::number(versionExit) + "\n"
                               "fi\n"
                               "echo \"" + label + " ${TOVARO_RESTART_PID-unset}\" >> '" + QFile::encodeName(record) + "'\n";
    const QString path = root + QStringLiteral("/bin/tovaro");
    if (!testutil::writeFile(path, program)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return false;
    return testutil::writeFile(root + QStringLiteral("/share/tovaro/label"), label)
        && (!marker || testutil::writeFile(root + QStringLiteral("/.tovaro-root"), "root\n"));
}

bool zipEntries(const QString &folder, const QStringList &entries, const QString &archive)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    // zip runs inside `folder`, so a relative `archive` would land there, and one that already
    // exists is added to.
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), archive} + entries);
    return zip.waitForFinished(testutil::kEventTimeoutMs) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

} // namespace installroots
