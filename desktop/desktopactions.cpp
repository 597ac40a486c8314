/*
 * Hands files, folders and web links to the desktop's handlers, shows the folder and file pickers,
 * and builds window icons. Revealing a file first asks the file manager over D-Bus without
 * waiting; if that cannot be done or fails, the containing folder is opened through the same path
 * as any local file. The pickers block until answered and return an empty text both on cancel and
 * when there is no widget application.
 */
#include "desktopactions.h"

#include "childprocess.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QUrl>
#include <QWindow>

#include <algorithm>

namespace desktop {

namespace {

bool haveWidgets()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

void openContainingFolder(const QString &absolutePath)
{
    openLocalPath(QFileInfo(absolutePath).absolutePath());
}

} // namespace

QString chooseFolder(const QString &title, const QString &startFolder, QWindow *parent)
{
    if (!haveWidgets())
        return {};
    // A folder that does not exist yet (a category folder before its first download) would
    // open the picker in the working folder.
    QString start = startFolder.isEmpty() ? QString() : QFileInfo(startFolder).absoluteFilePath();
    // Climbs to the nearest existing folder: with only /a present, /a/b/c becomes /a/b, then /a.
    // The root is its own parent, so `up == start` ends the loop there.
    while (!start.isEmpty() && !QFileInfo(start).isDir()) {
        const QString up = QFileInfo(start).absolutePath();
        start = up == start ? QString() : up;
    }
    QFileDialog dialog(nullptr, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (parent) {
        // A window that stays on top (the add-download window) would cover a picker that does not.
        if (parent->flags() & Qt::WindowStaysOnTopHint)
            dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
        // Asking for the id forces the native window into being; before that windowHandle() is
        // null and the parent could not be set ahead of exec().
        dialog.winId();
        if (QWindow *handle = dialog.windowHandle())
            handle->setTransientParent(parent);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.constFirst();
}

QString chooseFile(const QString &title, const QString &nameFilter, const QString &startFolder)
{
    if (!haveWidgets())
        return {};
    return QFileDialog::getOpenFileName(nullptr, title, startFolder, nameFilter);
}

bool openLocalPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    platform::prepareForChildStartedElsewhere();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void revealFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // Made absolute first, because the file URL needs it and the reply handler uses its own copy
    // after this function has returned.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QCoreApplication *app = QCoreApplication::instance();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!app || !bus.isConnected()) {
        openContainingFolder(absolute);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // The watcher belongs to the application, so it outlives this call, and the reply arrives
    // through the event loop.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, RevealTimeoutMs), app);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, app, [absolute](QDBusPendingCallWatcher *done) {
        if (done->isError()) {
            qInfo().noquote() << QLatin1String("[Desktop] The file manager did not show the file (")
                    + done->error().name() + QLatin1String("); opening its folder");
            openContainingFolder(absolute);
        }
        // Deleted later, not at once, since the watcher is still emitting the signal being
        // handled.
        done->deleteLater();
    });
}

bool openWebLink(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    platform::prepareForChildStartedElsewhere();
    return QDesktopServices::openUrl(url);
}

void setWindowShadow(QWindow *window, bool enabled)
{
    Q_UNUSED(window);
    Q_UNUSED(enabled);
}

QIcon windowIcon(const QImage &picture)
{
    QIcon icon;
    if (picture.isNull())
        return icon;
    const int largest = std::max(picture.width(), picture.height());
    // Sizes ascend, so the first one above the longer side ends the loop and nothing is enlarged.
    // A 100x60 picture gives 16, 24, 32, 48 and 64 (the last as 64x38).
    for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
        if (side > largest)
            break;
        icon.addPixmap(QPixmap::fromImage(
            picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    // Below 16 pixels no size was added, so the picture goes in unscaled.
    if (icon.isNull())
        icon.addPixmap(QPixmap::fromImage(picture));
    return icon;
}

} // namespace desktop
