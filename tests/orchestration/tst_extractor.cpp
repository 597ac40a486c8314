// The extractor's pure side: the link tests, the locator's candidate order, the reply's
// reading and the checks on the streams a reply offers.

#include "extractor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

// Each "_data" slot fills a table, and Qt Test then runs the slot of the same name once per row,
// so a new case is usually one more row. Column names and types must match the QFETCH lines of the
// partner slot.
class ExtractorTest : public QObject
{
    Q_OBJECT

private slots:
    void linkTests_data();
    void linkTests();
    void locator_data();
    void locator();
    void replyReading_data();
    void replyReading();
    void streamUrls_data();
    void streamUrls();
    void extensions_data();
    void extensions();
    void usableFormatsDropsUnsafeAndFailed();
    void updateDue_data();
    void updateDue();
};

namespace {

// Pads the video id with "a" until the whole link has the asked length. The fixed part takes 32
// characters, so 8192 gives 8160 letters; a length below 32 cannot be met.
QString watchLinkOfLength(int length)
{
    QString link = QStringLiteral("https://www.youtube.com/watch?v=");
    link += QString(length - link.size(), QLatin1Char('a'));
    return link;
}

} // namespace

void ExtractorTest::linkTests_data()
{
    QTest::addColumn<QString>("url");
    // The two expectations are independent: a link may be valid without being a watch page, and
    // may look like a watch page while being refused.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("watchPage");

    const QString yt = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    QTest::newRow("watch page") << yt << true << true;
    // The upper bound is inclusive: 8192 characters pass and 8193 do not. The watch-page test has
    // no such limit and still answers true for the longer link.
    QTest::newRow("8192 characters") << watchLinkOfLength(8192) << true << true;
    QTest::newRow("8193 characters") << watchLinkOfLength(8193) << false << true;
    // The raw text has 2 + 8192 + 1 = 8195 characters and is still valid, so the length is
    // measured after trimming. The watch-page test does not trim, hence its false here and in the
    // next row.
    QTest::newRow("8192 after trimming") << (QStringLiteral("  ") + watchLinkOfLength(8192) + QStringLiteral("\n")) << true
                                         << false;
    QTest::newRow("surrounding spaces") << (QStringLiteral("  ") + yt + QStringLiteral("  ")) << true << false;
    QTest::newRow("empty") << QString() << false << false;
    QTest::newRow("only spaces") << QStringLiteral("    ") << false << false;
    // The extractor receives the link as a program argument, where a leading dash would read as an
    // option.
    QTest::newRow("leading dash") << (QStringLiteral("-") + yt) << false << false;
    // The dash must be looked for after trimming, or leading spaces would hide it.
    QTest::newRow("dash after spaces") << QStringLiteral("   --exec=rm https://www.youtube.com/") << false << false;
    // Scheme and host compare without regard to case; the path does not, as the "/Watch" row below
    // shows.
    QTest::newRow("capital scheme and host") << QStringLiteral("HTTPS://WWW.YOUTUBE.COM/watch?v=x") << true << true;
    QTest::newRow("http") << QStringLiteral("http://youtube.com/watch?v=x") << true << true;
    // The watch-page test looks at host and path only; the link test refuses the scheme.
    QTest::newRow("ftp") << QStringLiteral("ftp://youtube.com/watch?v=x") << false << true;
    QTest::newRow("no scheme") << QStringLiteral("www.youtube.com/watch?v=x") << false << false;
    // This host ends with the listed name but not at a label boundary, so a plain "ends with
    // youtube.com" comparison would wrongly accept it.
    QTest::newRow("look-alike host") << QStringLiteral("https://notyoutube.com/watch?v=x") << false << false;
    // The reverse trap: the host begins with a listed domain but belongs to evil.example.
    QTest::newRow("listed domain as a label") << QStringLiteral("https://youtube.com.evil.example/watch?v=x") << false
                                              << false;
    // Everything before "@" is user info, so the host of this link is evil.example.
    QTest::newRow("user info hiding the host") << QStringLiteral("https://youtube.com@evil.example/watch?v=x") << false
                                               << false;
    QTest::newRow("subdomain") << QStringLiteral("https://m.youtube.com/watch?v=x") << true << true;
    // C++ takes all hex digits that follow \x, so the text ends in the single character 0x1B,
    // which is a control character.
    QTest::newRow("control character") << QStringLiteral("https://www.youtube.com/watch?v=a\x01b") << false << false;
    QTest::newRow("tab inside") << QStringLiteral("https://www.youtube.com/wat\tch?v=ab") << false << false;
    QTest::newRow("loopback") << QStringLiteral("http://127.0.0.1:8080/watch?v=x") << false << false;
    // 99999 lies above the highest port, 65535, and refuses the link although its host is listed.
    QTest::newRow("invalid port") << QStringLiteral("https://www.youtube.com:99999/watch") << false << false;
    QTest::newRow("shorts") << QStringLiteral("https://www.youtube.com/shorts/abc") << true << true;
    QTest::newRow("watch path is case-sensitive") << QStringLiteral("https://www.youtube.com/Watch?v=x") << true << false;
    QTest::newRow("playlist page") << QStringLiteral("https://www.youtube.com/playlist?list=PL1") << true << false;
    // On the short host the path itself carries the video id, so a bare "/" or no path at all is
    // valid but not a watch page.
    QTest::newRow("short link") << QStringLiteral("https://youtu.be/dQw4w9WgXcQ") << true << true;
    QTest::newRow("short link without a video") << QStringLiteral("https://youtu.be/") << true << false;
    QTest::newRow("short link without a path") << QStringLiteral("https://youtu.be") << true << false;
    // The path is "/watch" here as well, which shows that the watch-page test also needs a YouTube
    // host.
    QTest::newRow("facebook") << QStringLiteral("https://www.facebook.com/watch?v=1") << true << false;
    QTest::newRow("facebook video link") << QStringLiteral("https://fb.watch/abc/") << true << false;
    QTest::newRow("facebook short") << QStringLiteral("https://m.fb.com/x") << true << false;
    QTest::newRow("instagram") << QStringLiteral("https://www.instagram.com/reel/abc/") << true << false;
    QTest::newRow("tiktok") << QStringLiteral("https://www.tiktok.com/@user/video/1") << true << false;
    QTest::newRow("other site") << QStringLiteral("https://example.com/watch?v=x") << false << false;
}

