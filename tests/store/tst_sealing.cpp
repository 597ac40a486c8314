// Sealing of stored cookies and headers, and the rules of the key file ".dbkey". The key is
// loaded once per process, so every case starts from resetDbKeyForTests() and a data folder of
// its own.

#include "platform.h"
#include "secretsealer.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

namespace {

const QString kPrefix = QStringLiteral("MACKEY2:");

QByteArray keyOf(char fill)
{
    return QByteArray(32, fill);
}

// A "MACKEY2:" text carrying exactly these bytes.
QString sealedForm(const QByteArray &ivAndCipher)
{
    return kPrefix + QString::fromLatin1(ivAndCipher.toBase64());
}

// Counts the warnings that start with a text while it exists (they are not printed).
class WarningCounter
{
public:
    WarningCounter() { s_messages.clear(); s_previous = qInstallMessageHandler(&WarningCounter::handle); }
    ~WarningCounter() { qInstallMessageHandler(s_previous); }
    WarningCounter(const WarningCounter &) = delete;
    WarningCounter &operator=(const WarningCounter &) = delete;

    qsizetype count(const QString &start) const
    {
        return std::count_if(s_messages.cbegin(), s_messages.cend(),
                             [&](const QString &message) { return message.startsWith(start); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            s_messages.append(message);
    }
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class SealingTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void storedForms_data();
    void storedForms();
    void sealsDiffer();
    void wrongKeyNeverYieldsText();
    void decryptedBytesMustBeUtf8_data();
    void decryptedBytesMustBeUtf8();

    void newKeyFileIsPrivateAndStable();
    void existingKeyIsUsedAndKept();
    void wrongSizeKeyIsMovedAside_data();
    void wrongSizeKeyIsMovedAside();
    void unreadableKeyIsLeftAlone();
    void unwritableFolderGivesSessionKey();
    void testModeUsesHandedInKey();
    void testModeWithoutKeyIsIgnored();

private:
    QString folder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    QString keyPath() const { return QDir(folder()).filePath(QStringLiteral(".dbkey")); }
    QStringList folderEntries() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
};

void SealingTest::init()
{
    qunsetenv("DM_CREDENTIAL_TEST_MODE");
    setCredentialTestKey({});
    resetDbKeyForTests();
    QDir(folder()).removeRecursively();
    QFile::remove(folder());
}

void SealingTest::cleanup()
{
    init();
}

void SealingTest::roundTrip_data()
{
    QTest::addColumn<QString>("plain");
    QTest::newRow("cookie") << QStringLiteral("sid=abc123; theme=dark");
    QTest::newRow("one byte") << QStringLiteral("x");
    QTest::newRow("15 bytes") << QStringLiteral("123456789012345");
    QTest::newRow("16 bytes") << QStringLiteral("1234567890123456");
    QTest::newRow("17 bytes") << QStringLiteral("12345678901234567");
    QTest::newRow("headers json") << QStringLiteral("{\"Referer\":\"https://a.example/\",\"__dm_quality\":\"1080p\"}");
    QTest::newRow("non-latin") << QStringLiteral("name=\u0645\u0631\u062d\u0628\u0627; e=\U0001F600");
    QTest::newRow("leading BOM") << QStringLiteral("\uFEFFk=v");
    QTest::newRow("long") << QString(20000, QLatin1Char('c'));
}

void SealingTest::roundTrip()
{
    QFETCH(QString, plain);
    const QString sealed = sealSecret(plain);
    QVERIFY(sealed.startsWith(kPrefix));
    const QByteArray raw = QByteArray::fromBase64(sealed.mid(kPrefix.size()).toLatin1());
    // IV plus PKCS#7-padded ciphertext.
    QCOMPARE(raw.size(), 16 + (plain.toUtf8().size() / 16 + 1) * 16);
    bool unreadable = true;
    QCOMPARE(unsealSecret(sealed, &unreadable), plain);
    QVERIFY(!unreadable);
}

void SealingTest::storedForms_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("unreadable");
    QTest::newRow("empty") << QString() << QString() << false;
    QTest::newRow("unsealed text passes through") << QStringLiteral("sid=1; a=b") << QStringLiteral("sid=1; a=b") << false;
    QTest::newRow("text that only contains the prefix later")
        << QStringLiteral("x MACKEY2:abc") << QStringLiteral("x MACKEY2:abc") << false;
    QTest::newRow("retired MACKEY1") << QStringLiteral("MACKEY1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") << QString() << false;
    QTest::newRow("prefix only") << kPrefix << QString() << true;
    QTest::newRow("16 bytes: IV without data") << sealedForm(QByteArray(16, 'i')) << QString() << true;
    QTest::newRow("17 bytes: not a whole block") << sealedForm(QByteArray(17, 'i')) << QString() << true;
    QTest::newRow("not base64") << (kPrefix + QStringLiteral("@@@@")) << QString() << true;
}

void SealingTest::storedForms()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(bool, unreadable);
    bool failed = !unreadable;
    const QString result = unsealSecret(stored, &failed);
    QCOMPARE(result, expected);
    QCOMPARE(failed, unreadable);
    // Empty plain text is stored empty, never sealed.
    QVERIFY(sealSecret(QString()).isEmpty());
    QVERIFY(sealSecret(QStringLiteral("")).isEmpty());
}

void SealingTest::sealsDiffer()
{
    const QString plain = QStringLiteral("sid=same");
    const QString first = sealSecret(plain);
    const QString second = sealSecret(plain);
    QVERIFY(first != second);
    QCOMPARE(unsealSecret(first), plain);
    QCOMPARE(unsealSecret(second), plain);
}

void SealingTest::wrongKeyNeverYieldsText()
{
    qputenv("DM_CREDENTIAL_TEST_MODE", "");
    setCredentialTestKey(keyOf('A'));
    resetDbKeyForTests();
    // Short texts give one-block ciphertexts; about one in 256 of them passes the padding check
    // under a wrong key, so a few hundred make sure that path is taken.
    QStringList sealed;
    for (int i = 0; i < 600; ++i)
        sealed.append(sealSecret(QStringLiteral("c=%1").arg(i)));

    setCredentialTestKey(keyOf('B'));
    resetDbKeyForTests();
    int readable = 0;
    {
        const WarningCounter warnings;
        for (const QString &text : std::as_const(sealed)) {
            bool unreadable = false;
            if (!unsealSecret(text, &unreadable).isEmpty() || !unreadable)
                ++readable;
        }
        QCOMPARE(warnings.count(QStringLiteral("[Database] decryption failed:")), sealed.size());
    }
    QCOMPARE(readable, 0);
    QVERIFY(!QFileInfo::exists(keyPath()));
}

void SealingTest::decryptedBytesMustBeUtf8_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("invalid lead byte") << QByteArray("\xff\xfe k=v");
    QTest::newRow("lone continuation") << QByteArray("k=\x80v");
    QTest::newRow("truncated sequence at the end") << QByteArray("abc\xe2\x82");
    QTest::newRow("surrogate encoded") << QByteArray("\xed\xa0\x80");
}

