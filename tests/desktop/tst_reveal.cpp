// Revealing a file in the file manager over a private session bus (the test runs itself under
// dbus-run-session): the call goes out without the caller waiting, a fake
// org.freedesktop.FileManager1 on a connection of its own receives the file, and a file
// manager that fails or is missing leaves the file's folder opened instead.

#include "desktopactions.h"
#include "testutil.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
    QStringList startupIds;
    bool fail = false;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        shown << uris;
        startupIds << startupId;
        if (fail)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show that"));
    }
};

// Stands in for the desktop's handler of file URLs (the fallback opens a folder with it).
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class RevealTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    void init();
    void cleanup();

    void fileManagerShowsTheFile();
    void failingFileManagerLeavesTheFolderOpened();
    void missingFileManagerLeavesTheFolderOpened();

private:
    // True once every reveal's answer has been handled.
    static bool answersHandled();
    void registerFake();

    UrlSink m_sink;
    FakeFileManager m_fake;
    QDBusConnection m_fakeBus{QString()};
    QString m_file;
};

void RevealTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no private session bus");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_sink, "open");
    m_fakeBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"));
    QVERIFY(m_fakeBus.isConnected());
    m_file = QDir::temp().filePath(QStringLiteral("reveal me/a file #1.txt"));
}

void RevealTest::init()
{
    m_sink.opened.clear();
    m_fake.shown.clear();
    m_fake.startupIds.clear();
    m_fake.fail = false;
}

void RevealTest::cleanup()
{
    m_fakeBus.unregisterObject(kPath);
    m_fakeBus.unregisterService(kService);
}

void RevealTest::registerFake()
{
    QVERIFY(m_fakeBus.registerService(kService));
    QVERIFY(m_fakeBus.registerObject(kPath, &m_fake, QDBusConnection::ExportAllSlots));
}

bool RevealTest::answersHandled()
{
    return QCoreApplication::instance()->findChildren<QDBusPendingCallWatcher *>().isEmpty();
}

void RevealTest::fileManagerShowsTheFile()
{
    registerFake();
    desktop::revealFile(m_file);
    // The fake answers from this thread's event loop: it cannot have been asked yet.
    QVERIFY(m_fake.shown.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_fake.shown.size(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(m_fake.shown.at(0), QStringList{QUrl::fromLocalFile(m_file).toString(QUrl::FullyEncoded)});
    QCOMPARE(m_fake.shown.at(0).at(0), QStringLiteral("file:///") + QDir::temp().absolutePath().mid(1)
                                           + QStringLiteral("/reveal%20me/a%20file%20%231.txt"));
    QCOMPARE(m_fake.startupIds, QStringList{QString()});
    QTRY_VERIFY_WITH_TIMEOUT(answersHandled(), testutil::kEventTimeoutMs);
    QVERIFY(m_sink.opened.isEmpty());
}

void RevealTest::failingFileManagerLeavesTheFolderOpened()
{
    registerFake();
    m_fake.fail = true;
    desktop::revealFile(m_file);
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.opened.size(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(m_fake.shown.size(), 1);
    QCOMPARE(m_sink.opened.at(0), QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("reveal me"))));
}

void RevealTest::missingFileManagerLeavesTheFolderOpened()
{
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
    desktop::revealFile(m_file);
    QVERIFY(m_sink.opened.isEmpty()); // the answer comes later
    QTRY_COMPARE_WITH_TIMEOUT(m_sink.opened.size(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(m_sink.opened.at(0), QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("reveal me"))));
    QVERIFY(m_fake.shown.isEmpty());
}

int main(int argc, char **argv)
{
    // Every run gets a session bus of its own: the test starts itself again under one.
    static const char marker[] = "TOVARO_TEST_PRIVATE_BUS";
    if (!qEnvironmentVariableIsSet(marker)) {
        qputenv(marker, "1");
        std::vector<char *> arguments{const_cast<char *>("dbus-run-session"), const_cast<char *>("--")};
        for (int i = 0; i < argc; ++i)
            arguments.push_back(argv[i]);
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        std::perror("dbus-run-session");
        return 1;
    }
    QApplication app(argc, argv);
    RevealTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reveal.moc"
