// The pages' view of the task list: after every change of its source (inserted, removed, moved
// and changed rows, resets) and of its filter, it holds exactly the source rows its page shows,
// in source order, and says so without ever resetting. QAbstractItemModelTester watches it.

#include "taskfiltermodel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

struct Row {
    QString name;
    int status = 0; // a DownloadTask::Status number
    qint64 queueId = 0;
    bool isTorrent = false;
};

// A list with the task list's role names whose rows the test changes directly.
class RowsModel : public QAbstractListModel
{
public:
    enum { NameRole = Qt::UserRole + 1, StatusCodeRole, QueueIdRole, IsTorrentRole };
    // The rows are also the truth that the test computes its expected view from. Writing to them
    // directly sends no signals, so once a view is attached changes must go through the methods
    // below.
    std::vector<Row> rows;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(rows.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(rows.size()))
            return QVariant();
        const Row &row = rows[size_t(index.row())];
        switch (role) {
        case NameRole:
            return row.name;
        case StatusCodeRole:
            return row.status;
        case QueueIdRole:
            return row.queueId;
        case IsTorrentRole:
            return row.isTorrent;
        default:
            return QVariant();
        }
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{NameRole, "name"}, {StatusCodeRole, "statusCode"}, {QueueIdRole, "queueId"}, {IsTorrentRole, "isTorrent"}};
    }

    void insert(int at, const std::vector<Row> &added)
    {
        // The last row of the range is inclusive: two rows added at 3 are announced as 3 to 4. An
        // empty list would announce a range ending before it starts, which Qt does not accept, so
        // callers pass at least one row.
        beginInsertRows(QModelIndex(), at, at + int(added.size()) - 1);
        rows.insert(rows.begin() + at, added.begin(), added.end());
        endInsertRows();
    }
    void remove(int first, int last)
    {
        beginRemoveRows(QModelIndex(), first, last);
        // The end of erase is exclusive while last is inclusive, hence the extra one.
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        endRemoveRows();
    }
    void move(int from, int to)
    {
        // The target is the row to land in front of, counted before the move. Qt refuses a target
        // equal to from or from + 1, as nothing would move; the rows must then stay untouched and
        // endMoveRows must not be called.
        if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to))
            return;
        const Row row = rows[size_t(from)];
        rows.erase(rows.begin() + from);
        // Erasing the row has shifted the later ones up by one. Moving row 2 to 5 therefore
        // inserts at 4, while a move towards the front uses the target as it is.
        rows.insert(rows.begin() + (to > from ? to - 1 : to), row);
        endMoveRows();
    }
    void change(int at, const Row &row, const QList<int> &roles = {})
    {
        rows[size_t(at)] = row;
        // An empty role list tells listeners that any role may have changed.
        emit dataChanged(index(at), index(at), roles);
    }
    void replaceAll(const std::vector<Row> &all)
    {
        beginResetModel();
        rows = all;
        endResetModel();
    }
};

Row randomRow(QRandomGenerator &random, int serial)
{
    // Completed twice as often as the others; 12 is no status the program knows.
    static const int statuses[] = {7, 2, 3, 8, 7, 0, 12};
    static const char *const names[] = {"report", "Movie", "archive", "notes", "linux"};
    Row row;
    // The serial keeps names distinct, as in report-7.bin, so comparing names also tells rows
    // apart.
    row.name = QStringLiteral("%1-%2.bin").arg(QLatin1String(names[random.bounded(5)])).arg(serial);
    row.status = statuses[random.bounded(7)];
    row.isTorrent = random.bounded(4) == 0;
    row.queueId = random.bounded(5) == 0 ? 1 : 0;
    return row;
}

// Decides from the row alone whether a page shows it, without asking the model under test. The
// torrents page ignores the queue; the other kind takes only rows that are neither torrents nor
// queued.
bool shown(const Row &row, int kind, int filterMode, const QString &search)
{
    if (kind == TaskFilterModel::Torrents ? !row.isTorrent : (row.isTorrent || row.queueId > 0))
        return false;
    if (!search.isEmpty() && !row.name.contains(search, Qt::CaseInsensitive))
        return false;
    const bool finished = row.status == 7;
    // Mode 1 keeps unfinished rows, mode 2 finished ones, and other modes keep both. Only status 7
    // is finished, so the unknown 12 counts as unfinished.
    return filterMode == 1 ? !finished : filterMode == 2 ? finished : true;
}

} // namespace

class TestTaskFilter : public QObject
{
    Q_OBJECT
private slots:
    void followsEveryChange_data();
    void followsEveryChange();
};

void TestTaskFilter::followsEveryChange_data()
{
    // The column's name and type must match the QFETCH in the test, which is why the enum values
    // are cast to int.
    QTest::addColumn<int>("kind");
    QTest::newRow("home") << int(TaskFilterModel::HomeTasks);
    QTest::newRow("torrents") << int(TaskFilterModel::Torrents);
}

