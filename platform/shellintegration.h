#pragma once
// The session around the program: starting at log-in, the links and files the desktop opens
// with the program, and the functions other systems use for their dock, click-count guard and
// browser-extension settings, which have nothing to act on here. Plain functions; nothing here
// needs the GUI.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

namespace platform {

// Start at log-in: an XDG autostart entry "<id>.desktop" in the "autostart" folder of the
// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config). The entry's existence is the
// state.
QString autostartEntryPath(const QString &id);
bool autostartEntryExists(const QString &id);
// Writes (replaces) the entry so that the session starts `command` (the program's absolute
// path, then its arguments) at log-in. False when the folder or file could not be written.
bool writeAutostartEntry(const QString &id, const QString &name, const QStringList &command);
// Deletes the entry; true when it is gone afterwards (absence is fine).
bool removeAutostartEntry(const QString &id);
// The value of an Exec key starting `command`, escaped as desktop entries want it: "%" as
// "%%", an argument holding a reserved character in double quotes with '"', '`', '$' and '\'
// escaped by a backslash, then every backslash, line break, tab and carriage return of the
// whole value escaped as a string value. A program whose path holds "%" is started through
// "/usr/bin/env", so that GLib's launcher finds it.
QString desktopEntryExecValue(const QStringList &command);

// Links and files the desktop opens with the program: a desktop entry "<id>.desktop" in the
// "applications" folder of the user's data folder ($XDG_DATA_HOME, else ~/.local/share),
// hidden from menus, that starts `command` with the opened links (the Exec key's %U) and lists
// `mimeTypes` (such as "x-scheme-handler/magnet").
QString applicationEntryPath(const QString &id);
// The entry's text as written.
QByteArray applicationEntryText(const QString &name, const QStringList &command, const QStringList &mimeTypes);
// Writes (replaces) the entry atomically. False when the folder or file could not be written.
bool writeApplicationEntry(const QString &id, const QString &name, const QStringList &command,
                           const QStringList &mimeTypes);
// Makes "<id>.desktop" the default handler of `mimeTypes` through "xdg-mime default" (which
// writes the user's mimeapps.list). False when xdg-mime is missing or failed; `error` says why.
// A stop requested through `stop` ends a running xdg-mime (and what it started) at once.
bool setDefaultApplication(const QString &id, const QStringList &mimeTypes, QString *error = nullptr,
                           std::stop_token stop = {});
// The desktop entry file name "xdg-mime query default" gives for `mimeType`; empty when there
// is none, the query failed or was ended through `stop`.
QString defaultApplication(const QString &mimeType, std::stop_token stop = {});

} // namespace platform

// Sets the dock icon from PNG bytes (empty bytes restore the program's own). No dock here.
void tvqSetDockIconPng(const QByteArray &png);
// Guards the window system's click counting against exceptions; nothing to guard here.
void tvqInstallAppKitGuards();
// Asks whether the Safari extension is enabled. There is no Safari here: `callback` receives
// false from the event loop (a queued call on the application object), never before this
// returns. Without an application object nothing is called.
void tvqSafariExtensionEnabled(std::function<void(bool)> callback);
// Opens Safari's settings at the extension; here only a log line says it cannot.
void tvqShowSafariExtensionSettings();
