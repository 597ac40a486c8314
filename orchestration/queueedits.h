#pragma once
// The queue's contents for the queue page and the edits of its membership and order: the rows
// (live values over the stored ones), the live tasks of one queue, moving a task in the stored
// order, taking a task out, clearing the queue and the ids of one group. GUI thread only.

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtGlobal>

class Database;
class DownloadEngine;

namespace orchestration {

// The status word of an unfinished queue row (a fixed table; 3 and unknown values "Paused").
QString queueStatusWord(int status);

// The unfinished queued tasks (live values replacing the stored ones), then at most `limit`
// completed ones, newest first (all when `limit` is 0 or less). Empty without a database.
QVariantList queuedDownloadRows(const DownloadEngine &engine, Database *db, int limit);

// The live tasks of one queue: unfinished before Completed, then queue order, then id.
QVariantList queueTaskRows(const DownloadEngine &engine, qint64 queueId);

// The queue order that puts a task newly put into the queue after every unfinished queued task,
// live or stored (0 for an empty queue).
int nextQueueOrder(const DownloadEngine &engine, Database *db);

// Moves a task `direction` places in the queue as the queue page lists it (all queues, by queue
// order then id; a group at its first task's place): a task of a group among the group's
// tasks, a task without a group among the entries, a group counting as one. The stored order
// is written anew in that listing (a group's tasks next to each other); the live tasks follow.
// False when nothing moved.
bool moveTaskInQueue(DownloadEngine &engine, Database *db, qint64 taskId, int direction);

// Takes a task out of the queue, leaving it Paused (a running one through the engine). False
// when neither the engine nor the database holds it.
bool removeFromQueue(DownloadEngine &engine, Database *db, qint64 id);

// Takes every task out of the queue, finished ones included: running ones are paused, every
// unfinished one left Paused, all rows saved in one transaction. No row, history or file is
// deleted. Gives the ids taken out.
QList<qint64> clearQueue(DownloadEngine &engine, Database *db);

// The unfinished queued tasks of a group: the live ones, then the stored ones not listed yet.
QList<qint64> groupQueueIds(const DownloadEngine &engine, Database *db, const QString &group);
// A group's history: its live tasks in any queue and state, then its stored completed queued
// tasks not listed yet.
QList<qint64> groupHistoryIds(const DownloadEngine &engine, Database *db, const QString &group);

} // namespace orchestration
