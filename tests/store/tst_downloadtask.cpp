/*
 * Checks how DownloadTask formats sizes, speeds and times, cleans file names, words its status,
 * joins paths and frees its segments, and how a Segment counts retries. Qt Test runs the private
 * slots in declared order; a slot ending in _data fills a table, and the slot of the same name
 * without that ending then runs once per row. Name cleaning is tested three ways: rows with exact
 * results, rows near the 200 limit that check properties, and a search over generated names
 * through brokenRule(). The slots share no fields, so each builds the tasks it needs and can run
 * alone.
 */
#include "downloadtask.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// A parent that answers the seeding question, as the engine does for its live tasks.
class FakeEngine : public QObject, public SeedingPolicy
{
public:
    // Changed by the test while a task is alive: with false a completed torrent reads SEEDING,
    // with true it reads COMPLETED.
    bool seedingOff = false;
    bool disableSeeding() const override { return seedingOff; }
};

} // namespace

class TestDownloadTask : public QObject
{
    Q_OBJECT
private slots:
    // A _data slot must keep the exact name of its test plus "_data", because Qt Test pairs the
    // two by name; a renamed one would no longer feed its test.
    void formatters_data();
    void formatters();
    void sanitize_data();
    void sanitize();
    void sanitizeIsStableAndCapped_data();
    void sanitizeIsStableAndCapped();
    void sanitizeIsAFixedPoint();
    void statusText_data();
    void statusText();
    void seedingAsksTheParent();
    void fullPath();
    void retryCountResetsAfterTwoMiB();
    void destructorDeletesSegments();
};

// The formatters are called here, while the table is built, so a row carries a finished text and
// formatters() just compares two strings. That lets three functions with different argument types
// share one table.
void TestDownloadTask::formatters_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // Shown when there is no usable value: a negative size or ETA, and a speed of zero or below. A
    // size of 0 and an ETA of 0 are real values and print as "0 B" and "0s".
    const QString dash = QStringLiteral("\u2014");
    QTest::newRow("size 0") << DownloadTask::humanSize(0) << QStringLiteral("0 B");
    QTest::newRow("size 1023") << DownloadTask::humanSize(1023) << QStringLiteral("1023 B");
    QTest::newRow("size 1024") << DownloadTask::humanSize(1024) << QStringLiteral("1.0 KB");
    QTest::newRow("size 1536") << DownloadTask::humanSize(1536) << QStringLiteral("1.5 KB");
    // The unit is chosen before rounding: 1048575 is one byte short of 1 MiB, so it stays in KB,
    // and 1048575 / 1024 = 1023.999 rounds to "1024.0 KB".
    QTest::newRow("size 1048575") << DownloadTask::humanSize(1048575) << QStringLiteral("1024.0 KB");
    QTest::newRow("size 1 MiB") << DownloadTask::humanSize(1048576) << QStringLiteral("1.0 MB");
    QTest::newRow("size 1 GiB") << DownloadTask::humanSize(1073741824) << QStringLiteral("1.00 GB");
    QTest::newRow("size -1") << DownloadTask::humanSize(-1) << dash;
    QTest::newRow("speed 0") << DownloadTask::humanSpeed(0) << dash;
    QTest::newRow("speed -5") << DownloadTask::humanSpeed(-5) << dash;
    QTest::newRow("speed 1023.4") << DownloadTask::humanSpeed(1023.4) << QStringLiteral("1023 B/s");
    QTest::newRow("speed 1536") << DownloadTask::humanSpeed(1536) << QStringLiteral("1.5 KB/s");
    // Speeds show two decimals from MB/s on, while sizes show one for MB and two for GB.
    QTest::newRow("speed 1 MiB") << DownloadTask::humanSpeed(1048576) << QStringLiteral("1.00 MB/s");
    // MB/s is the largest speed unit, so 10 GiB per second reads 10240.00 MB/s instead of moving
    // on to GB/s.
    QTest::newRow("speed 10 GiB") << DownloadTask::humanSpeed(10737418240.0) << QStringLiteral("10240.00 MB/s");
    QTest::newRow("eta 0") << DownloadTask::humanEta(0) << QStringLiteral("0s");
    QTest::newRow("eta 59") << DownloadTask::humanEta(59) << QStringLiteral("59s");
    QTest::newRow("eta 60") << DownloadTask::humanEta(60) << QStringLiteral("1m 0s");
    QTest::newRow("eta 3599") << DownloadTask::humanEta(3599) << QStringLiteral("59m 59s");
    // From one hour on the seconds are dropped. Hours don't roll over into days: 97200 / 3600
    // gives "27h 0m" in the next row.
    QTest::newRow("eta 3600") << DownloadTask::humanEta(3600) << QStringLiteral("1h 0m");
    QTest::newRow("eta 97200") << DownloadTask::humanEta(97200) << QStringLiteral("27h 0m");
    QTest::newRow("eta -1") << DownloadTask::humanEta(-1) << dash;
}

