// The pacing of the transfer thread under the speed limits, on a simulated clock: the bytes
// taken over every window, the turns of the waiting connections, limits changed or lifted
// during a download, and the global limit beside the tasks' own.

#include "transferpacer.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

constexpr qint64 KiB = 1024;

// Transfers reading from fast sockets, run the way the transfer thread runs them: each pass
// hands back the waiting ones first (they take the chunk they hold), then every running one
// reads chunk after chunk until it is told to wait; the next pass comes when the pacer says.
struct Simulation
{
    struct Transfer
    {
        quint64 id = 0;
        qint64 chunk = 0;
        bool paused = false;
        qint64 taken = 0;
        qint64 lastTakeMs = 0;
        qint64 longestGapMs = 0; // while the limit allowed bytes
    };

    TransferPacer pacer;
    std::vector<std::unique_ptr<Transfer>> transfers;
    qint64 now = 0;
    // Bytes taken, per 10 ms slot of the run.
    std::vector<qint64> perSlot;

    Transfer &add(quint64 id, TransferPacer::Limit global, TransferPacer::Limit task, qint64 chunk)
    {
        pacer.join(id, global, task);
        auto t = std::make_unique<Transfer>();
        t->id = id;
        t->chunk = chunk;
        t->lastTakeMs = now;
        transfers.push_back(std::move(t));
        return *transfers.back();
    }

    Transfer *find(quint64 id)
    {
        for (auto &t : transfers) {
            if (t->id == id)
                return t.get();
        }
        return nullptr;
    }

    void took(Transfer &t)
    {
        t.taken += t.chunk;
        t.longestGapMs = std::max(t.longestGapMs, now - t.lastTakeMs);
        t.lastTakeMs = now;
        const size_t slot = size_t(now / 10);
        if (perSlot.size() <= slot)
            perSlot.resize(slot + 1, 0);
        perSlot[slot] += t.chunk;
    }

    // Runs passes until `untilMs`; false when a handed-back transfer was refused its chunk.
    bool run(qint64 untilMs)
    {
        while (now < untilMs) {
            for (const quint64 id : pacer.release(now)) {
                Transfer *t = find(id);
                if (!t || !t->paused || !pacer.admit(id, t->chunk))
                    return false;
                t->paused = false;
                took(*t);
            }
            for (auto &t : transfers) {
                // libcurl reads at most this many buffers in one pass of a transfer.
                for (int reads = 0; !t->paused && reads < 100; ++reads) {
                    if (pacer.admit(t->id, t->chunk))
                        took(*t);
                    else
                        t->paused = true;
                }
            }
            const qint64 wait = pacer.msUntilRelease(now);
            now += std::clamp<qint64>(wait < 0 ? 50 : wait, 1, 50);
        }
        return true;
    }

    qint64 takenBetween(qint64 fromMs, qint64 toMs) const
    {
        qint64 sum = 0;
        for (size_t slot = size_t(fromMs / 10); slot < size_t(toMs / 10) && slot < perSlot.size(); ++slot)
            sum += perSlot[slot];
        return sum;
    }

    // The worst ratio of bytes taken to bytes allowed over the 5 s windows (in 100 ms steps)
    // that lie in [fromMs, toMs), with `rate` bytes per second allowed.
    QPair<double, double> windowRatios(qint64 fromMs, qint64 toMs, qint64 rate) const
    {
        double lowest = 1e9;
        double highest = 0;
        for (qint64 start = fromMs; start + 5000 <= toMs; start += 100) {
            const double ratio = double(takenBetween(start, start + 5000)) / (double(rate) * 5.0);
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
        }
        return {lowest, highest};
    }
};

} // namespace

class TestPacer : public QObject
{
    Q_OBJECT

private slots:
    void limitHoldsOverEveryWindow_data();
    void limitHoldsOverEveryWindow();
    void limitChangedDuringDownload_data();
    void limitChangedDuringDownload();
    void liftedLimitLetsEveryoneGo();
    void noCreditPilesUpBeforeTheFirstRead();
    void taskLimitsBesideGlobal();
    void handedBackChunkIsPaidOnce();
    void chunkSizes_data();
    void chunkSizes();
};

void TestPacer::limitHoldsOverEveryWindow_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("taskLimit"); // the limit is the task's own, not the global one

    for (const qint64 rate : {16 * KiB, 500 * 1000LL, 4 * 1024 * KiB, 64 * 1024 * KiB}) {
        for (const int connections : {1, 16}) {
            QTest::addRow("%lld B/s, %d connections, global", rate, connections) << rate << connections << false;
            QTest::addRow("%lld B/s, %d connections, task", rate, connections) << rate << connections << true;
        }
    }
}