void ExtractorTest::linkTests()
{
    QFETCH(QString, url);
    QFETCH(bool, valid);
    QFETCH(bool, watchPage);
    QCOMPARE(isValidVideoUrl(url), valid);
    QCOMPARE(isYoutubeWatchPage(url), watchPage);
    // The implication runs one way. A valid link must be on a supported host, but a refused one
    // may be too, as with the ftp and 8193-character rows, so nothing is checked for those. This
    // call gets trimmed text, while the two above get the raw row.
    if (valid)
        QVERIFY(isSupportedVideoHost(url.trimmed()));
}

void ExtractorTest::locator_data()
{
    // Files made under a root holding "app" (A), "Resources" (A/../Resources) and "data" (D);
    // the expected program and script, relative to the root ("" for no script).
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("program");
    // An empty script also stands for runsScript being false and for an empty argument list;
    // locator() derives both from this column.
    QTest::addColumn<QString>("script");

    // With no candidate on disk the locator still names a program, the one in the data folder, and
    // reports it as missing.
    QTest::newRow("nothing: the data candidate") << QStringList{} << QStringLiteral("data/tools/extractor") << QString();
    // A complete interpreter and script pair wins over a standalone program, here the existing
    // app/extractor.
    QTest::newRow("bundled interpreter and script")
        << QStringList{QStringLiteral("Resources/python/bin/python3"), QStringLiteral("Resources/tools/extractor.py"),
                       QStringLiteral("app/extractor")}
        << QStringLiteral("Resources/python/bin/python3") << QStringLiteral("Resources/tools/extractor.py");
    // Interpreter and script are searched for separately and may come from different folders.
    QTest::newRow("interpreter beside, script in data")
        << QStringList{QStringLiteral("app/tools/python/bin/python3"), QStringLiteral("data/tools/extractor.py")}
        << QStringLiteral("app/tools/python/bin/python3") << QStringLiteral("data/tools/extractor.py");
    // The two searches rank folders differently: app/python comes before app/tools/python, but
    // app/tools/extractor.py comes before app/extractor.py.
    QTest::newRow("first interpreter and script win")
        << QStringList{QStringLiteral("app/python/bin/python3"), QStringLiteral("app/tools/python/bin/python3"),
                       QStringLiteral("app/tools/extractor.py"), QStringLiteral("app/extractor.py")}
        << QStringLiteral("app/python/bin/python3") << QStringLiteral("app/tools/extractor.py");
    // Half a pair is of no use, so this row and the next fall back to a standalone program and
    // pass it no script.
    QTest::newRow("interpreter without a script: standalone")
        << QStringList{QStringLiteral("app/python/bin/python3"), QStringLiteral("app/extractor")}
        << QStringLiteral("app/extractor") << QString();
    QTest::newRow("script without an interpreter: standalone")
        << QStringList{QStringLiteral("app/extractor.py"), QStringLiteral("app/tools/extractor")}
        << QStringLiteral("app/tools/extractor") << QString();
    // Among standalone programs the one in Resources comes first, ahead of both candidates under
    // app.
    QTest::newRow("bundle's standalone first")
        << QStringList{QStringLiteral("Resources/extractor/extractor"), QStringLiteral("app/extractor/extractor"),
                       QStringLiteral("app/tools/extractor")}
        << QStringLiteral("Resources/extractor/extractor") << QString();
    QTest::newRow("folder form before the plain file")
        << QStringList{QStringLiteral("app/tools/extractor/extractor"), QStringLiteral("data/tools/extractor")}
        << QStringLiteral("app/tools/extractor/extractor") << QString();
    QTest::newRow("beside the program") << QStringList{QStringLiteral("app/extractor"), QStringLiteral("data/tools/extractor")}
                                        << QStringLiteral("app/extractor") << QString();
    // The program is the same as in the first row; what differs is that isMissing() must now be
    // false.
    QTest::newRow("data candidate that exists") << QStringList{QStringLiteral("data/tools/extractor")}
                                                << QStringLiteral("data/tools/extractor") << QString();
}

