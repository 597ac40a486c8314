// A program that restarts itself the way the application does. Started with any arguments, it
// makes a headless controller and asks it for a restart. Started as that restart (the
// predecessor's process id in its environment), it writes what it was given to the file named
// by TOVARO_RESTART_RECORD and ends: the first line "pid=" and the predecessor's id, then one
// argument per line.

#include "appcontroller.h"
#include "apptestutil.h"
#include "singleinstance.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(tovaro::RestartPidVariable)) {
        QCoreApplication app(argc, argv);
        const QString record = qEnvironmentVariable("TOVARO_RESTART_RECORD");
        QByteArray text = "pid=" + qgetenv(tovaro::RestartPidVariable) + '\n';
        for (const QString &argument : app.arguments().mid(1))
            text += argument.toUtf8() + '\n';
        // Written whole under another name first: the reader never sees half of it.
        QFile file(record + QStringLiteral(".part"));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 2;
        file.close();
        return QFile::rename(file.fileName(), record) ? 0 : 3;
    }

    apptest::prepareProcess();
    QApplication app(argc, argv);
    auto controller = apptest::makeController();
    QTimer::singleShot(0, controller.get(), &AppController::restartApp);
    return app.exec();
}