void TestPacer::limitHoldsOverEveryWindow()
{
    QFETCH(qint64, rate);
    QFETCH(int, connections);
    QFETCH(bool, taskLimit);

    std::atomic<qint64> global{taskLimit ? 0 : rate};
    std::atomic<qint64> task{taskLimit ? rate : 0};
    Simulation sim;
    const qint64 chunk = TransferPacer::chunkFor(rate);
    for (int k = 0; k < connections; ++k)
        sim.add(quint64(k + 1), &global, &task, chunk);
    QVERIFY(sim.run(30000));

    const auto [lowest, highest] = sim.windowRatios(1000, 30000, rate);
    QVERIFY2(lowest >= 0.9 && highest <= 1.1, qPrintable(QStringLiteral("%1 .. %2").arg(lowest).arg(highest)));
    // Every connection gets its turn: equal shares, and none waits much longer than a round
    // of all of them.
    qint64 least = sim.transfers.front()->taken;
    qint64 most = least;
    for (const auto &t : sim.transfers) {
        least = std::min(least, t->taken);
        most = std::max(most, t->taken);
        const qint64 round = connections * chunk * 1000 / rate;
        QVERIFY2(t->longestGapMs <= 2 * round + 100, qPrintable(QString::number(t->longestGapMs)));
    }
    QVERIFY2(most - least <= 2 * chunk, qPrintable(QStringLiteral("%1 .. %2").arg(least).arg(most)));
}

void TestPacer::limitChangedDuringDownload_data()
{
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<int>("connections");
    QTest::newRow("halved, 16 connections") << 1000 * 1000LL << 500 * 1000LL << 16;
    QTest::newRow("halved, 1 connection") << 1000 * 1000LL << 500 * 1000LL << 1;
    QTest::newRow("doubled, 16 connections") << 500 * 1000LL << 1000 * 1000LL << 16;
    QTest::newRow("set during an unlimited download") << 0LL << 2 * 1024 * KiB << 16;
}

void TestPacer::limitChangedDuringDownload()
{
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    QFETCH(int, connections);

    std::atomic<qint64> global{before};
    Simulation sim;
    // The chunk is chosen when a transfer starts.
    const qint64 chunk = TransferPacer::chunkFor(before);
    for (int k = 0; k < connections; ++k)
        sim.add(quint64(k + 1), &global, nullptr, chunk);
    QVERIFY(sim.run(10000));
    if (before > 0) {
        const auto [lowest, highest] = sim.windowRatios(1000, 10000, before);
        QVERIFY2(lowest >= 0.9 && highest <= 1.1, qPrintable(QStringLiteral("%1 .. %2").arg(lowest).arg(highest)));
    }
    global = after;
    QVERIFY(sim.run(30000));
    const auto [lowest, highest] = sim.windowRatios(11000, 30000, after);
    QVERIFY2(lowest >= 0.9 && highest <= 1.1, qPrintable(QStringLiteral("%1 .. %2").arg(lowest).arg(highest)));
}

void TestPacer::liftedLimitLetsEveryoneGo()
{
    std::atomic<qint64> global{10 * KiB};
    TransferPacer pacer;
    QCOMPARE(pacer.msUntilRelease(0), -1); // nobody waits
    for (quint64 id = 1; id <= 3; ++id)
        pacer.join(id, &global, nullptr);
    // The first chunk spends the starting credit; the others wait, in the order they came.
    QVERIFY(pacer.admit(1, 64 * KiB));
    QVERIFY(!pacer.admit(2, 1000));
    QVERIFY(!pacer.admit(3, 1000));
    QVERIFY(!pacer.admit(1, 1000));
    QCOMPARE(pacer.waitingCount(), 3);
    QVERIFY(pacer.msUntilRelease(0) > 1000); // the debt takes seconds to pay back
    QVERIFY(pacer.release(100).isEmpty());

    global = 0;
    QCOMPARE(pacer.msUntilRelease(100), 0);
    QCOMPARE(pacer.release(100), (QList<quint64>{2, 3, 1}));
    QCOMPARE(pacer.waitingCount(), 0);
    for (quint64 id = 1; id <= 3; ++id) {
        QVERIFY(pacer.admit(id, 1000)); // the chunk each held
        QVERIFY(pacer.admit(id, 64 * KiB));
    }
    // A transfer that ends while waiting leaves the line.
    global = 10 * KiB;
    pacer.release(200);
    QVERIFY(pacer.admit(1, 64 * KiB));
    QVERIFY(!pacer.admit(2, 1000));
    pacer.leave(2);
    QVERIFY(!pacer.isWaiting(2));
    QCOMPARE(pacer.msUntilRelease(200), -1);
}