void ExtractorTest::locator()
{
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    QFETCH(QString, script);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Needed even when a row puts no file under "app": Resources is reached as A/../Resources, and
    // on POSIX a path through a missing folder does not resolve.
    QDir(root.path()).mkpath(QStringLiteral("app"));
    for (const QString &relative : files) {
        const QString path = root.filePath(relative);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Opening for writing creates an empty file, and no execute permission is set, so these
        // rows rest on existence alone.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const ExtractorCommand command = locateExtractorIn(root.filePath(QStringLiteral("app")), root.filePath(QStringLiteral("data")));
    // The comparison is on exact text, so a hit in Resources has to come back as
    // root/Resources/..., without an "app/.." left in the path.
    QCOMPARE(command.program, root.filePath(program));
    QCOMPARE(command.runsScript, !script.isEmpty());
    QCOMPARE(command.arguments, script.isEmpty() ? QStringList{} : QStringList{root.filePath(script)});
    // The first row is the one without files, and the only one in which the command may count as
    // missing.
    QCOMPARE(command.isMissing(), files.isEmpty());
}

void ExtractorTest::replyReading_data()
{
    QTest::addColumn<QByteArray>("output");
    // False means that no reply object comes back at all; the remaining columns are then unused.
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("success") << QByteArray(R"({"success":true,"message":"m"})") << true << true << QString() << QStringList{};
    QTest::newRow("white space around") << QByteArray(" \n{\"success\":true}\n\n") << true << true << QString()
                                        << QStringList{};
    QTest::newRow("failure with text") << QByteArray(R"({"success":false,"error":"Private video"})") << true << false
                                       << QStringLiteral("Private video") << QStringList{};
    // A wrongly typed error reads as empty text and does not spoil the reply as a whole.
    QTest::newRow("error not a string") << QByteArray(R"({"success":false,"error":5})") << true << false << QString()
                                        << QStringList{};
    // A reply that lacks "success" counts as a failure, and its error text is still read.
    QTest::newRow("success missing") << QByteArray(R"({"error":"x"})") << true << false << QStringLiteral("x")
                                     << QStringList{};
    // The number 1 is not taken as true: success needs a JSON boolean.
    QTest::newRow("success not a bool") << QByteArray(R"({"success":1})") << true << false << QString() << QStringList{};
    // An entry that is not a string keeps its place as an empty string, so the list has three
    // items and "b.srt" stays at index 2.
    QTest::newRow("files with a number") << QByteArray(R"({"success":true,"files":["a.vtt",5,"b.srt"]})") << true << true
                                         << QString() << QStringList{QStringLiteral("a.vtt"), QString(), QStringLiteral("b.srt")};
    // The top level must be an object, even if an array holds a perfectly good one.
    QTest::newRow("array") << QByteArray("[{\"success\":true}]") << false << false << QString() << QStringList{};
    QTest::newRow("text") << QByteArray("ERROR: boom") << false << false << QString() << QStringList{};
    // A JSON text holds one value, so anything but white space after the first object rejects the
    // whole output.
    QTest::newRow("two objects") << QByteArray("{\"success\":true}{\"success\":true}") << false << false << QString()
                                 << QStringList{};
    QTest::newRow("empty") << QByteArray() << false << false << QString() << QStringList{};
}

void ExtractorTest::replyReading()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, parsed);
    QFETCH(bool, success);
    QFETCH(QString, error);
    QFETCH(QStringList, files);

    const std::optional<ExtractorReply> reply = parseExtractorReply(output);
    QCOMPARE(reply.has_value(), parsed);
    // Rows with parsed false end here, as an empty optional must not be dereferenced.
    if (!reply)
        return;
    QCOMPARE(reply->success(), success);
    QCOMPARE(reply->error(), error);
    QCOMPARE(reply->files(), files);
}