void SealingTest::decryptedBytesMustBeUtf8()
{
    // Bytes that decrypt cleanly with the right padding but are not UTF-8: what a wrong key
    // produces when it happens to pass the padding check.
    QFETCH(QByteArray, plain);
    const QByteArray key = loadOrCreateDbKey();
    const QByteArray iv(16, '\x07');
    bool ok = false;
    const QByteArray cipher = platform::aes256CbcEncrypt(key, iv, plain, &ok);
    QVERIFY(ok);
    bool unreadable = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] decryption failed:")));
    QCOMPARE(unsealSecret(sealedForm(iv + cipher), &unreadable), QString());
    QVERIFY(unreadable);
}

void SealingTest::newKeyFileIsPrivateAndStable()
{
    QVERIFY(!QFileInfo::exists(folder()));
    const QByteArray key = loadOrCreateDbKey();
    QCOMPARE(key.size(), 32);
    QCOMPARE(dbKeyFilePath(), keyPath());
    QCOMPARE(testutil::readFile(keyPath()), key);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(keyPath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    // Nothing but the key file is left behind (no temporary file).
    QCOMPARE(folderEntries(), QStringList{QStringLiteral(".dbkey")});

    const QString sealed = sealSecret(QStringLiteral("sid=42"));
    resetDbKeyForTests();
    QCOMPARE(loadOrCreateDbKey(), key);
    QCOMPARE(unsealSecret(sealed), QStringLiteral("sid=42"));
}

void SealingTest::existingKeyIsUsedAndKept()
{
    QVERIFY(QDir().mkpath(folder()));
    const QByteArray key = QByteArray("0123456789abcdef0123456789ABCDEF");
    QVERIFY(testutil::writeFile(keyPath(), key));
    QCOMPARE(loadOrCreateDbKey(), key);
    QCOMPARE(testutil::readFile(keyPath()), key);
    QCOMPARE(folderEntries(), QStringList{QStringLiteral(".dbkey")});
}

void SealingTest::wrongSizeKeyIsMovedAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("31 bytes") << QByteArray(31, 'k');
    QTest::newRow("33 bytes") << QByteArray(33, 'k');
    QTest::newRow("empty") << QByteArray();
}