void TestTaskFilter::followsEveryChange()
{
    QFETCH(int, kind);
    // A fixed seed repeats the same changes from run to run, so a failing step can be reproduced;
    // adding the kind gives each page its own sequence.
    QRandomGenerator random(20261215u + quint32(kind));
    RowsModel source;
    int serial = 0;
    std::vector<Row> start;
    for (int i = 0; i < 30; ++i)
        start.push_back(randomRow(random, ++serial));
    source.rows = start;

    TaskFilterModel filter;
    filter.setKind(kind);
    filter.setSource(&source);
    QAbstractItemModelTester tester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The spy starts after the source is set, so only resets caused by later changes count.
    QSignalSpy resets(&filter, &QAbstractItemModel::modelReset);
    // Every change that leaves no row is announced before its removals, while rows exist.
    bool announced = false;
    int shownBefore = filter.rowCount();
    int emptied = 0;
    connect(&filter, &TaskFilterModel::aboutToEmpty, &filter, [&] {
        QVERIFY(filter.rowCount() > 0);
        announced = true;
    });
    // A search or filter that takes rows away says so before its first change and after its
    // last one.
    bool refiltering = false;
    bool dropping = false;
    int dropped = 0;
    connect(&filter, &TaskFilterModel::rowsAboutToBeDropped, &filter, [&] {
        QVERIFY(!dropping);
        dropping = true;
    });
    connect(&filter, &TaskFilterModel::rowsDropped, &filter, [&] {
        QVERIFY(dropping);
        dropping = false;
        ++dropped;
    });
    // Removals caused by the source need no such pair, so the rule applies only while the test
    // itself sets the filter or search.
    connect(&filter, &QAbstractItemModel::rowsAboutToBeRemoved, &filter, [&] {
        if (refiltering)
            QVERIFY(dropping);
    });

    // Compares the whole view with a fresh pass over the source. A failed check returns only from
    // this lambda, so the loop has to ask for failures itself.
    auto check = [&](const char *step) {
        if (shownBefore > 0 && filter.rowCount() == 0) {
            QVERIFY2(announced, step);
            ++emptied;
        }
        // An announcement counts only for the step it came in.
        announced = false;
        shownBefore = filter.rowCount();
        std::vector<int> expected;
        for (int row = 0; row < int(source.rows.size()); ++row) {
            if (shown(source.rows[size_t(row)], kind, filter.filterMode(), filter.searchText()))
                expected.push_back(row);
        }
        QVERIFY2(filter.rowCount() == int(expected.size()), step);
        for (int i = 0; i < int(expected.size()); ++i) {
            QVERIFY2(filter.sourceRow(i) == expected[size_t(i)], step);
            QCOMPARE(filter.index(i).data(RowsModel::NameRole).toString(), source.rows[size_t(expected[size_t(i)])].name);
        }
        QCOMPARE(filter.sourceCount(), int(source.rows.size()));
    };
    check("start");

    for (int step = 0; step < 600; ++step) {
        const int n = int(source.rows.size());
        switch (random.bounded(9)) {
        case 0: {
            std::vector<Row> added;
            for (int i = random.bounded(1, 4); i > 0; --i)
                added.push_back(randomRow(random, ++serial));
            source.insert(random.bounded(n + 1), added);
            check("insert");
            break;
        }
        case 1:
            if (n > 0) {
                const int first = random.bounded(n);
                // Removes one to three rows, clamped to the end: with 10 rows, first 9 and a draw
                // of 2, only row 9 goes.
                source.remove(first, std::min(n - 1, first + random.bounded(3)));
                check("remove");
            }
            break;
        case 2:
        case 3:
            if (n > 1) {
                source.move(random.bounded(n), random.bounded(n + 1));
                check("move");
            }
            break;
        case 4:
            if (n > 0) {
                const int at = random.bounded(n);
                Row row = source.rows[size_t(at)];
                // Only the status of the drawn row is used, so the name stays and no serial is
                // spent. It may equal the old status.
                row.status = randomRow(random, 0).status;
                source.change(at, row, random.bounded(2) ? QList<int>{RowsModel::StatusCodeRole} : QList<int>{});
                check("status changed");
            }
            break;
        case 5:
            if (n > 0) {
                const int at = random.bounded(n);
                Row row = source.rows[size_t(at)];
                // Flipping the queue and redrawing the torrent flag lets a row enter or leave
                // either page while its name and status stay.
                row.queueId = row.queueId > 0 ? 0 : 1;
                row.isTorrent = random.bounded(3) == 0;
                source.change(at, row);
                check("category changed");
            }
            break;
        case 6:
            refiltering = true;
            filter.setFilterMode(random.bounded(3));
            refiltering = false;
            check("filter");
            QVERIFY(!dropping);
            break;
        case 7: {
            // REP and movie match only if case is ignored, x occurs only in linux, and -1 finds
            // serials beginning with 1.
            static const char *const searches[] = {"", "", "REP", "movie", "x", "-1"};
            refiltering = true;
            filter.setSearchText(QLatin1String(searches[random.bounded(6)]));
            refiltering = false;
            check("search");
            QVERIFY(!dropping);
            break;
        }
        case 8:
            if (random.bounded(10) == 0) {
                std::vector<Row> all = source.rows;
                // The same rows in reverse order make a reset that changes positions but not
                // content.
                std::reverse(all.begin(), all.end());
                source.replaceAll(all);
                check("source reset");
            }
            break;
        }
        if (QTest::currentTestFailed())
            return;
    }
    // The source's resets reach the views as removals and insertions.
    QCOMPARE(resets.count(), 0);
    // Without these two counts the test could pass without the view ever emptying or a filter ever
    // dropping rows.
    QVERIFY(emptied > 0);
    QVERIFY(dropped > 0);
}

QTEST_GUILESS_MAIN(TestTaskFilter)
#include "tst_taskfilter.moc"
