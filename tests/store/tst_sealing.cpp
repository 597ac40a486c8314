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
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The marker at the start of a sealed text. Behind it stands the Base64 of a 16-byte IV followed
// by the ciphertext, which is the layout sealedForm() builds and roundTrip() takes apart.
const QString kPrefix = QStringLiteral("MACKEY2:");

// A key of 32 bytes, the size AES-256 takes, made of one repeated character, so two different
// letters give two different keys.
QByteArray keyOf(char fill)
{
    return QByteArray(32, fill);
}

// stat() follows symbolic links, so for a link this is the mode of its target. A path that cannot
// be looked up gives mode_t(-1), which no masked mode can equal.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    // Drops the file type bits: a regular file with st_mode 0100600 gives 0600.
    return info.st_mode & 07777;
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
    // The state is shared by the class, so one counter may live at a time: a second one would save
    // handle() itself as the previous handler, and the real one would be lost.
    WarningCounter() { s_messages.clear(); s_previous = qInstallMessageHandler(&WarningCounter::handle); }
    // Until the old handler is back, warnings do not reach QTest, and ignoreMessage() cannot match
    // them.
    ~WarningCounter() { qInstallMessageHandler(s_previous); }
    WarningCounter(const WarningCounter &) = delete;
    WarningCounter &operator=(const WarningCounter &) = delete;

    qsizetype count(const QString &start) const
    {
        return std::count_if(s_messages.cbegin(), s_messages.cend(),
                             [&](const QString &message) { return message.startsWith(start); });
    }

private:
    // Static, because qInstallMessageHandler() takes a plain function pointer without an object;
    // that is why the list and the old handler are static too. Messages of other types are
    // dropped.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            s_messages.append(message);
    }
    static inline QStringList s_messages;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

// QTest runs init() before and cleanup() after each data row, not just once for a test function. A
// slot ending in _data supplies the rows of the slot with the same name.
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
    void textSealedByOpensslUnseals();

    void newKeyFileIsPrivateAndStable();
    void existingKeyIsUsedAndKept();
    void symbolicLinkKey_data();
    void symbolicLinkKey();
    void lostRenameRaceUsesTheOtherKey();
    void wrongSizeKeyIsMovedAside_data();
    void wrongSizeKeyIsMovedAside();
    void unreadableKeyIsLeftAlone();
    void unwritableFolderGivesSessionKey();
    void testModeUsesHandedInKey();
    void testModeWithoutKeyIsIgnored();

private:
    // init() deletes this folder with all its content, so the tests need a data location that
    // holds nothing worth keeping.
    QString folder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    QString keyPath() const { return QDir(folder()).filePath(QStringLiteral(".dbkey")); }
    // Hidden is needed because ".dbkey" starts with a dot, and System because Qt lists a dangling
    // symbolic link only with it.
    QStringList folderEntries() const
    {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }
};

// Clears each place a key could come from: test mode, the key handed in, the key held by the
// process and the key file.
void SealingTest::init()
{
    qunsetenv("DM_CREDENTIAL_TEST_MODE");
    setCredentialTestKey({});
    resetDbKeyForTests();
    QDir(folder()).removeRecursively();
    // unwritableFolderGivesSessionKey() leaves a regular file at this path, which
    // removeRecursively() does not take away.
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
    // The rows of 15, 16 and 17 bytes stand around the AES block size, where the padding changes
    // from one byte to a whole extra block.
    QTest::newRow("15 bytes") << QStringLiteral("123456789012345");
    QTest::newRow("16 bytes") << QStringLiteral("1234567890123456");
    QTest::newRow("17 bytes") << QStringLiteral("12345678901234567");
    QTest::newRow("headers json") << QStringLiteral("{\"Referer\":\"https://a.example/\",\"__dm_quality\":\"1080p\"}");
    // Mixes UTF-8 lengths: 9 ASCII bytes, five letters of 2 bytes and one character of 4 bytes
    // make 23 bytes, hence 32 bytes of ciphertext. The last character is a surrogate pair in the
    // QString.
    QTest::newRow("non-latin") << QStringLiteral("name=\u0645\u0631\u062d\u0628\u0627; e=\U0001F600");
    // A UTF-8 decoder may swallow a leading U+FEFF as a byte order mark; here it is part of the
    // text and has to come back.
    QTest::newRow("leading BOM") << QStringLiteral("\uFEFFk=v");
    QTest::newRow("long") << QString(20000, QLatin1Char('c'));
}

