#pragma once
// What the desktop does for the program: folder and file pickers, opening a file with its
// application, revealing a file in the file manager, opening web links. Every call returns at
// once except the pickers; all run on the GUI thread.

#include <QIcon>
#include <QString>

class QImage;
class QUrl;
class QWindow;

namespace desktop {

// A folder picker showing folders only, opened at `startFolder` (at the nearest folder above it
// that exists, when it does not yet), in front of `parent` when given (its transient parent, on
// top as well when the parent stays on top); the chosen folder, or an empty text when
// cancelled (also without a widget application).
QString chooseFolder(const QString &title, const QString &startFolder, QWindow *parent = nullptr);
// An open-file picker with a name filter ("Torrent Files (*.torrent)"), opened at
// `startFolder`; the chosen file, or an empty text.
QString chooseFile(const QString &title, const QString &nameFilter, const QString &startFolder);

// Opens the file or folder with the desktop's default application (xdg-open). False when
// nothing could be asked to open it.
bool openLocalPath(const QString &path);

// Shows the file selected in the file manager: org.freedesktop.FileManager1.ShowItems on the
// session bus, asked without waiting; when there is no session bus or the call fails, the
// file's folder is opened instead.
void revealFile(const QString &path);
// How long the file manager may take to answer (it may have to be started first).
inline constexpr int RevealTimeoutMs = 10000;

// Opens an http or https link in the default browser; any other scheme is refused (false).
bool openWebLink(const QUrl &url);

// The windows' icon made from one large picture: copies scaled to the sizes window managers
// show, 16 to 256 pixels (never enlarged). Every window sends all sizes of its icon to the
// display server when it is made, converted pixel by pixel on the GUI thread; the 512-pixel
// original alone took longer than the rest of a progress window's platform window. A null
// picture gives a null icon.
QIcon windowIcon(const QImage &picture);

// Shadow of a top-level window: the window manager draws it here, so this has no effect.
void setWindowShadow(QWindow *window, bool enabled);

} // namespace desktop
