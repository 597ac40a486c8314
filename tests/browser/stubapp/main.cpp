// Stand-in for the application in the bridge tests: what tovaro-bridge starts when nobody
// listens. It listens with the real NativeHost on the port the bridge uses, records what it
// receives and its environment in stub.log beside itself, and quits a moment after the first
// message (or after 30 seconds). With TOVARO_STUB_STALL_MS set it stalls that long right after
// it began to listen, as the application does while it loads its windows.

#include "nativehost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

namespace {

void record(const QByteArray &line)
{
    QFile log(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("stub.log")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line + '\n');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    record("pid " + QByteArray::number(QCoreApplication::applicationPid()));
    record("restart-pid " + (qEnvironmentVariableIsSet("TOVARO_RESTART_PID") ? qgetenv("TOVARO_RESTART_PID")
                                                                              : QByteArray("unset")));
    record("arguments " + QByteArray::number(argc - 1));
    NativeHost host;
    auto quitSoon = [] { QTimer::singleShot(500, qApp, &QCoreApplication::quit); };
    QObject::connect(&host, &NativeHost::urlIntercepted, &app, [quitSoon](const QString &url) {
        record("url " + url.toUtf8());
        quitSoon();
    });
    QObject::connect(&host, &NativeHost::extensionDetected, &app,
                     [](const QString &id) { record("extension " + id.toUtf8()); });
    if (!host.start()) {
        record("listen failed");
        return 1;
    }
    record("listening");
    const int stallMs = qEnvironmentVariableIntValue("TOVARO_STUB_STALL_MS");
    if (stallMs > 0) {
        QThread::msleep(ulong(stallMs));
        record("stalled " + QByteArray::number(stallMs));
    }
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
