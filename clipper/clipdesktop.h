#pragma once
// The desktop actions around a finished clip: show it in its folder, open it, pick a folder.
// They sit behind these three functions so that the application can route them through its
// own desktop layer and tests can record them instead of opening windows. The defaults work
// on their own: the desktop's handler opens the file, or the folder that holds it, and the
// folder picker is Qt's folder dialog (nothing is shown without a widget application).

#include <QString>

#include <functional>

struct ClipDesktop
{
    // Shows the file `absolutePath` in its folder.
    std::function<void(const QString &absolutePath)> revealFile;
    // Opens the file `absolutePath` with its default application.
    std::function<void(const QString &absolutePath)> openFile;
    // A folder chooser titled `title`, opened at `startFolder`; the chosen folder, or an
    // empty text when the user cancelled.
    std::function<QString(const QString &title, const QString &startFolder)> chooseFolder;

    static ClipDesktop systemDefault();
};
