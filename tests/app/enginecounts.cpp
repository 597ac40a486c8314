#include "enginecounts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QString>

#include <atomic>

// The per-collection statistics ("Used memory after GC: N") come under the allocator category.

// Qt's hook table (qhooks_p.h): entry 3 is called for every QObject made, entry 4 for every
// QObject destroyed; entries 0 to 2 describe the table. Its layout is kept stable for tools.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace enginecounts {

namespace {

constexpr int kAddQObject = 3;
constexpr int kRemoveQObject = 4;

std::atomic<qint64> objects{0};
QtMessageHandler previousHandler = nullptr;
qint64 usedAfterGc = -1;
qint64 largeAfterGc = -1;

void added(QObject *)
{
    objects.fetch_add(1, std::memory_order_relaxed);
}

void removed(QObject *)
{
    objects.fetch_sub(1, std::memory_order_relaxed);
}

// The number at the end of a statistics line such as "Used memory after GC: 123456".
qint64 trailingNumber(const QString &line)
{
    const qsizetype colon = line.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? -1 : line.mid(colon + 1).trimmed().toLongLong();
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrncmp(context.category, "qt.qml.gc.", 10) == 0) {
        if (message.startsWith(QLatin1String("Used memory after GC:")))
            usedAfterGc = trailingNumber(message);
        else if (message.startsWith(QLatin1String("Large item memory after GC:")))
            largeAfterGc = trailingNumber(message);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

void install()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&added);
    qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&removed);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.gc.*.debug=true"));
    previousHandler = qInstallMessageHandler(handler);
}

qint64 liveObjects()
{
    return objects.load(std::memory_order_relaxed);
}

qint64 jsHeapAfterGc(QJSEngine *engine)
{
    // Objects already given up wait for the event loop to delete them.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    usedAfterGc = -1;
    largeAfterGc = -1;
    engine->collectGarbage();
    if (usedAfterGc < 0)
        return -1;
    return usedAfterGc + std::max<qint64>(0, largeAfterGc);
}

} // namespace enginecounts