void SealingTest::roundTrip()
{
    QFETCH(QString, plain);
    const QString sealed = sealSecret(plain);
    QVERIFY(sealed.startsWith(kPrefix));
    // Padding adds 1 to 16 bytes: 15 bytes of text give 16 + 16 = 32 raw bytes, while 16 bytes of
    // text need a second block and give 48.
    const QByteArray raw = QByteArray::fromBase64(sealed.mid(kPrefix.size()).toLatin1());
    // IV plus PKCS#7-padded ciphertext.
    QCOMPARE(raw.size(), 16 + (plain.toUtf8().size() / 16 + 1) * 16);
    // Starts at the opposite of the expected value, so the check below also proves that
    // unsealSecret() sets it.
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
    // The marker counts at the start of the text only; further on it is ordinary content.
    QTest::newRow("text that only contains the prefix later")
        << QStringLiteral("x MACKEY2:abc") << QStringLiteral("x MACKEY2:abc") << false;
    // The retired form gives an empty text, but is not reported as unreadable, unlike a damaged
    // "MACKEY2:" text.
    QTest::newRow("retired MACKEY1") << QStringLiteral("MACKEY1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA") << QString() << false;
    QTest::newRow("prefix only") << kPrefix << QString() << true;
    QTest::newRow("16 bytes: IV without data") << sealedForm(QByteArray(16, 'i')) << QString() << true;
    // One byte remains behind the IV, while CBC ciphertext comes in whole blocks of 16.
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

// AES-CBC gives the same output for the same key, IV and text, so two different results under one
// key show that the IV changes from seal to seal.
void SealingTest::sealsDiffer()
{
    const QString plain = QStringLiteral("sid=same");
    const QString first = sealSecret(plain);
    const QString second = sealSecret(plain);
    QVERIFY(first != second);
    QCOMPARE(unsealSecret(first), plain);
    QCOMPARE(unsealSecret(second), plain);
}

// Test mode lets the case choose both keys. A wrong key can be noticed in two ways: the padding
// check fails, or the padding happens to fit and the bytes are no UTF-8 text.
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
    // The loaded key is held by the process; without this reset the texts would still be read with
    // key A.
    resetDbKeyForTests();
    int readable = 0;
    {
        // Lives just for the loop, and checks that the 600 failures are logged one by one without
        // printing them.
        const WarningCounter warnings;
        for (const QString &text : std::as_const(sealed)) {
            bool unreadable = false;
            // A failure has to show twice, as an empty result and as the flag; a text missing
            // either sign counts as readable.
            if (!unsealSecret(text, &unreadable).isEmpty() || !unreadable)
                ++readable;
        }
        QCOMPARE(warnings.count(QStringLiteral("[Database] decryption failed:")), sealed.size());
    }
    QCOMPARE(readable, 0);
    QVERIFY(!QFileInfo::exists(keyPath()));
}

// Four kinds of malformed UTF-8: a byte that cannot occur, a continuation byte without a lead
// byte, a three-byte sequence cut after two bytes, and the encoding of the surrogate U+D800.
void SealingTest::decryptedBytesMustBeUtf8_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("invalid lead byte") << QByteArray("\xff\xfe k=v");
    // The "v" ends the hex escape; a letter from a to f in its place would be read as part of it.
    QTest::newRow("lone continuation") << QByteArray("k=\x80v");
    QTest::newRow("truncated sequence at the end") << QByteArray("abc\xe2\x82");
    QTest::newRow("surrogate encoded") << QByteArray("\xed\xa0\x80");
}

void SealingTest::decryptedBytesMustBeUtf8()
{
    // Bytes that decrypt cleanly with the right padding but are not UTF-8: what a wrong key
    // produces when it happens to pass the padding check.
    QFETCH(QByteArray, plain);
    // The same key that unsealSecret() will use, so decryption succeeds and just the check of the
    // text can fail.
    const QByteArray key = loadOrCreateDbKey();
    const QByteArray iv(16, '\x07');
    bool ok = false;
    const QByteArray cipher = platform::aes256CbcEncrypt(key, iv, plain, &ok);
    QVERIFY(ok);
    bool unreadable = false;
    // Must be announced before the call. QTest also fails the case when an announced message does
    // not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] decryption failed:")));
    QCOMPARE(unsealSecret(sealedForm(iv + cipher), &unreadable), QString());
    QVERIFY(unreadable);
}