void TestDownloadTask::formatters()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestDownloadTask::sanitize_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // What follows the last separator is the name, whichever of the two slashes that is;
    // "a/b\c.txt" therefore gives "c.txt".
    QTest::newRow("slashes") << QStringLiteral("a/b/c/file.zip") << QStringLiteral("file.zip");
    QTest::newRow("backslashes") << QStringLiteral("C:\\Users\\me\\file.zip") << QStringLiteral("file.zip");
    QTest::newRow("mixed, backslash last") << QStringLiteral("a/b\\c.txt") << QStringLiteral("c.txt");
    // Each forbidden character becomes one underscore, without merging neighbours: the five
    // between a and b in the next row give five underscores, and the tab gives one more.
    QTest::newRow("forbidden") << QStringLiteral("x:y?.zip") << QStringLiteral("x_y_.zip");
    QTest::newRow("all forbidden") << QStringLiteral("a\"*<>|b\t.txt") << QStringLiteral("a_____b_.txt");
    // Dots and blanks alternate at the end, so trimming has to go on until neither is left.
    // Stripping blanks once and then dots once would leave "name. ." behind.
    QTest::newRow("trailing dots and blanks") << QStringLiteral("  name. . ..  ") << QStringLiteral("name");
    QTest::newRow("dots and Unicode blanks")
        << QStringLiteral("\u3000name") + QStringLiteral(".\u00a0.\u3000").repeated(20) + QStringLiteral(". .")
        << QStringLiteral("name");
    // Windows reserves these device names whatever their case and whatever extension follows, so
    // the part before the first dot decides: "lpt9.tar.gz" is caught as well. COM10 is outside the
    // reserved range and stays.
    QTest::newRow("con.txt") << QStringLiteral("con.txt") << QStringLiteral("_con.txt");
    QTest::newRow("Com1") << QStringLiteral("Com1") << QStringLiteral("_Com1");
    QTest::newRow("lpt9.tar.gz") << QStringLiteral("lpt9.tar.gz") << QStringLiteral("_lpt9.tar.gz");
    QTest::newRow("COM10 is free") << QStringLiteral("COM10") << QStringLiteral("COM10");
    // With nothing before the dot, "video" is put in front. The stem is then no longer "con", so
    // no underscore is added.
    QTest::newRow(".con") << QStringLiteral(".con") << QStringLiteral("video.con");
    // When nothing is left to name the file, the fallback is download.bin; this covers empty
    // input, dots alone and a path that ends in a slash.
    QTest::newRow("empty") << QString() << QStringLiteral("download.bin");
    QTest::newRow("dots only") << QStringLiteral("...") << QStringLiteral("download.bin");
    QTest::newRow("folder only") << QStringLiteral("dir/") << QStringLiteral("download.bin");
    QTest::newRow(".mp4") << QStringLiteral(".mp4") << QStringLiteral("video.mp4");
    // 246 + 4 = 250 characters exceed the cap of 200, so the stem is shortened to 196 to leave
    // room for ".mkv".
    QTest::newRow("long with .mkv") << QString(246, QLatin1Char('a')) + QStringLiteral(".mkv")
                                    << QString(196, QLatin1Char('a')) + QStringLiteral(".mkv");
    // An ending of 20 letters is too long to be kept as an extension, so the name is cut at 200
    // and the dot and the e's are lost with the rest.
    QTest::newRow("long with 20-char extension")
        << QString(229, QLatin1Char('b')) + QLatin1Char('.') + QString(20, QLatin1Char('e'))
        << QString(200, QLatin1Char('b'));
    // Two bytes per letter in UTF-8: the name stays within 200 bytes, extension kept.
    QTest::newRow("long Arabic") << QString(150, QChar(0x0645)) + QStringLiteral(".pdf")
                                 << QString(98, QChar(0x0645)) + QStringLiteral(".pdf");
    // Characters that reorder text on screen would show another extension than the real one.
    QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Etxt.exe") << QStringLiteral("invoicetxt.exe");
    for (const char16_t control : {u'\u061C', u'\u200E', u'\u200F', u'\u202A', u'\u202B', u'\u202C', u'\u202D',
                                   u'\u202E', u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) {
        // The mark sits inside the stem, right after the dot and at the very end, so removal has
        // to work in each of these places and still find the extension.
        const QString name = QStringLiteral("a") + QChar(control) + QStringLiteral("b.") + QChar(control)
            + QStringLiteral("exe") + QChar(control);
        QTest::addRow("U+%04X", unsigned(control)) << name << QStringLiteral("ab.exe");
    }
    // Marks must be gone before the end is trimmed; otherwise the dot would not be the last
    // character and would survive.
    QTest::newRow("control hides a trailing dot") << QStringLiteral("name.\u2069") << QStringLiteral("name");
    // The same order matters for reserved names: with the mark still in front, the stem would not
    // match "con".
    QTest::newRow("control before a reserved name") << QStringLiteral("\u200Econ.txt") << QStringLiteral("_con.txt");
    QTest::newRow("controls only") << QStringLiteral("\u202E\u2066\u061C") << QStringLiteral("download.bin");
    // The joiners are part of Arabic-script words and of emoji.
    QTest::newRow("zero-width non-joiner kept") << QStringLiteral("\u0645\u200C\u0646.txt")
                                                << QStringLiteral("\u0645\u200C\u0646.txt");
    // The emoji lie above U+FFFF, hence fromUcs4(). Without the joiner, the single picture would
    // fall apart into two.
    QTest::newRow("zero-width joiner kept") << QString::fromUcs4(U"\U0001F469\u200D\U0001F4BB.png")
                                            << QString::fromUcs4(U"\U0001F469\u200D\U0001F4BB.png");
    // Characters that show nothing (or break a line) would make two names that look alike.
    for (const char16_t invisible : {u'\u200B', u'\u2060', u'\uFEFF', u'\u00AD', u'\u2028', u'\u2029'}) {
        // Same idea as the loop above, with the character at the front too.
        const QString name = QChar(invisible) + QStringLiteral("a") + QChar(invisible) + QStringLiteral("b.")
            + QChar(invisible) + QStringLiteral("bin") + QChar(invisible);
        QTest::addRow("U+%04X dropped", unsigned(invisible)) << name << QStringLiteral("ab.bin");
    }
    for (const char16_t space : {u'\u00A0', u'\u202F', u'\u2007'}) {
        // These blanks are trimmed at the ends, but between letters they turn into an ordinary
        // space instead of vanishing.
        const QString name = QChar(space) + QStringLiteral("a") + QChar(space) + QStringLiteral("b.bin") + QChar(space);
        QTest::addRow("U+%04X is a space", unsigned(space)) << name << QStringLiteral("a b.bin");
    }
    QTest::newRow("invisible before a reserved name") << QStringLiteral("con\u200B.txt") << QStringLiteral("_con.txt");
    QTest::newRow("invisible hides a trailing dot") << QStringLiteral("name.\u00AD") << QStringLiteral("name");
    QTest::newRow("invisibles only") << QStringLiteral("\u200B\uFEFF\u2060") << QStringLiteral("download.bin");
}

