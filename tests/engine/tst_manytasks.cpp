// Thousands of downloads in one folder: a new name is chosen by looking at that name alone (the
// files of the folder, the live tasks and the stored unfinished ones), never by reading the
// whole folder or going through every task; the left-over copies of sidecars are looked for
// once per folder, not once per finished download.

#include "atomicfile.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
#include "testowner.h"
#include "testutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kFiles = 10000;
constexpr int kLive = 2000;
constexpr int kStored = 2000;

bool makeEmptyFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class TestManyTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void uniqueNameAmongThousands_data();
    void uniqueNameAmongThousands();
    void sidecarCopiesAreLookedForOncePerFolder();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestOwner> owner;
    DownloadEngine *engine = nullptr;
    QList<qint64> liveIds;
};

void TestManyTasks::initTestCase()
{
    enginetest::removeDatabaseFiles();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    owner = std::make_unique<TestOwner>();
    QVERIFY(owner->databaseOpen());
    engine = owner->createEngine();

    // A folder of 10,000 finished files, 2,000 live downloads and 2,000 stored unfinished ones.
    const QDir folder(dir->path());
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(makeEmptyFile(folder.filePath(QStringLiteral("f%1.bin").arg(i))));
    const QString url = QStringLiteral("http://127.0.0.1:1/f");
    for (int i = 0; i < kLive; ++i)
        liveIds.append(engine->addTask(url, QStringLiteral("live%1.bin").arg(i), dir->path(), false));
    Database *db = owner->database();
    QVERIFY(db->beginTransaction());
    for (int i = 0; i < kStored; ++i) {
        DownloadTask stored;
        stored.id = 100000 + i;
        stored.url = url;
        stored.filename = QStringLiteral("stored%1.bin").arg(i);
        stored.savePath = dir->path();
        stored.status = i % 2 ? DownloadTask::Paused : DownloadTask::Queued;
        db->saveTask(&stored);
    }
    QVERIFY(db->commitTransaction());

    // A live task renamed and announced, as the engine and the controller do it.
    DownloadTask *renamed = engine->taskById(liveIds.at(1));
    QVERIFY(renamed);
    renamed->filename = QStringLiteral("renamed.bin");
    emit engine->taskUpdated(renamed->id);
    // A live task moved to another folder.
    DownloadTask *moved = engine->taskById(liveIds.at(2));
    QVERIFY(moved);
    moved->savePath = folder.filePath(QStringLiteral("elsewhere"));
    emit engine->taskStateChanged(moved->id);
    // A live task removed.
    engine->removeTask(liveIds.at(3), false);
    QVERIFY(!engine->taskById(liveIds.at(3)));
}

void TestManyTasks::cleanupTestCase()
{
    owner.reset();
    engine = nullptr;
    dir.reset();
}

void TestManyTasks::uniqueNameAmongThousands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder"); // below the test's folder; "." for the folder itself
    QTest::addColumn<int>("forLive");    // index of the live task asking, -1 for a new task
    QTest::addColumn<QString>("expected");

    QTest::newRow("free") << QStringLiteral("new.bin") << QStringLiteral(".") << -1 << QStringLiteral("new.bin");
    QTest::newRow("a file") << QStringLiteral("f9999.bin") << QStringLiteral(".") << -1
                            << QStringLiteral("f9999 (1).bin");
    QTest::newRow("a live task") << QStringLiteral("live1999.bin") << QStringLiteral(".") << -1
                                 << QStringLiteral("live1999 (1).bin");
    QTest::newRow("a live task asking for its own name") << QStringLiteral("live7.bin") << QStringLiteral(".") << 7
                                                         << QStringLiteral("live7.bin");
    QTest::newRow("a stored unfinished task") << QStringLiteral("stored1999.bin") << QStringLiteral(".") << -1
                                              << QStringLiteral("stored1999 (1).bin");
    QTest::newRow("a live task's old name") << QStringLiteral("live1.bin") << QStringLiteral(".") << -1
                                            << QStringLiteral("live1.bin");
    QTest::newRow("a live task's new name") << QStringLiteral("renamed.bin") << QStringLiteral(".") << -1
                                            << QStringLiteral("renamed (1).bin");
    QTest::newRow("a moved task's old folder") << QStringLiteral("live2.bin") << QStringLiteral(".") << -1
                                               << QStringLiteral("live2.bin");
    QTest::newRow("a moved task's new folder") << QStringLiteral("live2.bin") << QStringLiteral("elsewhere") << -1
                                               << QStringLiteral("live2 (1).bin");
    QTest::newRow("a removed task") << QStringLiteral("live3.bin") << QStringLiteral(".") << -1
                                    << QStringLiteral("live3.bin");
    QTest::newRow("the folder written otherwise") << QStringLiteral("live10.bin") << QStringLiteral("./") << -1
                                                  << QStringLiteral("live10 (1).bin");
}

void TestManyTasks::uniqueNameAmongThousands()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(int, forLive);
    QFETCH(QString, expected);

    const QString path = folder == QLatin1String(".") ? dir->path() : dir->path() + QLatin1Char('/') + folder;
    const qint64 asking = forLive >= 0 ? liveIds.at(forLive) : 999999;
    const int listingsBefore = temporaryFolderListings();
    QCOMPARE(engine->makeUniqueFileName(name, path, asking), expected);
    // The folder was not read to find it.
    QCOMPARE(temporaryFolderListings(), listingsBefore);
}

void TestManyTasks::sidecarCopiesAreLookedForOncePerFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QDir d(folder.path());
    // Left by a killed earlier process: a copy of the first sidecar, and one of another download's.
    const QString ownCopy = d.filePath(QStringLiteral("f0.bin.part.meta.Ab12Cd"));
    const QString oldCopy = d.filePath(QStringLiteral("g.bin.part.meta.Xy34Zw"));
    // Being written by this process right now: another download's copy, newer than the process.
    const QString freshCopy = d.filePath(QStringLiteral("h.bin.part.written.Qq99Rr"));
    const QString unrelated = d.filePath(QStringLiteral("notes.txt.Ab12Cd"));
    // A user's file whose name only looks like a copy of a sidecar.
    const QString usersFile = d.filePath(QStringLiteral("photos.meta.backup"));
    for (const QString &path : {ownCopy, oldCopy, freshCopy, unrelated, usersFile})
        QVERIFY(testutil::writeFile(path, "x"));
    const QDateTime before = QDateTime::currentDateTime().addDays(-1);
    for (const QString &path : {ownCopy, oldCopy, unrelated, usersFile}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(before, QFileDevice::FileModificationTime));
    }

    const int listingsBefore = temporaryFolderListings();
    const QStringList suffixes{QStringLiteral(".part.meta"), QStringLiteral(".part.written")};
    for (int i = 0; i < kFiles; ++i) {
        const QString sidecar = d.filePath(QStringLiteral("f%1.bin.part.meta").arg(i));
        removeTemporariesBeside({sidecar, d.filePath(QStringLiteral("f%1.bin.part.written").arg(i))}, suffixes);
    }
    QCOMPARE(temporaryFolderListings(), listingsBefore + 1);
    QVERIFY(!QFile::exists(ownCopy));
    QVERIFY(!QFile::exists(oldCopy));
    QVERIFY(QFile::exists(freshCopy));
    QVERIFY(QFile::exists(unrelated));
    QVERIFY(QFile::exists(usersFile));
}

QTEST_GUILESS_MAIN(TestManyTasks)
#include "tst_manytasks.moc"
