// Reserving a file's space on disk: the file grows to the size and its blocks are allocated;
// a disk without room says so at once and leaves the file as it was.

#include "platform.h"
#include "testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestReserveSpace : public QObject
{
    Q_OBJECT

private slots:
    void reserves();
    void noSpace();
    void badDescriptor();
};

void TestReserveSpace::reserves()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("a.part")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = 3 * 1024 * 1024 + 5;
    const platform::Reservation result = platform::reserveFileSpace(file.handle(), size);
    if (result == platform::Reservation::Unsupported)
        QSKIP("the file system of the temporary folder cannot reserve space");
    QCOMPARE(result, platform::Reservation::Reserved);
    QCOMPARE(file.size(), size);
    struct stat info {};
    QCOMPARE(::fstat(file.handle(), &info), 0);
    // Allocated, not a sparse file.
    QVERIFY(qint64(info.st_blocks) * 512 >= size);
    QCOMPARE(platform::reserveFileSpace(file.handle(), 0), platform::Reservation::Reserved);
    QCOMPARE(file.size(), size);
}

void TestReserveSpace::noSpace()
{
    testutil::ScopedTmpfs volume(1024 * 1024);
    if (!volume.isMounted())
        QSKIP(qPrintable(QStringLiteral("needs root to mount a small tmpfs: ") + volume.errorString()));
    QFile file(volume.path() + QStringLiteral("/big.part"));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(platform::reserveFileSpace(file.handle(), 4 * 1024 * 1024), platform::Reservation::NoSpace);
    QCOMPARE(file.size(), 0);
    QCOMPARE(platform::reserveFileSpace(file.handle(), 64 * 1024), platform::Reservation::Reserved);
    QCOMPARE(file.size(), 64 * 1024);
}

void TestReserveSpace::badDescriptor()
{
    QCOMPARE(platform::reserveFileSpace(-1, 100), platform::Reservation::Failed);
}

QTEST_GUILESS_MAIN(TestReserveSpace)
#include "tst_reservespace.moc"
