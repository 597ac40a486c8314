#pragma once
// The process entry of the application: single instance, log file, settings migration, the
// controller, the QML main window and the event loop, and the way out.

#include <QStringList>

class AppController;
class FileOpenForwarder;
class QObject;
class QQmlEngine;
class ThemeManager;

namespace tovaro {

// The start flags among the arguments after the program name (exact, case-sensitive):
// "--tray", "--silent" and "--minimized" start hidden, "--post-install" is accepted and
// ignored; every other argument is forwarded to the controller once the main window exists.
struct StartFlags {
    bool startHidden = false;
    QStringList forwarded;
};
StartFlags parseStartFlags(const QStringList &argumentsAfterProgram);

// Points the file-open forwarder at `controller`, delivers what it collected, then the
// forwarded command-line arguments: each as one queued call of onArgumentsReceived(QStringList).
void handOverArguments(QObject *controller, FileOpenForwarder *forwarder, const QStringList &forwarded);

// The environment variable that makes the program print the milliseconds from its process
// start to the main window's creation on standard output, and quit (start-up benchmark).
extern const char StartupTimeVariable[];

// Exactly one argument, "--version" (case-sensitive): the program answers with its version
// and build on standard output and exits; in any other position or spelling it is an ordinary
// argument.
bool isVersionQuery(int argc, char **argv);
// Prints "Tovaro <version> (build <build>)" and a newline; returns 0.
int printVersion();

// A Chromium browser starts the program as its native-messaging host: the first argument
// begins with "chrome-extension://" (case-sensitive; a later position does not count).
bool isBridgeLaunch(int argc, char **argv);

// What the QML documents reach of the program, on `engine`: the interface's drawn images and the
// six root-context objects "Theme", "App", "TaskModel", "Clipboard", "Registry" and "Clip".
void publishToQml(QQmlEngine *engine, ThemeManager *theme, AppController *controller, QObject *clipper);

// Chooses, before the application object exists, Qt Quick's single-threaded render loop for
// every window of the program, unless the environment already names one (QSG_RENDER_LOOP). A
// render thread per window costs each progress window about ten times the memory of the window
// itself, and much of it stays in the process after the window closed.
void chooseRenderLoop();

// Blocks of at least this many bytes come straight from the system and go back to it when freed.
inline constexpr qsizetype LargeBlockBytes = 128 * 1024;
// Makes the allocator keep to LargeBlockBytes for the rest of the process. By default it raises
// its bound after each large block freed, so that the next blocks of that size (a download's
// write buffer, a window's pixels) land in the heap; a batch of downloads with a window each
// then leaves the heap tens of megabytes larger for good, its free space pinned between the
// few blocks still in use.
void returnLargeBlocksWhenFreed();

// Runs the application; the result is the process exit code.
int runApplication(int argc, char **argv);

} // namespace tovaro
