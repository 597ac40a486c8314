/*
 * Locates the Chromium browsers' profile data, opens their extension pages and copies folders. The
 * on-disk check builds on the folder list, which hangs off one configuration root, and tests plain
 * paths, so no browser has to run. A custom link is first parsed into a launch and started by a
 * separate call. The recursive copy stands alone.
 */
#include "browserfolders.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace browserfolders {

QString configHome()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
    // cleanPath drops a trailing slash, so "/data/cfg/" becomes "/data/cfg" and the suffixes added
    // by chromiumBrowserFolders() do not double it.
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment))
        return QDir::cleanPath(fromEnvironment);
    return QDir::homePath() + QStringLiteral("/.config");
}

QStringList chromiumBrowserFolders()
{
    const QString base = configHome();
    return {
        base + QStringLiteral("/google-chrome"),
        base + QStringLiteral("/chromium"),
        base + QStringLiteral("/microsoft-edge"),
        base + QStringLiteral("/BraveSoftware/Brave-Browser"),
        base + QStringLiteral("/opera"),
    };
}

QString defaultExtensionFolderPath()
{
    // An executable in "/opt/tovaro/bin" gives "/opt/tovaro/share/tovaro/extensions/chrome";
    // cleanPath folds the ".." away.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tovaro/extensions/chrome"));
}

std::optional<BrowserLaunch> customUrlLaunch(const QString &url)
{
    static const QString prefix = QStringLiteral("vodaridedovurir://extensions/");
    if (!url.startsWith(prefix, Qt::CaseInsensitive))
        return std::nullopt;
    // Trimming comes before the slash is dropped: " Edge/" turns into "edge/" and then "edge".
    // Only one slash goes, so "edge//" matches no browser.
    QString name = url.mid(prefix.size()).trimmed().toLower();
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    static const struct
    {
        const char *name;
        const char *page;
        const char *program;
    } browsers[] = {
        {"chrome", "chrome://extensions/", "google-chrome"},
        {"edge", "edge://extensions/", "microsoft-edge"},
        {"brave", "brave://extensions/", "brave-browser"},
        {"opera", "opera://extensions/", "opera"},
    };
    for (const auto &browser : browsers) {
        if (name != QLatin1String(browser.name))
            continue;
        BrowserLaunch launch;
        launch.name = name;
        launch.page = QLatin1String(browser.page);
        // Empty when the program is not on PATH. The launch is still returned, so a known but
        // uninstalled browser differs from an unknown name, which gives nullopt.
        launch.program = QStandardPaths::findExecutable(QLatin1String(browser.program));
        return launch;
    }
    return std::nullopt;
}

bool startBrowser(const BrowserLaunch &launch)
{
    if (launch.program.isEmpty())
        return false;
    QProcess process;
    process.setProgram(launch.program);
    process.setArguments({launch.page});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return platform::startDetachedChild(&process);
}

} // namespace browserfolders

bool isChromiumExtensionOnDisk(const QString &id)
{
    static const char *const profiles[] = {"Default", "Profile 1", "Profile 2", "Profile 3", "Profile 4", "Profile 5"};
    for (const QString &browser : browserfolders::chromiumBrowserFolders()) {
        for (const char *profile : profiles) {
            if (QFileInfo(browser + QLatin1Char('/') + QLatin1String(profile) + QStringLiteral("/Extensions/") + id).isDir())
                return true;
        }
        // Catches a browser folder that is itself the profile, with no profile folder in between.
        if (QFileInfo(browser + QStringLiteral("/Extensions/") + id).isDir())
            return true;
    }
    return false;
}

bool copyDirectoryRecursive(const QString &source, const QString &target)
{
    const QDir sourceDir(source);
    if (!sourceDir.exists())
        return false;
    QDir targetDir(target);
    if (!targetDir.exists() && !QDir().mkpath(target))
        return false;
    const QFileInfoList entries =
        sourceDir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString destination = targetDir.filePath(entry.fileName());
        if (entry.isDir()) {
            if (!copyDirectoryRecursive(entry.filePath(), destination))
                return false;
            continue;
        }
        // QFile::copy refuses to overwrite, so the old entry goes first. exists() follows links
        // and is false for a dangling one, hence the separate isSymLink() test.
        if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink())
            QFile::remove(destination);
        if (!QFile::copy(entry.filePath(), destination))
            return false;
        // QFile::copy carries the source's permissions over, so a read-only original would
        // otherwise leave a read-only copy.
        if (!QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                                    | QFileDevice::WriteUser))
            return false;
    }
    return true;
}