void ExtractorTest::streamUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("stream");

    QTest::newRow("https") << QStringLiteral("https://rr1.cdn.example/videoplayback?itag=22&sig=a%2Fb") << true;
    // Loopback is accepted here although the link test refuses it: streams are not held to the
    // list of video sites.
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8080/v.mp4") << true;
    QTest::newRow("capital scheme") << QStringLiteral("HTTPS://cdn.example/v") << true;
    // A file link in a reply would point at the user's own disk, with or without a host name.
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("file with a host") << QStringLiteral("file://localhost/etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://cdn.example/v") << false;
    QTest::newRow("relative") << QStringLiteral("/v.mp4") << false;
    // Three slashes leave the host part empty, so the right scheme alone is not enough.
    QTest::newRow("no host") << QStringLiteral("http:///v.mp4") << false;
    // Unlike the link test, this one does not trim: the text has to be right as it stands.
    QTest::newRow("leading space") << QStringLiteral(" https://cdn.example/v") << false;
    // A line break inside a link could start a new header line once it is written into an HTTP
    // request.
    QTest::newRow("line break") << QStringLiteral("https://cdn.example/v\r\nX-Evil: 1") << false;
    QTest::newRow("option-like") << QStringLiteral("-o/tmp/x") << false;
    QTest::newRow("empty") << QString() << false;
}

void ExtractorTest::streamUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, stream);
    QCOMPARE(isStreamUrl(url), stream);
}

void ExtractorTest::extensions_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("safe");

    QTest::newRow("mp4") << QStringLiteral("mp4") << QStringLiteral("mp4");
    // The result is in lower case, so later comparisons need not care how the site spelled it.
    QTest::newRow("capitals") << QStringLiteral("WebM") << QStringLiteral("webm");
    QTest::newRow("digits") << QStringLiteral("3gp") << QStringLiteral("3gp");
    // Ten characters is the longest accepted extension; an eleventh gives an empty result, not a
    // shortened one.
    QTest::newRow("ten characters") << QStringLiteral("abcdefghij") << QStringLiteral("abcdefghij");
    QTest::newRow("eleven characters") << QStringLiteral("abcdefghijk") << QString();
    // Unsuitable characters refuse the whole extension. They are not stripped, so "x/../../c" does
    // not become "xc".
    QTest::newRow("path climbing") << QStringLiteral("x/../../c") << QString();
    QTest::newRow("dot") << QStringLiteral(".mp4") << QString();
    QTest::newRow("space") << QStringLiteral("mp4 ") << QString();
    QTest::newRow("empty") << QString() << QString();
    // Qt counts this character as a letter, so a test with QChar::isLetter would let it through;
    // only ASCII letters and digits may pass.
    QTest::newRow("non-latin letter") << QStringLiteral("m\u00e4") << QString();
}