// Pins the stored format to another implementation: a change made alike in sealing and unsealing
// would pass roundTrip() but fail here.
void SealingTest::textSealedByOpensslUnseals()
{
    // Sealed outside the program, as the earlier program stored it: the Base64 of the IV and
    //   printf 'sid=fixture-7; lang=ar; name=\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7' |
    //     openssl enc -aes-256-cbc -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
    //                              -iv f0e1d2c3b4a5968778695a4b3c2d1e0f
    const QString stored = QStringLiteral(
        "MACKEY2:8OHSw7Sllod4aVpLPC0eD575ivajU4A4qX1nlUzfObcKDwRKbiod+BZB8pIEYlyHfVPfwEBMH3fOc2Wqz+hc8g==");
    QVERIFY(QDir().mkpath(folder()));
    // The key given to -K above, as raw bytes. It has to be in place before the first unsealing,
    // which would otherwise create a new key.
    QVERIFY(testutil::writeFile(keyPath(), QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"
                                                               "101112131415161718191a1b1c1d1e1f")));
    bool unreadable = true;
    QCOMPARE(unsealSecret(stored, &unreadable), QStringLiteral("sid=fixture-7; lang=ar; name=\u0645\u0631\u062d\u0628\u0627"));
    QVERIFY(!unreadable);
}

