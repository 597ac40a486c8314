// tovaro-tasklist-bench: the task list's C++ side over a large database (made by
// tovaro-tasklist-state in the application data folder the environment names).
//
//   tovaro-tasklist-bench [--live N] [--ticks T]
//
// Opens the database, makes the engine and the list as the application controller does, and
// measures, printing one "name value" line per figure on standard output:
//   - the start: the deferred start-up's setInitialIds (unfinished ids, at most 1000, then the
//     first 50 finished) and the records of the first 30 rows (what the first frame shows);
//   - N unfinished tasks (default 20) adopted into the engine, as interrupted downloads are;
//   - one status tick (the main window's seventeen calls a second), T times (default 21), at
//     the start, at 10,000 and at 100,000 rows (or the end of the database): median and worst;
//   - loadMoreCompleted, page after page up to 10,000 and then 100,000 rows: median and worst
//     per range and over the range's last 100 pages, also with the records of the 30 rows at
//     the end of the list read after each page;
//   - resident memory at each of those sizes, and the keyed sorts at the last size.

#include "benchstats.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "engineowner.h"
#include "tasklistmodel.h"
#include "tasklistowner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char OrganisationName[] = "VodarideDovurir";
const char ApplicationName[] = "Tovaro";

// What the controller gives the engine and the list.
class BenchOwner : public QObject, public EngineOwner, public TaskListOwner
{
public:
    BenchOwner()
        : db(new Database(this))
    {
    }

    Database *database() const override { return db; }
    bool disableSeeding() const override { return false; }
    bool allowQualityFallback() const override { return true; }
    QString getUniqueFilename(const QString &fileName, const QString &) const override { return fileName; }
    bool verifyTorrentFilesExist(const QString &, const QString &, const QString &, const QList<int> &) const override
    {
        return false;
    }
    void askUrlRefresh(qint64, const QString &, const QString &) override {}
    bool isResolvingStream(qint64) const override { return false; }
    void deleteTask(qint64, bool) override {}
    void openFileNative(const QString &) override {}
    void showInFolder(const QString &) override {}

    Database *db;
};

using bench::rssMiB;

using bench::msSince;
using bench::print;
using bench::Stats;

// Reads every role of `count` rows starting at `first`, as delegates being created would.
void readRows(const TaskListModel &model, int first, int count)
{
    const int end = std::min(model.rowCount(), first + count);
    for (int row = std::max(0, first); row < end; ++row) {
        const QModelIndex index = model.index(row);
        for (int role = TaskListModel::TaskIdRole; role <= TaskListModel::QueueIdRole; ++role)
            (void)model.data(index, role);
    }
}

// The main window's status tick: the title, four figures for each of the three categories,
// the activity line, the first running task, the torrent tray icon.
void statusTick(const TaskListModel &model)
{
    (void)model.getDynamicTitle(false);
    for (int c = 0; c <= 2; ++c) {
        (void)model.categoryActiveCount(c);
        (void)model.categoryActiveProgress(c);
        (void)model.categoryPausedCount(c);
        (void)model.categoryPausedProgress(c);
    }
    (void)model.activeCount(false);
    (void)model.activeDownloadingTaskId();
    (void)model.torrentActiveCount();
    (void)model.activeTorrentTooltip();
}

void measureTicks(const TaskListModel &model, int ticks, const char *medianName, const char *worstName)
{
    Stats stats;
    for (int i = 0; i < ticks; ++i) {
        QElapsedTimer timer;
        timer.start();
        statusTick(model);
        stats.add(msSince(timer));
    }
    print(medianName, stats.median());
    print(worstName, stats.worst());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(OrganisationName));
    QCoreApplication::setApplicationName(QLatin1String(ApplicationName));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures the task list over a large database."));
    parser.addHelpOption();
    const QCommandLineOption liveOption(QStringLiteral("live"), QStringLiteral("Tasks adopted into the engine."),
                                        QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption ticksOption(QStringLiteral("ticks"), QStringLiteral("Status ticks per size."),
                                         QStringLiteral("T"), QStringLiteral("21"));
    parser.addOptions({liveOption, ticksOption});
    parser.process(app);
    const int live = parser.value(liveOption).toInt();
    const int ticks = std::max(1, parser.value(ticksOption).toInt());

    BenchOwner owner;
    if (!owner.db->open()) {
        std::fprintf(stderr, "tovaro-tasklist-bench: cannot open the database\n");
        return 1;
    }
    auto *engine = new DownloadEngine(&owner);
    auto *model = new TaskListModel(engine, &owner);
    print("rss_open_mib", rssMiB());

    // The deferred start-up.
    QElapsedTimer timer;
    timer.start();
    const QList<qint64> unfinished = owner.db->loadActiveIds(1000);
    QList<qint64> ids = unfinished;
    for (qint64 id : owner.db->loadCompletedIds(50, 0)) {
        if (!ids.contains(id))
            ids.append(id);
    }
    model->setInitialIds(ids);
    readRows(*model, 0, 30);
    print("start_rows", model->rowCount());
    print("start_ms", msSince(timer));
    for (int i = 0; i < live && i < unfinished.size(); ++i)
        engine->adoptTask(owner.db->loadTask(unfinished.at(i)));
    print("live_tasks", engine->tasks.size());
    print("rss_start_mib", rssMiB());
    measureTicks(*model, ticks, "tick_start_median_ms", "tick_start_worst_ms");

    // Paging, as the list scrolled to its end asks.
    bool more = true;
    for (const int target : {10000, 100000}) {
        Stats pages;
        Stats pagesWithRows;
        while (more && model->rowCount() < target) {
            QElapsedTimer page;
            page.start();
            more = model->loadMoreCompleted();
            pages.add(msSince(page));
            readRows(*model, model->rowCount() - 30, 30);
            pagesWithRows.add(msSince(page));
        }
        const QByteArray size = QByteArray::number(target / 1000) + "k";
        print(("rows_at_" + size).constData(), model->rowCount());
        print(("pages_to_" + size).constData(), double(pages.values.size()));
        print(("page_" + size + "_median_ms").constData(), pages.median());
        print(("page_" + size + "_worst_ms").constData(), pages.worst());
        print(("page_rows_" + size + "_median_ms").constData(), pagesWithRows.median());
        print(("page_rows_" + size + "_worst_ms").constData(), pagesWithRows.worst());
        // The last 100 pages of the range: the cost at that size.
        Stats last;
        for (size_t i = pages.values.size() > 100 ? pages.values.size() - 100 : 0; i < pages.values.size(); ++i)
            last.add(pages.values[i]);
        print(("page_last100_" + size + "_median_ms").constData(), last.median());
        print(("page_last100_" + size + "_worst_ms").constData(), last.worst());
        print(("rss_" + size + "_mib").constData(), rssMiB());
        measureTicks(*model, ticks, ("tick_" + size + "_median_ms").constData(),
                     ("tick_" + size + "_worst_ms").constData());
    }

    // Keyed sorts over the whole list, and the way back to the default order.
    for (const char *key : {"name", "size", "date", "status", "default"}) {
        QElapsedTimer sort;
        sort.start();
        model->sortBy(QString::fromLatin1(key), qstrcmp(key, "date") == 0 || qstrcmp(key, "size") == 0);
        print(("sort_" + QByteArray(key) + "_ms").constData(), msSince(sort));
    }
    print("rss_end_mib", rssMiB());
    return 0;
}