void ExtractorTest::extensions()
{
    QFETCH(QString, ext);
    QFETCH(QString, safe);
    QCOMPARE(safeExtension(ext), safe);
}

// Follows seven entries through the filter. The two 720p entries go because one of their links is
// a file link, the plain string is no object, and 480p is listed as failed, which leaves 1080p,
// 360p and MP3 in their original order. The 360p entry has no "audio_url" at all, which counts
// like an empty one.
void ExtractorTest::usableFormatsDropsUnsafeAndFailed()
{
    const QJsonArray formats = QJsonDocument::fromJson(R"([
        {"quality":"1080p","video_url":"https://cdn.example/1080","audio_url":"https://cdn.example/a"},
        {"quality":"720p","video_url":"file:///home/user/.ssh/id_rsa","audio_url":""},
        {"quality":"720p","video_url":"https://cdn.example/720","audio_url":"file:///etc/passwd"},
        "not an object",
        {"quality":"480p","video_url":"https://cdn.example/480","audio_url":""},
        {"quality":"360p","video_url":"https://cdn.example/360"},
        {"quality":"MP3","video_url":"https://cdn.example/a","audio_url":"","ext":"mp3"}
    ])")
                                    .array();
    // Each ignoreMessage call covers one message, and the test fails if it does not arrive. Two
    // dropped entries therefore need two calls, and the second filter run below needs its own
    // pair.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Dropped format 720p")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Dropped format 720p")));

    const QList<QJsonObject> usable = usableFormats(formats, {QStringLiteral("480p")});
    QStringList qualities;
    for (const QJsonObject &format : usable)
        qualities.append(format.value(QLatin1String("quality")).toString());
    QCOMPARE(qualities, (QStringList{QStringLiteral("1080p"), QStringLiteral("360p"), QStringLiteral("MP3")}));

    // Without failed labels only the unsafe ones go.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Dropped format 720p")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Dropped format 720p")));
    // 480p is back, so four of the seven entries remain: 1080p, 480p, 360p and MP3.
    QCOMPARE(usableFormats(formats).size(), 4);
}

void ExtractorTest::updateDue_data()
{
    QTest::addColumn<qint64>("last");
    QTest::addColumn<bool>("due");

    // updateDue() passes the same number as the current time; change both together or the rows
    // lose their meaning.
    const qint64 now = 1'800'000'000'000;
    QTest::newRow("never") << qint64(0) << true;
    QTest::newRow("negative") << qint64(-5) << true;
    // The interval is inclusive: an elapsed time equal to it is due, and one millisecond less is
    // not.
    QTest::newRow("exactly seven days") << now - ExtractorAutoUpdateIntervalMs << true;
    QTest::newRow("one millisecond short") << now - ExtractorAutoUpdateIntervalMs + 1 << false;
    QTest::newRow("just now") << now << false;
    // A last update later than now, as after the clock was set back, gives a negative elapsed time
    // and is not due.
    QTest::newRow("in the future") << now + 1000 << false;
}

// The current time is a parameter, so the result does not depend on the clock of the machine.
void ExtractorTest::updateDue()
{
    QFETCH(qint64, last);
    QFETCH(bool, due);
    QCOMPARE(isExtractorUpdateDue(1'800'000'000'000, last), due);
}

// Creates a QCoreApplication, so no display is needed. The moc include after it supplies the
// meta-object code for a Q_OBJECT class that is defined in a source file.
QTEST_GUILESS_MAIN(ExtractorTest)
#include "tst_extractor.moc"
