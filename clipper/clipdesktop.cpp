/*
 * Builds the default set of clip actions from Qt's own desktop calls; the three lambdas capture
 * nothing, so the returned struct depends on no other object.
 */
#include "clipdesktop.h"

#include "childprocess.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

ClipDesktop ClipDesktop::systemDefault()
{
    ClipDesktop desktop;
    desktop.revealFile = [](const QString &absolutePath) {
        platform::prepareForChildStartedElsewhere();
        // QFileInfo::absolutePath() drops the file name: for /v/clip.mp4 the folder /v is opened.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(absolutePath).absolutePath()));
    };
    desktop.openFile = [](const QString &absolutePath) {
        platform::prepareForChildStartedElsewhere();
        QDesktopServices::openUrl(QUrl::fromLocalFile(absolutePath));
    };
    desktop.chooseFolder = [](const QString &title, const QString &startFolder) -> QString {
        // A widget dialog needs a QApplication; without one the caller gets the same empty text as
        // after a cancel.
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return QString();
        return QFileDialog::getExistingDirectory(nullptr, title, startFolder,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    };
    return desktop;
}