void SealingTest::wrongSizeKeyIsMovedAside()
{
    QFETCH(QByteArray, content);
    QVERIFY(QDir().mkpath(folder()));
    QVERIFY(testutil::writeFile(keyPath(), content));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] DB key file at .* moved it to")));
    const QByteArray key = loadOrCreateDbKey();
    QCOMPARE(key.size(), 32);
    QCOMPARE(testutil::readFile(keyPath()), key);

    const QStringList aside = QDir(folder()).entryList({QStringLiteral(".dbkey.bad-*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(aside.size(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^\\.dbkey\\.bad-\\d{8}-\\d{6}$")).match(aside.first()).hasMatch());
    QCOMPARE(testutil::readFile(QDir(folder()).filePath(aside.first())), content);
    QCOMPARE(folderEntries().size(), 2);
}

void SealingTest::unreadableKeyIsLeftAlone()
{
    // A directory where the key file should be: it exists but cannot be read as a key.
    QVERIFY(QDir().mkpath(keyPath()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[Database\\] DB key file at .* cannot be read")));
    const QByteArray key = loadOrCreateDbKey();
    QCOMPARE(key.size(), 32);
    QVERIFY(QFileInfo(keyPath()).isDir());
    QCOMPARE(folderEntries(), QStringList{QStringLiteral(".dbkey")});

    // The session key seals and unseals for the rest of the process...
    const QString sealed = sealSecret(QStringLiteral("sid=session"));
    QCOMPARE(unsealSecret(sealed), QStringLiteral("sid=session"));
    // ...and is not the key of another session.
    resetDbKeyForTests();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[Database\\] DB key file at .* cannot be read")));
    QVERIFY(loadOrCreateDbKey() != key);
}

void SealingTest::unwritableFolderGivesSessionKey()
{
    // A regular file where the data folder should be: no key file can be stored.
    QVERIFY(QDir().mkpath(QFileInfo(folder()).path()));
    QVERIFY(testutil::writeFile(folder(), "not a folder"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^\\[Database\\] Could not persist DB key file at .*; secrets will not survive restart\\.$")));
    QCOMPARE(loadOrCreateDbKey().size(), 32);
    QCOMPARE(testutil::readFile(folder()), QByteArray("not a folder"));
    QCOMPARE(unsealSecret(sealSecret(QStringLiteral("a=1"))), QStringLiteral("a=1"));
}

void SealingTest::testModeUsesHandedInKey()
{
    qputenv("DM_CREDENTIAL_TEST_MODE", "");
    setCredentialTestKey(keyOf('T'));
    QCOMPARE(loadOrCreateDbKey(), keyOf('T'));
    const QString sealed = sealSecret(QStringLiteral("sid=test"));
    QCOMPARE(unsealSecret(sealed), QStringLiteral("sid=test"));
    QVERIFY(!QFileInfo::exists(keyPath()));

    // Outside test mode the file key is used, and the text sealed in test mode is unreadable.
    qunsetenv("DM_CREDENTIAL_TEST_MODE");
    resetDbKeyForTests();
    bool unreadable = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] decryption failed:")));
    QCOMPARE(unsealSecret(sealed, &unreadable), QString());
    QVERIFY(unreadable);
    QVERIFY(QFileInfo::exists(keyPath()));
}

void SealingTest::testModeWithoutKeyIsIgnored()
{
    qputenv("DM_CREDENTIAL_TEST_MODE", "1");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("DM_CREDENTIAL_TEST_MODE is set but no test key")));
    const QByteArray key = loadOrCreateDbKey();
    QCOMPARE(testutil::readFile(keyPath()), key);
}

QTEST_GUILESS_MAIN(SealingTest)
#include "tst_sealing.moc"