void SealingTest::newKeyFileIsPrivateAndStable()
{
    QVERIFY(!QFileInfo::exists(folder()));
    // Under this mask a plain 0666 file would become 0644 and a 0777 folder 0755, so the modes
    // checked below must come from the key code and not from the umask.
    const mode_t previousMask = ::umask(022);
    const QByteArray key = loadOrCreateDbKey();
    ::umask(previousMask);
    QCOMPARE(modeOf(folder()), mode_t(0700));
    QCOMPARE(key.size(), 32);
    QCOMPARE(dbKeyFilePath(), keyPath());
    QCOMPARE(testutil::readFile(keyPath()), key);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(keyPath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    // Nothing but the key file is left behind (no temporary file).
    QCOMPARE(folderEntries(), QStringList{QStringLiteral(".dbkey")});

    const QString sealed = sealSecret(QStringLiteral("sid=42"));
    // Makes the next call read the file again, which shows that the key on disk is the one that
    // sealed the text.
    resetDbKeyForTests();
    QCOMPARE(loadOrCreateDbKey(), key);
    QCOMPARE(unsealSecret(sealed), QStringLiteral("sid=42"));
}

void SealingTest::existingKeyIsUsedAndKept()
{
    QVERIFY(QDir().mkpath(folder()));
    // It looks like hex digits but is taken as 32 raw bytes; decoded as hex it would be 16 bytes,
    // the wrong size.
    const QByteArray key = QByteArray("0123456789abcdef0123456789ABCDEF");
    QVERIFY(testutil::writeFile(keyPath(), key));
    // A key and a folder that an older version left readable by everyone are tightened.
    QCOMPARE(::chmod(QFile::encodeName(keyPath()).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    QCOMPARE(loadOrCreateDbKey(), key);
    QCOMPARE(testutil::readFile(keyPath()), key);
    QCOMPARE(folderEntries(), QStringList{QStringLiteral(".dbkey")});
    QCOMPARE(modeOf(keyPath()), mode_t(0600));
    QCOMPARE(modeOf(folder()), mode_t(0700));
}

// The words are instructions to symbolicLinkKey(): "own" and "foreign" get a file with a key,
// "folder" a folder, "missing" nothing, and a target starting with a slash is linked as it stands.
void SealingTest::symbolicLinkKey_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("own regular file") << QStringLiteral("own") << true;
    QTest::newRow("dangling") << QStringLiteral("missing") << false;
    QTest::newRow("another user's file") << QStringLiteral("foreign") << false;
    QTest::newRow("folder") << QStringLiteral("folder") << false;
    QTest::newRow("device") << QStringLiteral("/dev/null") << false;
}

void SealingTest::symbolicLinkKey()
{
    QFETCH(QString, target);
    QFETCH(bool, accepted);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QVERIFY(QDir().mkpath(folder()));
    // Content of the right size, so a refused file of this content is refused for what it is and
    // not for its length.
    const QByteArray stored(32, 's');
    QString linked = elsewhere.filePath(target);
    if (target == QLatin1String("own") || target == QLatin1String("foreign")) {
        QVERIFY(testutil::writeFile(linked, stored));
        QCOMPARE(::chmod(QFile::encodeName(linked).constData(), 0644), 0);
    }
    if (target == QLatin1String("foreign")) {
        // A file of root when the tests do not run as root, else one given to another user.
        if (::geteuid() != 0)
            linked = QStringLiteral("/etc/passwd");
        else
            QCOMPARE(::chown(QFile::encodeName(linked).constData(), 65534, 65534), 0);
    } else if (target == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(linked));
    } else if (target.startsWith(QLatin1Char('/'))) {
        // QTemporaryDir::filePath() takes relative names only, so the absolute path replaces its
        // result.
        linked = target;
    }
    QVERIFY(QFile::link(linked, keyPath()));
    const QByteArray before = testutil::readFile(linked);
    const mode_t modeBefore = modeOf(linked);

    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[Database\\] DB key file at .* is a symbolic link .* refused")));
    const QByteArray key = loadOrCreateDbKey();
    QCOMPARE(key.size(), 32);
    // A refused link still yields a key of full size, just not the one stored behind the link.
    QCOMPARE(key == stored, accepted);
    // The link stays a link to the same place, and nothing is written through it.
    QCOMPARE(QFileInfo(keyPath()).symLinkTarget(), QFileInfo(linked).absoluteFilePath());
    QCOMPARE(folderEntries(), QStringList{QStringLiteral(".dbkey")});
    QCOMPARE(testutil::readFile(linked), before);
    // An accepted target is tightened from 0644 to 0600 through the link, a refused one keeps its
    // mode, and a missing one is not created.
    if (accepted)
        QCOMPARE(modeOf(linked), mode_t(0600));
    else if (target != QLatin1String("missing"))
        QCOMPARE(modeOf(linked), modeBefore);
    else
        QVERIFY(!QFileInfo::exists(linked));
}

void SealingTest::lostRenameRaceUsesTheOtherKey()
{
    // Another process stores its key between our look and our rename: its key wins and ours is
    // dropped, so both processes seal with one key.
    const QByteArray theirs(32, 't');
    // The hook runs after the key code has found no file and before its rename, which is the
    // moment the other process has to win.
    setKeyRenameHookForTests([&] { QVERIFY(testutil::writeFile(keyPath(), theirs)); });
    // QCOMPARE returns from the function on failure, so a destructor removes the hook. Being
    // declared after "theirs", it runs while the bytes the hook refers to still exist.
    struct Unhook {
        ~Unhook() { setKeyRenameHookForTests({}); }
    } unhook;
    QCOMPARE(loadOrCreateDbKey(), theirs);
    QCOMPARE(testutil::readFile(keyPath()), theirs);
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
    // The name carries eight digits, a dash and six digits after ".dbkey.bad-".
    QVERIFY(QRegularExpression(QStringLiteral("^\\.dbkey\\.bad-\\d{8}-\\d{6}$")).match(aside.first()).hasMatch());
    // The rejected bytes are kept under the new name, not overwritten.
    QCOMPARE(testutil::readFile(QDir(folder()).filePath(aside.first())), content);
    // The new key and the file set aside, with no temporary file beside them.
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
    // Unlike a key of the wrong size, what cannot be read is neither moved nor replaced.
    QVERIFY(QFileInfo(keyPath()).isDir());
    QCOMPARE(folderEntries(), QStringList{QStringLiteral(".dbkey")});

    // The session key seals and unseals for the rest of the process...
    const QString sealed = sealSecret(QStringLiteral("sid=session"));
    QCOMPARE(unsealSecret(sealed), QStringLiteral("sid=session"));
    // ...and is not the key of another session.
    resetDbKeyForTests();
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[Database\\] DB key file at .* cannot be read")));
    // Nothing was stored, so the next session makes a new random key.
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
    // This works because the process holds on to its key: a new key for each call would make the
    // unsealing fail.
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
    // Without the reset the key of test mode would stay in use.
    resetDbKeyForTests();
    bool unreadable = false;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] decryption failed:")));
    QCOMPARE(unsealSecret(sealed, &unreadable), QString());
    QVERIFY(unreadable);
    // Unsealing needs a key too, so the call above created the file even though it failed to read
    // the text.
    QVERIFY(QFileInfo::exists(keyPath()));
}

void SealingTest::testModeWithoutKeyIsIgnored()
{
    qputenv("DM_CREDENTIAL_TEST_MODE", "1");
    // The missing key is reported, and the file key is used as if test mode were off.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("DM_CREDENTIAL_TEST_MODE is set but no test key")));
    const QByteArray key = loadOrCreateDbKey();
    QCOMPARE(testutil::readFile(keyPath()), key);
}

// Runs the cases under a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(SealingTest)
#include "tst_sealing.moc"
