#pragma once
// The log file "qml_debug.txt" in the application data folder, with one older generation
// "qml_debug.txt.1". Every message but debug messages is appended as one line
// "yyyy-MM-dd hh:mm:ss [LEVEL] text". Both files are readable by their owner only (one an
// older version left open to others is tightened, before a rotation too), URLs in
// a message lose their user info, query and fragment, and a message logged while a line is
// being written (by something the handler calls) is dropped instead of waiting for itself.

#include <QString>
#include <QtGlobal>

namespace tovaro::logfile {

// A file larger than this is rotated before the next line is written.
constexpr qint64 RotationLimit = 5242880;

// The handler given to qInstallMessageHandler.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
void install();

// The text with every "scheme://" URL cut to scheme, host, port and path.
QString redactUrls(const QString &text);

// Called while a line is being written, with the log lock held; tests use it to log from
// inside the handler. Null by default.
using WriteHook = void (*)();
void setWriteHook(WriteHook hook);

} // namespace tovaro::logfile
