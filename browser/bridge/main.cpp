// tovaro-bridge: the native-messaging host the browsers' manifests name. It relays one message
// between the browser and the application running beside it, and starts that application when
// it is not running.

#include "nativehostbridge.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return runNativeHostBridge(argc, argv, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tovaro")));
}
