// AppController: the desktop around the program: pickers, opening and revealing files, web
// links, the application icon and its light and dark variants, starting at log-in, and the
// window decorations the QML asks for. The system-facing work is the desktop layer's.

#include "appcontroller.h"

#include "desktopactions.h"
#include "shellintegration.h"
#include "trayicon.h"

#include <QFile>
#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QSettings>
#include <QUrl>
#include <QWindow>

#include <functional>
#include <utility>

namespace {

const QString &appIconModeKey()
{
    // Built on the first call and returned by reference, so appIconMode() and setAppIconMode()
    // share one key.
    static const QString key = QStringLiteral("ui/appIconMode");
    return key;
}

const QString &autostartId()
{
    // One id serves the check, the writing and the removal of the log-in entry. If it changed, an
    // entry written under the old id would no longer be seen or removed.
    static const QString id = QStringLiteral("zir.eradevidizaviro.startup");
    return id;
}

bool haveGui()
{
    // The cast gives null both for a plain QCoreApplication and when no application object exists,
    // so callers can skip the palette and window icon calls, which need a GUI application.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// Dark or light from the lightness of the palette's window colour (the desktop's colour
// scheme is not offered on its own by this Qt).
bool paletteIsDark()
{
    if (!haveGui())
        return false;
    // Lightness runs from 0 to 255: a window colour of 127 counts as dark, 128 as light.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// Sees the palette and theme change events of the whole application.
class PaletteWatcher : public QObject
{
public:
    PaletteWatcher(QObject *parent, std::function<void()> onChange)
        : QObject(parent)
        , m_onChange(std::move(onChange))
    {
    }

    // Installed on the application object, the filter sees events for the other objects too. One
    // theme change can therefore call m_onChange several times, and onColorSchemeChanged() has to
    // tolerate repeats.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::ApplicationPaletteChange || type == QEvent::ThemeChange)
            m_onChange();
        // The base class returns false, so the event still reaches its target after the callback.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onChange;
};

} // namespace

void AppController::connectDesktop()
{
    connect(m_trayIcon, &TrayIcon::requestShow, this, &AppController::showRequested);
    connect(m_trayIcon, &TrayIcon::requestQuit, this, &AppController::requestQuit);

    applyAppIcon();
    // The scheme is recorded before the watcher is installed, so the first event is compared with
    // a real value.
    m_iconSchemeDark = paletteIsDark() ? 1 : 0;
    // The controller owns the watcher as its child, which ties the captured `this` to the
    // controller's own lifetime.
    if (haveGui())
        QCoreApplication::instance()->installEventFilter(new PaletteWatcher(this, [this] { onColorSchemeChanged(); }));
}

void AppController::onColorSchemeChanged()
{
    const int dark = paletteIsDark() ? 1 : 0;
    if (dark == m_iconSchemeDark)
        return;
    // Kept up to date even while the mode is fixed to dark or light, so the next comparison is
    // against the latest scheme. Only the "auto" mode redraws the icon.
    m_iconSchemeDark = dark;
    if (appIconMode() == QLatin1String("auto"))
        applyAppIcon();
}

QString AppController::browseForFolder(const QString &startDir, QObject *window) const
{
    // A null `window`, or one that is not a QWindow, casts to null, and the picker is then asked
    // for without a parent window.
    return desktop::chooseFolder(QStringLiteral("Choose folder"), startDir.isEmpty() ? defaultSaveDir() : startDir,
                                 qobject_cast<QWindow *>(window));
}

QString AppController::browseForFile(const QString &title, const QString &filter) const
{
    return desktop::chooseFile(title, filter, defaultSaveDir());
}

void AppController::openFileNative(const QString &filePath)
{
    desktop::openLocalPath(filePath);
}

void AppController::showInFolder(const QString &filePath)
{
    desktop::revealFile(filePath);
}

void AppController::openExternalUrl(const QString &url)
{
    if (url.isEmpty())
        return;
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        desktop::openWebLink(parsed);
        return;
    }
    qWarning() << "[AppController] Blocked non-HTTPS update URL:" << url;
}

QString AppController::appIconMode() const
{
    return setting(appIconModeKey(), QStringLiteral("auto")).toString();
}

void AppController::setAppIconMode(const QString &mode)
{
    QString normalised = mode.toLower();
    // "Dark" is stored as "dark", while an unknown word becomes "auto".
    if (normalised != QLatin1String("dark") && normalised != QLatin1String("light"))
        normalised = QStringLiteral("auto");
    if (normalised == appIconMode())
        return;
    // Stored before the signal and before applyAppIcon(), because that method reads the mode again
    // instead of taking it as an argument.
    QSettings().setValue(appIconModeKey(), normalised);
    emit appIconModeChanged();
    applyAppIcon();
}

void AppController::applyAppIcon()
{
    const QString mode = appIconMode();
    bool dark = false;
    if (mode == QLatin1String("dark"))
        dark = true;
    else if (mode != QLatin1String("light"))
        dark = paletteIsDark();
    const QString resource = dark ? QStringLiteral(":/resources/appicon_dark.png")
                                  : QStringLiteral(":/resources/appicon_light.png");
    const QImage image(resource);
    // Without a readable picture both the window icon and the dock icon stay as they are.
    if (image.isNull())
        return;
    if (haveGui())
        QGuiApplication::setWindowIcon(desktop::windowIcon(image));
    // The picture is a PNG already: its own bytes, not a fresh encoding (which takes longer
    // than the rest of the start-up step).
    QFile file(resource);
    if (file.open(QIODevice::ReadOnly))
        tvqSetDockIconPng(file.readAll());
}

bool AppController::runAtStartup() const
{
    // The entry itself is the state. No setting is kept beside it that could disagree with it.
    return platform::autostartEntryExists(autostartId());
}

void AppController::setRunAtStartup(bool enable)
{
    if (enable) {
        // The entry holds the absolute path of the running program, so a program moved elsewhere
        // needs its entry written again.
        const QStringList command{QCoreApplication::applicationFilePath(), QStringLiteral("--tray")};
        if (!platform::writeAutostartEntry(autostartId(), QStringLiteral("Tovaro"), command))
            qWarning().noquote() << "[AppController] Could not write the start-at-log-in entry"
                                 << platform::autostartEntryPath(autostartId());
    } else {
        platform::removeAutostartEntry(autostartId());
    }
    // Emitted after a failed write too, so that a bound switch reads runAtStartup() again and
    // shows what really exists.
    emit runAtStartupChanged();
}

void AppController::applyProgressWindowDecorations(QObject *window)
{
    if (auto *quickWindow = qobject_cast<QWindow *>(window))
        desktop::setWindowShadow(quickWindow, false);
}

void AppController::applyWindowDecorations(QObject *window, bool enableShadow)
{
    Q_UNUSED(window);
    Q_UNUSED(enableShadow);
}

void AppController::applyWindowDecorations(QObject *window)
{
    Q_UNUSED(window);
}

void AppController::setWindowAcrylic(QObject *window, bool enable)
{
    Q_UNUSED(window);
    Q_UNUSED(enable);
}