void TestDownloadTask::sanitize()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // Compared exactly here; the cap rows further down check properties instead of a fixed result.
    QCOMPARE(DownloadTask::sanitizeFilename(input), expected);
    // Stored and read back, a cleaned name stays that name.
    QCOMPARE(DownloadTask::storedFilename(expected), expected);
}

// Inputs where one step of the cleaning could undo another: cutting can expose a dot or blank at
// the end, and a prefix can push a name over the cap again.
void TestDownloadTask::sanitizeIsStableAndCapped_data()
{
    QTest::addColumn<QString>("input");
    // 199 letters and the dot make 200, so a plain cut at the cap would end on the dot. In the
    // next row it would end on two blanks.
    QTest::newRow("cut leaves a trailing dot") << QString(199, QLatin1Char('a')) + QStringLiteral(". extension-too-long");
    QTest::newRow("cut leaves trailing blanks") << QString(198, QLatin1Char('a')) + QStringLiteral("   tail-without-dot-xyz");
    QTest::newRow("dot and long extension") << QLatin1Char('.') + QString(230, QLatin1Char('x'));
    // Already 200 characters long, so the stem put before the leading dot would take it over the
    // cap.
    QTest::newRow("dot and 199 letters") << QLatin1Char('.') + QString(199, QLatin1Char('x'));
    QTest::newRow("reserved and long") << QStringLiteral("aux.") + QString(220, QLatin1Char('y'));
    // An emoji is two UTF-16 units, so a cut after 200 units would keep half of the first one.
    QTest::newRow("emoji at the cut") << QString(199, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600\U0001F600");
    QTest::newRow("Arabic without extension") << QString(300, QChar(0x0639));
    // Just 94 characters but 270 + 4 = 274 bytes, so the byte cap alone forces the cut, and 196
    // bytes is not a whole number of three-byte letters.
    QTest::newRow("three-byte letters") << QString(90, QChar(0x4E2D)) + QStringLiteral(".txt");
}

void TestDownloadTask::sanitizeIsStableAndCapped()
{
    QFETCH(QString, input);
    const QString once = DownloadTask::sanitizeFilename(input);
    QCOMPARE(DownloadTask::sanitizeFilename(once), once);
    QVERIFY(once.size() <= 200);
    // The stricter of the two caps: size() counts UTF-16 units, and each takes at least one byte
    // in UTF-8.
    QVERIFY(once.toUtf8().size() <= 200);
    QVERIFY(!once.isEmpty());
    QVERIFY(!once.endsWith(QLatin1Char('.')) && !once.endsWith(QLatin1Char(' ')));
    // Never a broken surrogate pair.
    QCOMPARE(QString::fromUtf8(once.toUtf8()), once);
}

namespace {

// The property every cleaned name has: it cleans to itself and breaks none of the rules.
QString brokenRule(const QString &input)
{
    // The result is a description of the broken rule, or an empty string if all hold. The caller
    // does the failing, because QFAIL returns just from the function it stands in and the loops
    // there would carry on.
    const QString once = DownloadTask::sanitizeFilename(input);
    if (DownloadTask::sanitizeFilename(once) != once)
        return QStringLiteral("cleans to another name: ") + once;
    // Must come before the next check, since front() and back() need a string that is not empty.
    if (once.isEmpty() || once.size() > 200 || once.toUtf8().size() > 200)
        return QStringLiteral("bad length: ") + once;
    if (once.endsWith(QLatin1Char('.')) || once.back().isSpace() || once.front().isSpace())
        return QStringLiteral("dot or space at an end: ") + once;
    return {};
}

} // namespace

// Covers 7^0 + 7^1 + ... + 7^6 = 137257 short inputs, then 4000 random ones that are long enough
// to reach the cap.
void TestDownloadTask::sanitizeIsAFixedPoint()
{
    // Letters, dots and the spaces that trimming knows beyond " ", plus a reserved name:
    // every string of up to six of them, then long random ones.
    const QStringList alphabet{QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral("."), QStringLiteral(" "),
                               QStringLiteral("\u00a0"), QStringLiteral("\u3000"), QStringLiteral("con")};
    const auto size = alphabet.size();
    QList<int> digits;
    for (int length = 0; length <= 6; ++length) {
        // Sets the length as well as the zeros. Length 0 gives one pass with the empty string.
        digits.fill(0, length);
        while (true) {
            QString input;
            for (int d : std::as_const(digits))
                input += alphabet.at(d);
            const QString broken = brokenRule(input);
            if (!broken.isEmpty())
                QFAIL(qPrintable(QStringLiteral("\"%1\": %2").arg(input, broken)));
            int i = 0;
            // Counts up like an odometer whose first digit moves fastest: with length 2, {6, 0}
            // becomes {0, 1}. A digit that reaches 7 returns to 0 and carries into the next.
            while (i < length && ++digits[i] == size)
                digits[i++] = 0;
            // The carry ran past the last digit, so all strings of this length have been tried.
            if (i == length)
                break;
        }
    }

    // Long random names, half of them ending in a long run of dots and spaces only.
    const QStringList tail = alphabet.mid(2, 4);
    // A fixed seed gives the same names in each run, so a failure can be repeated.
    QRandomGenerator random(0x70a2);
    for (int n = 0; n < 4000; ++n) {
        QString input;
        const int length = int(random.bounded(260));
        for (int i = 0; i < length; ++i)
            input += alphabet.at(int(random.bounded(int(size))));
        const int tailLength = n % 2 ? int(random.bounded(120)) : 0;
        for (int i = 0; i < tailLength; ++i)
            input += tail.at(int(random.bounded(int(tail.size()))));
        const QString broken = brokenRule(input);
        if (!broken.isEmpty())
            QFAIL(qPrintable(QStringLiteral("\"%1\": %2").arg(input, broken)));
    }
}

// Values must have the exact type of their column, hence qint64(0) and QString() instead of plain
// literals.
void TestDownloadTask::statusText_data()
{
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audioPhase");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expected");
    // The position in this list is the status number, so the order has to follow the status
    // values: 0 is Queued, 7 is Completed.
    const QStringList words{QStringLiteral("Queued"), QStringLiteral("Preparing"), QStringLiteral("Downloading"),
                            QStringLiteral("Paused"), QStringLiteral("Reconnecting"), QStringLiteral("Resuming"),
                            QStringLiteral("Merging"), QStringLiteral("Completed"), QStringLiteral("Failed"),
                            QStringLiteral("Cancelled")};
    for (int s = 0; s < words.size(); ++s)
        QTest::addRow("http %d", s) << false << false << false << s << qint64(0) << QString() << words.at(s);
    QTest::newRow("http 12") << false << false << false << 12 << qint64(0) << QString() << QStringLiteral("Unknown");
    QTest::newRow("http -1") << false << false << false << -1 << qint64(0) << QString() << QStringLiteral("Unknown");
    // While a video downloads, a message in errorMessage replaces the usual word. A plain download
    // ignores it, and the audio phase takes precedence over it.
    QTest::newRow("video with note") << false << true << false << 2 << qint64(0) << QStringLiteral("Re-resolving link")
                                     << QStringLiteral("Re-resolving link");
    QTest::newRow("plain with note") << false << false << false << 2 << qint64(0) << QStringLiteral("Re-resolving link")
                                     << QStringLiteral("Downloading");
    QTest::newRow("video audio phase") << false << true << true << 2 << qint64(0) << QStringLiteral("note")
                                       << QStringLiteral("Downloading Audio...");
    QTest::newRow("video no note") << false << true << false << 2 << qint64(0) << QString() << QStringLiteral("Downloading");
    for (int s : {0, 1, 4, 5, 6})
        QTest::addRow("torrent %d", s) << true << false << false << s << qint64(0) << QString() << QStringLiteral("READY");
    QTest::newRow("torrent downloading") << true << false << false << 2 << qint64(0) << QString() << QStringLiteral("DOWNLOADING");
    // For a torrent, statuses 3, 8 and 9 are told apart by the bytes: with none it reads IMPORTED,
    // with 5 it reads PAUSED.
    for (int s : {3, 8, 9}) {
        QTest::addRow("torrent %d empty", s) << true << false << false << s << qint64(0) << QString() << QStringLiteral("IMPORTED");
        QTest::addRow("torrent %d bytes", s) << true << false << false << s << qint64(5) << QString() << QStringLiteral("PAUSED");
    }
    // The task in statusText() has no parent to ask about seeding, so a finished torrent reads
    // COMPLETED.
    QTest::newRow("torrent done, no engine") << true << false << false << 7 << qint64(5) << QString() << QStringLiteral("COMPLETED");
    QTest::newRow("torrent 12") << true << false << false << 12 << qint64(0) << QString() << QStringLiteral("PAUSED");
    QTest::newRow("torrent -3") << true << false << false << -3 << qint64(0) << QString() << QStringLiteral("PAUSED");
}

