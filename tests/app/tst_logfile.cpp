// The log file handler installed in this process: line format and levels, rotation at the
// limit with two threads logging, the file mode, URL redaction, and a message logged from
// inside the handler.

#include "apppaths.h"
#include "apptestutil.h"
#include "logfile.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString &path)
{
    QList<QByteArray> lines = readAll(path).split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

void fillLog(qint64 bytes)
{
    QDir().mkpath(tovaro::dataFolder());
    QFile file(tovaro::logFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray block(1024 * 1024, 'f');
    qint64 left = bytes;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, block.size());
        QCOMPARE(file.write(block.constData(), n), n);
        left -= n;
    }
}

void logFromInside()
{
    qWarning("logged from inside the handler");
}

} // namespace

class LogFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        apptest::prepareProcess();
        tovaro::logfile::install();
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }
    void init() { QDir(tovaro::dataFolder()).removeRecursively(); }

    void linesAndLevels();
    void rotation_data();
    void rotation();
    void fileIsPrivate();
    void olderLogsBecomePrivate();
    void linesBeforeTheNamesAreSetGoToTheDataFolder();
    void urlsLoseTheirSecrets_data();
    void urlsLoseTheirSecrets();
    void messageFromInsideTheHandlerIsDropped();
};

void LogFileTest::linesAndLevels()
{
    qDebug("a debug line");
    qInfo("an info line");
    qWarning("a warning line");
    qCritical("a critical line");
    const QList<QByteArray> lines = linesOf(tovaro::logFilePath());
    QCOMPARE(lines.size(), 3);
    const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(\w+)\] (.*)$)"));
    const QStringList expected{QStringLiteral("INFO|an info line"), QStringLiteral("WARN|a warning line"),
                               QStringLiteral("CRIT|a critical line")};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch match = stamp.match(QString::fromUtf8(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        QCOMPARE(match.captured(1) + QLatin1Char('|') + match.captured(2), expected.at(i));
    }
}

void LogFileTest::rotation_data()
{
    QTest::addColumn<qint64>("initialSize");
    QTest::addColumn<bool>("firstLineRotates");
    QTest::newRow("at the limit") << tovaro::logfile::RotationLimit << false;
    QTest::newRow("one byte over") << tovaro::logfile::RotationLimit + 1 << true;
}

void LogFileTest::rotation()
{
    QFETCH(qint64, initialSize);
    QFETCH(bool, firstLineRotates);
    fillLog(initialSize);
    // An older generation is replaced.
    QFile older(tovaro::logFilePath() + QStringLiteral(".1"));
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("previous generation\n");
    older.close();

    constexpr int perThread = 200;
    auto writer = [](char name) {
        for (int i = 0; i < perThread; ++i)
            qWarning("thread %c line %d", name, i);
    };
    std::unique_ptr<QThread> a(QThread::create(writer, 'a'));
    std::unique_ptr<QThread> b(QThread::create(writer, 'b'));
    a->start();
    b->start();
    QVERIFY(a->wait(testutil::kEventTimeoutMs));
    QVERIFY(b->wait(testutil::kEventTimeoutMs));

    // Exactly one rotation: the old content moved to ".1" whole (plus the first line when the
    // file was not yet over the limit), every line complete and none lost or doubled.
    const QByteArray rotated = readAll(older.fileName());
    QVERIFY(rotated.startsWith(QByteArray(1024, 'f')));
    QVERIFY(!rotated.contains("previous generation"));
    const QList<QByteArray> current = linesOf(tovaro::logFilePath());
    const qint64 linesInRotated = rotated.count('\n');
    QCOMPARE(rotated.size() == initialSize, firstLineRotates);
    QCOMPARE(linesInRotated, firstLineRotates ? 0 : 1);
    QCOMPARE(current.size() + linesInRotated, 2 * perThread);
    QSet<QByteArray> seen;
    const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[WARN\] thread [ab] line \d+$)"));
    for (const QByteArray &text : current) {
        QVERIFY2(line.match(QString::fromUtf8(text)).hasMatch(), text.constData());
        seen.insert(text.mid(20));
    }
    QCOMPARE(seen.size(), current.size());
}

void LogFileTest::fileIsPrivate()
{
    qWarning("first");
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(tovaro::logFilePath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    // A log an older version left readable for everyone is tightened.
    QVERIFY(QFile::setPermissions(tovaro::logFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                             | QFileDevice::ReadOther | QFileDevice::ReadGroup));
    qWarning("second");
    QCOMPARE(::stat(QFile::encodeName(tovaro::logFilePath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
}

// Logs an older version left readable by everyone: the one rotated away is tightened before it
// becomes the older generation, and both are tightened when the handler is installed.
void LogFileTest::olderLogsBecomePrivate()
{
    const auto modeOf = [](const QString &path) {
        struct stat info{};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : mode_t(07777);
    };
    const QString current = tovaro::logFilePath();
    const QString older = current + QStringLiteral(".1");
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                          | QFileDevice::ReadOther;

    fillLog(tovaro::logfile::RotationLimit + 1);
    QVERIFY(QFile::setPermissions(current, open));
    qWarning("after the limit");
    QCOMPARE(modeOf(older), mode_t(0600));
    QCOMPARE(modeOf(current), mode_t(0600));

    QVERIFY(QFile::setPermissions(current, open));
    QVERIFY(QFile::setPermissions(older, open));
    tovaro::logfile::install();
    QCOMPARE(modeOf(older), mode_t(0600));
    QCOMPARE(modeOf(current), mode_t(0600));
}

void LogFileTest::linesBeforeTheNamesAreSetGoToTheDataFolder()
{
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QString());
    qWarning("before the names");
    tovaro::setApplicationNames();
    QVERIFY(readAll(tovaro::logFilePath()).contains("before the names"));
    QVERIFY(tovaro::logFilePath().endsWith(QStringLiteral("/VodarideDovurir/Tovaro/qml_debug.txt")));
}

void LogFileTest::urlsLoseTheirSecrets_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    QTest::newRow("query and fragment") << "probe of https://cdn.example/v/file.mp4?sig=abc&exp=1#t=3 failed"
                                        << "probe of https://cdn.example/v/file.mp4 failed";
    QTest::newRow("user info") << "fetching ftp://user:pa55@host.example:21/dir/f.iso now"
                               << "fetching ftp://host.example:21/dir/f.iso now";
    QTest::newRow("at sign in the path stays") << "see https://h.example/@name/page?x=1"
                                               << "see https://h.example/@name/page";
    QTest::newRow("quoted, two of them") << "\"http://a.example/?t=1\" and \"http://b.example/p#f\""
                                         << "\"http://a.example/\" and \"http://b.example/p\"";
    QTest::newRow("no url") << "plain text with a ? and a #" << "plain text with a ? and a #";
}

void LogFileTest::urlsLoseTheirSecrets()
{
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QCOMPARE(tovaro::logfile::redactUrls(message), logged);
    qWarning().noquote() << message;
    QVERIFY(readAll(tovaro::logFilePath()).contains(logged.toUtf8()));
}

void LogFileTest::messageFromInsideTheHandlerIsDropped()
{
    tovaro::logfile::setWriteHook(logFromInside);
    qWarning("outer message");
    tovaro::logfile::setWriteHook(nullptr);
    const QByteArray text = readAll(tovaro::logFilePath());
    QVERIFY(text.contains("outer message"));
    QVERIFY(!text.contains("logged from inside"));
    qWarning("after");
    QVERIFY(readAll(tovaro::logFilePath()).contains("after"));
}

QTEST_GUILESS_MAIN(LogFileTest)
#include "tst_logfile.moc"
