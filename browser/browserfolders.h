#pragma once
// The browser side of the extension prompt that needs no controller: where the Chromium
// browsers keep their profiles, whether the application's extension is installed in one of
// them, the copy of the unpacked extension, and the "vodaridedovurir://extensions/…" links.

#include <QString>
#include <QStringList>

#include <optional>

namespace browserfolders {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
QString configHome();
// The Chromium browsers' folders under configHome(), in the order they are searched: Google
// Chrome, Chromium, Microsoft Edge, Brave, Opera.
QStringList chromiumBrowserFolders();
// The unpacked Chromium extension shipped with the application:
// "../share/tovaro/extensions/chrome" from the executable's folder.
QString defaultExtensionFolderPath();

// A browser named by a custom link, and how to open its extensions page.
struct BrowserLaunch
{
    QString name;    // "chrome", "edge", "brave" or "opera"
    QString page;    // "chrome://extensions/" …
    QString program; // the browser found on PATH; empty when it is not installed
};

// The launch a "vodaridedovurir://extensions/<browser>" link asks for (the prefix in any letter
// case; the name trimmed, lower-cased, one trailing "/" dropped). Nothing for other links.
std::optional<BrowserLaunch> customUrlLaunch(const QString &url);
// Starts the browser detached with its extensions page; false when it is not installed or did
// not start.
bool startBrowser(const BrowserLaunch &launch);

} // namespace browserfolders

// Whether a folder "Extensions/<id>" exists in one of the browsers' six profiles ("Default",
// "Profile 1" … "Profile 5") or directly under a browser folder.
bool isChromiumExtensionOnDisk(const QString &id);

// Copies a folder with its hidden entries; a file replaces one of the same name and is made
// readable and writable by its owner only. False at the first failure.
bool copyDirectoryRecursive(const QString &source, const QString &target);