void TestDownloadTask::statusText()
{
    QFETCH(bool, torrent);
    QFETCH(bool, video);
    QFETCH(bool, audioPhase);
    QFETCH(int, status);
    QFETCH(qint64, downloaded);
    QFETCH(QString, error);
    QFETCH(QString, expected);
    DownloadTask task;
    task.isTorrent = torrent;
    task.isVideoDownload = video;
    task.audioPhase = audioPhase;
    task.status = status;
    task.downloadedBytes = downloaded;
    task.errorMessage = error;
    QCOMPARE(task.statusString(), expected);
}

void TestDownloadTask::seedingAsksTheParent()
{
    FakeEngine engine;
    // On the heap because its parent deletes it. After setParent() below that is plainParent,
    // which leaves scope before engine does.
    auto *task = new DownloadTask(&engine);
    task->isTorrent = true;
    task->status = DownloadTask::Completed;
    QCOMPARE(task->statusString(), QStringLiteral("SEEDING"));
    // The same task is asked again, which shows that the answer is fetched on each call and not
    // remembered.
    engine.seedingOff = true;
    QCOMPARE(task->statusString(), QStringLiteral("COMPLETED"));

    QObject plainParent;
    task->setParent(&plainParent);
    // Seeding is allowed again, so COMPLETED can now come just from the new parent, which is no
    // SeedingPolicy.
    engine.seedingOff = false;
    QCOMPARE(task->statusString(), QStringLiteral("COMPLETED"));
}

