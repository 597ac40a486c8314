#pragma once
// The install root that an update replaces: the parent of the program's folder, made by
// scripts/make-install-root.sh (bin/ with the programs, share/tovaro/, the marker file).
// Anything else (a build folder, a `cmake --install` prefix, a system folder) is never
// replaced.

#include <QString>
#include <QtGlobal>

namespace services {

// The marker file at the top of an install root.
inline constexpr char InstallRootMarker[] = ".tovaro-root";

struct InstallRoot
{
    QString path;    // canonical; empty when refused
    QString refusal; // why it was refused; empty when accepted

    bool accepted() const { return refusal.isEmpty() && !path.isEmpty(); }
};

// The install root of a program in `executableFolder`: that folder's canonical parent,
// accepted only when it is not "/", "/usr", "/usr/local", "/opt", "/home" or `homeFolder`,
// holds the marker as a regular file, is a folder owned by `userId` (-1: this process's
// effective user), and its own parent is writable (the swap renames the root inside it).
InstallRoot findInstallRoot(const QString &executableFolder, const QString &homeFolder, qint64 userId = -1);

} // namespace services
