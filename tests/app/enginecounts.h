#pragma once
// What the engines themselves count, for checks that memory is given back without asking the
// operating system: the live QObjects of the process (Qt's object hooks, the ones debugging
// tools use) and the QML engine's JavaScript heap after a collection (its own GC statistics).
//
// install() must run before the QML engine is created (the engine reads whether to keep GC
// statistics when it starts) and before the objects to be counted are made. It installs a
// message handler that swallows the statistics lines and passes every other message to the
// handler that was there before.

#include <QtGlobal>

class QJSEngine;

namespace enginecounts {

// Starts counting QObjects and keeping the GC statistics. Call once, early.
void install();
// QObjects alive now.
qint64 liveObjects();
// Runs a full collection of `engine` (after the deferred deletions the event loop has queued)
// and returns the bytes its heap uses after it, large items included; -1 when the engine
// reported no statistics.
qint64 jsHeapAfterGc(QJSEngine *engine);

} // namespace enginecounts
