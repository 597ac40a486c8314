#include "shellintegration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace platform {

namespace {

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
    arguments.reserve(command.size());
    for (const QString &argument : command)
        arguments << quoteExecArgument(argument);
    return escapeStringValue(arguments.join(QLatin1Char(' ')));
}

bool writeAutostartEntry(const QString &id, const QString &name, const QStringList &command)
{
    const QString path = autostartEntryPath(id);
    if (path.isEmpty() || command.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QString text;
    text += QLatin1String("[Desktop Entry]\n");
    text += QLatin1String("Type=Application\n");
    text += QLatin1String("Version=1.0\n");
    text += QLatin1String("Name=") + escapeStringValue(name) + QLatin1Char('\n');
    text += QLatin1String("Exec=") + desktopEntryExecValue(command) + QLatin1Char('\n');
    text += QLatin1String("Terminal=false\n");
    text += QLatin1String("X-GNOME-Autostart-enabled=true\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

bool removeAutostartEntry(const QString &id)
{
    const QString path = autostartEntryPath(id);
    if (path.isEmpty())
        return false;
    QFile::remove(path);
    return !QFileInfo::exists(path);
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