// Connections that wait seconds for their answers leave the bucket untouched: the first to
// read takes one chunk and then waits its turn like the others, whatever credit the wait
// would have piled up.
void TestPacer::noCreditPilesUpBeforeTheFirstRead()
{
    std::atomic<qint64> global{1024 * KiB};
    TransferPacer pacer;
    for (quint64 id = 1; id <= 3; ++id)
        pacer.join(id, &global, nullptr);
    QVERIFY(pacer.release(0).isEmpty());
    QVERIFY(pacer.release(3000).isEmpty()); // the answers take three seconds
    QVERIFY(pacer.admit(1, 16 * KiB));
    QVERIFY(!pacer.admit(1, 16 * KiB));
    QVERIFY(!pacer.admit(2, 16 * KiB));
    QVERIFY(!pacer.admit(3, 16 * KiB));
    // From there the line takes turns.
    QList<quint64> served;
    for (qint64 now = 3000; served.size() < 6 && now < 4000; now += 5) {
        for (const quint64 id : pacer.release(now)) {
            served.append(id);
            QVERIFY(pacer.admit(id, 16 * KiB));  // the chunk it held
            QVERIFY(!pacer.admit(id, 16 * KiB)); // and the next waits
        }
    }
    QCOMPARE(served, (QList<quint64>{1, 2, 3, 1, 2, 3}));
}

void TestPacer::taskLimitsBesideGlobal()
{
    // Global 300 KB/s; task A has 100 KB/s of its own, task B none: A keeps to its limit and
    // B has the rest of the global one.
    std::atomic<qint64> global{300 * 1000};
    std::atomic<qint64> taskA{100 * 1000};
    std::atomic<qint64> taskB{0};
    Simulation sim;
    const qint64 chunk = TransferPacer::chunkFor(100 * 1000);
    for (int k = 0; k < 4; ++k) {
        sim.add(quint64(k + 1), &global, &taskA, chunk);
        sim.add(quint64(k + 11), &global, &taskB, chunk);
    }
    QVERIFY(sim.run(21000));
    qint64 a = 0;
    qint64 b = 0;
    for (const auto &t : sim.transfers) {
        (t->id < 10 ? a : b) += t->taken;
    }
    // Over 20 s after the first second (plus the starting credit and a chunk in debt).
    const auto near = [](qint64 got, qint64 want) { return got >= want * 9 / 10 && got <= want * 11 / 10; };
    const qint64 total = sim.takenBetween(1000, 21000);
    QVERIFY2(near(total, 300 * 1000 * 20), qPrintable(QString::number(total)));
    QVERIFY2(near(a, 100 * 1000 * 21), qPrintable(QString::number(a)));
    QVERIFY2(near(b, 200 * 1000 * 21), qPrintable(QString::number(b)));
}

void TestPacer::handedBackChunkIsPaidOnce()
{
    std::atomic<qint64> global{100 * 1000};
    TransferPacer pacer;
    pacer.join(1, &global, nullptr);
    pacer.release(0);
    QCOMPARE(pacer.credit(&global), 1); // enough for one chunk to go at once
    QVERIFY(pacer.admit(1, 5001));      // into debt
    QCOMPARE(pacer.credit(&global), -5000);
    QVERIFY(!pacer.admit(1, 8000));
    QCOMPARE(pacer.credit(&global), -5000); // a waiting chunk costs nothing yet
    QCOMPARE(pacer.msUntilRelease(0), 51);  // 5001 bytes at 100 KB/s
    QVERIFY(pacer.release(50).isEmpty());
    QCOMPARE(pacer.release(51), QList<quint64>{1});
    QCOMPARE(pacer.credit(&global), 100 - 8000); // charged as it was handed back
    QVERIFY(pacer.admit(1, 8000));               // and not again when it takes the chunk
    QCOMPARE(pacer.credit(&global), 100 - 8000);
    QVERIFY(!pacer.admit(1, 8000));
}

void TestPacer::chunkSizes_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<long>("chunk");
    QTest::newRow("no limit") << 0LL << 65536L;
    QTest::newRow("fast") << 100 * 1024 * KiB << 65536L;
    QTest::newRow("500 KB/s") << 500 * 1000LL << 62500L;
    QTest::newRow("16 KiB/s") << 16 * KiB << 2048L;
    QTest::newRow("slow") << 100LL << 1024L;
}

void TestPacer::chunkSizes()
{
    QFETCH(qint64, rate);
    QFETCH(long, chunk);
    QCOMPARE(TransferPacer::chunkFor(rate), chunk);
}

QTEST_GUILESS_MAIN(TestPacer)
#include "tst_pacer.moc"
