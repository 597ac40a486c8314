// tovaro-clip: cuts one clip through the real ClipController, for bench/clip.sh.
//
//   tovaro-clip URL START END MAXHEIGHT FOLDER
//
// MAXHEIGHT is the clip's picture height limit (-1 for 1080, 0 for an MP3). Prints the elapsed
// seconds on standard error and the clip's path as the last line of standard output.
// Exit status: 0 finished, 1 failed (the message on standard error), 2 bad usage.

#include "clipcontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VodarideDovurir"));
    QCoreApplication::setApplicationName(QStringLiteral("tovaro-clip"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    bool heightOk = false;
    const int maxHeight = args.size() == 5 ? args.at(3).toInt(&heightOk) : 0;
    if (args.size() != 5 || !heightOk) {
        std::fprintf(stderr, "usage: tovaro-clip URL START END MAXHEIGHT FOLDER\n");
        return 2;
    }

    ClipController controller;
    QTextStream out(stdout);
    QTextStream err(stderr);
    QElapsedTimer clock;
    int status = 1;
    QObject::connect(&controller, &ClipController::clipFinished, &app, [&](const QString &path) {
        err << QStringLiteral("clip finished in %1 s\n").arg(clock.elapsed() / 1000.0, 0, 'f', 3);
        out << path << '\n';
        status = 0;
        app.quit();
    });
    QObject::connect(&controller, &ClipController::clipFailed, &app, [&](const QString &message) {
        err << QStringLiteral("clip failed after %1 s: %2\n").arg(clock.elapsed() / 1000.0, 0, 'f', 3).arg(message);
        app.quit();
    });
    clock.start();
    controller.clip(args.at(0), args.at(1), args.at(2), maxHeight, QStringLiteral("Bench"), args.at(4));
    if (!controller.busy())
        return 1; // rejected at once (reported above)
    app.exec();
    return status;
}