void TestDownloadTask::fullPath()
{
    DownloadTask task;
    task.filename = QStringLiteral("a.zip");
    // Without a folder the name is returned alone, with no slash in front.
    QCOMPARE(task.fullPath(), QStringLiteral("a.zip"));
    task.savePath = QStringLiteral("/tmp/it's here");
    QCOMPARE(task.fullPath(), QStringLiteral("/tmp/it's here/a.zip"));
    // A folder that already ends in a slash gets no second one.
    task.savePath = QStringLiteral("/tmp/dir/");
    QCOMPARE(task.fullPath(), QStringLiteral("/tmp/dir/a.zip"));
    // An absolute file name wins over the folder, although savePath is still set.
    task.filename = QStringLiteral("/abs/b.zip");
    QCOMPARE(task.fullPath(), QStringLiteral("/abs/b.zip"));
}

void TestDownloadTask::retryCountResetsAfterTwoMiB()
{
    Segment segment;
    segment.retryCount = 3;
    segment.retryCheckpoint = 1000;
    // The checkpoint plus 2 MiB is 1000 + 2097152 = 2098152. This is one byte short, so the count
    // stays at 3.
    segment.downloaded = 2098151;
    segment.noteProgress();
    QCOMPARE(segment.retryCount, 3);
    segment.downloaded = 2098152;
    segment.noteProgress();
    QCOMPARE(segment.retryCount, 0);
    // The checkpoint moves up to the current position, so the next reset needs another full 2 MiB.
    QCOMPARE(segment.retryCheckpoint, qint64(2098152));

    segment.noteRetryScheduled();
    QCOMPARE(segment.retryCount, 1);
    QCOMPARE(segment.retryCheckpoint, qint64(2098152));
}

void TestDownloadTask::destructorDeletesSegments()
{
    // Under AddressSanitizer a leak or double delete here fails the run.
    auto *task = new DownloadTask;
    task->segments << new Segment << new Segment;
    // The list must be empty afterwards, or the destructor would come across the two deleted
    // segments again. The one added next is left for the destructor to free.
    task->clearSegments();
    QVERIFY(task->segments.isEmpty());
    task->segments << new Segment;
    delete task;
    // Fresh temporaries check the defaults of a new task: queued, zero bytes and a creation time
    // already set.
    QCOMPARE(DownloadTask().status, int(DownloadTask::Queued));
    QCOMPARE(DownloadTask().totalBytes, qint64(0));
    QVERIFY(DownloadTask().createdAt.isValid());
}

// Creates a main() without a GUI application. The .moc include has to follow because a class with
// Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDownloadTask)
#include "tst_downloadtask.moc"
