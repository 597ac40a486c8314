#include "shellintegration.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>
#include <utility>

#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

// How long one xdg-mime run may take, and how often a run looks whether it should end early.
constexpr int kXdgMimeTimeoutMs = 15000;
constexpr int kXdgMimeStopCheckMs = 50;

QString autostartFolder()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return {};
    return QDir(config).filePath(QStringLiteral("autostart"));
}

// A string value of a desktop entry: backslashes and control characters escaped.
QString escapeStringValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One argument of an Exec value, before the string escaping of the whole value.
QString quoteExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString text = argument;
    text.replace(QLatin1Char('%'), QLatin1String("%%"));
    bool needsQuotes = text.isEmpty();
    for (const QChar c : std::as_const(text)) {
        if (reserved.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return text;
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : std::as_const(text)) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The keys every entry of the program starts with: its name and the command it runs.
QString desktopEntryHead(const QString &name, const QString &exec)
{
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Version=1.0\n");
    text += QLatin1String("Name=") + escapeStringValue(name) + QLatin1Char('\n');
    text += QLatin1String("Exec=") + exec + QLatin1Char('\n');
    text += QLatin1String("Terminal=false\n");
    return text;
}

// Replaces the file at `path` by `text` as a whole (a reader sees the old or the new entry).
bool writeEntryFile(const QString &path, const QByteArray &text)
{
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    return file.commit();
}

// Runs xdg-mime with `arguments`; its standard output, or nothing when it could not run,
// failed, or was ended because `stop` was requested (`error` says why). xdg-mime is a script
// that runs further programs: it runs in a process group of its own, and an ended run takes
// the whole group with it.
std::optional<QByteArray> runXdgMime(const QStringList &arguments, QString *error, std::stop_token stop)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("xdg-mime was not found");
        return std::nullopt;
    }
    if (stop.stop_requested()) {
        if (error)
            *error = QStringLiteral("xdg-mime was not run: the program is quitting");
        return std::nullopt;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    prepareChildProcess(&process, true);
    process.start(program, arguments);
    QDeadlineTimer deadline(kXdgMimeTimeoutMs);
    bool finished = false;
    while (!(finished = process.waitForFinished(kXdgMimeStopCheckMs))) {
        if (process.state() == QProcess::NotRunning || stop.stop_requested() || deadline.hasExpired())
            break;
    }
    if (!finished) {
        const bool stopped = stop.stop_requested();
        const qint64 pid = process.processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process.kill();
        process.waitForFinished(1000);
        if (error)
            *error = stopped ? QStringLiteral("xdg-mime was ended: the program is quitting")
                             : QStringLiteral("xdg-mime did not finish: ") + process.errorString();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("xdg-mime failed: ")
                     + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace

QString autostartEntryPath(const QString &id)
{
    const QString folder = autostartFolder();
    if (folder.isEmpty() || id.isEmpty())
        return {};
    return QDir(folder).filePath(id + QLatin1String(".desktop"));
}

bool autostartEntryExists(const QString &id)
{
    const QString path = autostartEntryPath(id);
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString desktopEntryExecValue(const QStringList &command)
{
    QStringList arguments;
    arguments.reserve(command.size() + 1);
    // GLib looks the program up before it expands "%%" and refuses an entry whose program it
    // cannot find: a program whose path holds "%" is started through env.
    if (!command.isEmpty() && command.first().contains(QLatin1Char('%')))
        arguments << QStringLiteral("/usr/bin/env");
    for (const QString &argument : command)
        arguments << quoteExecArgument(argument);
    return escapeStringValue(arguments.join(QLatin1Char(' ')));
}

bool writeAutostartEntry(const QString &id, const QString &name, const QStringList &command)
{
    if (command.isEmpty())
        return false;
    const QString text = desktopEntryHead(name, desktopEntryExecValue(command))
                         + QLatin1String("X-GNOME-Autostart-enabled=true\n");
    return writeEntryFile(autostartEntryPath(id), text.toUtf8());
}

bool removeAutostartEntry(const QString &id)
{
    const QString path = autostartEntryPath(id);
    if (path.isEmpty())
        return false;
    QFile::remove(path);
    return !QFileInfo::exists(path);
}

QString applicationEntryPath(const QString &id)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || id.isEmpty())
        return {};
    return QDir(data).filePath(QStringLiteral("applications/") + id + QLatin1String(".desktop"));
}

QByteArray applicationEntryText(const QString &name, const QStringList &command, const QStringList &mimeTypes)
{
    // %U: the opened links and files, each as one argument (local files as file: URLs).
    QString text = desktopEntryHead(name, desktopEntryExecValue(command) + QLatin1String(" %U"));
    text += QLatin1String("NoDisplay=true\n");
    text += QLatin1String("MimeType=") + escapeStringValue(mimeTypes.join(QLatin1Char(';'))) + QLatin1String(";\n");
    return text.toUtf8();
}

bool writeApplicationEntry(const QString &id, const QString &name, const QStringList &command,
                           const QStringList &mimeTypes)
{
    if (command.isEmpty())
        return false;
    return writeEntryFile(applicationEntryPath(id), applicationEntryText(name, command, mimeTypes));
}

bool setDefaultApplication(const QString &id, const QStringList &mimeTypes, QString *error, std::stop_token stop)
{
    if (id.isEmpty() || mimeTypes.isEmpty())
        return false;
    return runXdgMime(QStringList{QStringLiteral("default"), id + QLatin1String(".desktop")} + mimeTypes, error,
                      std::move(stop))
        .has_value();
}

QString defaultApplication(const QString &mimeType, std::stop_token stop)
{
    const std::optional<QByteArray> output =
        runXdgMime({QStringLiteral("query"), QStringLiteral("default"), mimeType}, nullptr, std::move(stop));
    return output ? QString::fromLocal8Bit(*output).trimmed() : QString();
}

} // namespace platform

void tvqSetDockIconPng(const QByteArray &png)
{
    Q_UNUSED(png);
}

void tvqInstallAppKitGuards()
{
}

void tvqSafariExtensionEnabled(std::function<void(bool)> callback)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!callback || !app)
        return;
    QMetaObject::invokeMethod(app, [callback = std::move(callback)] { callback(false); }, Qt::QueuedConnection);
}

void tvqShowSafariExtensionSettings()
{
    qWarning().noquote() << "[TVQ] Could not open Safari extension settings: Safari is not available on this system";
}
