// The real extractor program (tools/extractor, placed beside the programs by the build) with
// the system's yt-dlp, run directly against pages and media on the loopback test server: the
// link test of the runner refuses 127.0.0.1, and nothing here leaves the machine.

#include "extractor.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults describe a run that did not start or did not finish in time. The tests check
// oneObject before they read the reply, so such a run fails there.
struct Run
{
    QByteArray output;
    int exitCode = -1;
    QJsonObject reply;
    bool oneObject = false; // standard output held exactly one JSON object on one line
};

// Returns the first format with this label, or an empty object if there is none. Missing fields
// read as empty strings, so a caller should compare a field that must not be empty, such as
// "video_url", before it trusts a comparison with "".
QJsonObject formatLabelled(const QJsonObject &reply, const QString &quality)
{
    for (const QJsonValue &value : reply.value(QLatin1String("formats")).toArray()) {
        if (value.toObject().value(QLatin1String("quality")).toString() == quality)
            return value.toObject();
    }
    return {};
}

// Keeps order and duplicates, so comparing the list with an expected one checks the labels, their
// number and their ranking at once.
QStringList qualities(const QJsonObject &reply)
{
    QStringList list;
    for (const QJsonValue &value : reply.value(QLatin1String("formats")).toArray())
        list.append(value.toObject().value(QLatin1String("quality")).toString());
    return list;
}

// Three video streams without sound and one audio stream, listed neither by height nor by bit
// rate. The BaseURL names are relative and resolve against the address of the manifest.
// manifestGivesOneFormatPerHeight() compares codecs and file names literally, so the two must be
// changed together.
const char kManifest[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT3S" minBufferTime="PT1S"
     profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
 <Period>
  <AdaptationSet mimeType="video/mp4">
   <Representation id="v720" codecs="avc1.64001f" width="1280" height="720" bandwidth="2000000"><BaseURL>v720.mp4</BaseURL></Representation>
   <Representation id="v360" codecs="avc1.4d401e" width="640" height="360" bandwidth="500000"><BaseURL>v360.mp4</BaseURL></Representation>
   <Representation id="short" codecs="avc1.4d401e" width="1080" height="1920" bandwidth="900000"><BaseURL>vertical.mp4</BaseURL></Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4" lang="en">
   <Representation id="a128" codecs="mp4a.40.2" bandwidth="128000"><BaseURL>a.m4a</BaseURL></Representation>
  </AdaptationSet>
 </Period>
</MPD>
)";

} // namespace

// The slots share one server, one located program and one work folder, all made ready by
// initTestCase(). Qt Test runs slots in the order of declaration, and that order matters here:
// request counts add up until resetCounters() is called, and files left in the work folder are
// seen by later tests.
class ExtractorProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void theBuildPlacesItBesideThePrograms();
    void pageWithAVideoTag();
    void directMp4Link();
    void manifestGivesOneFormatPerHeight();
    void pageWithTwoVideosIsAPlaylist();
    void segmentedStreamsAreNotOffered();
    void failuresAnswerInJson_data();
    void failuresAnswerInJson();
    void updateDownloadsNothing();
    void subtitlesAreWrittenNextToOutBase();
    void cookiesStayWithTheirHost_data();
    void cookiesStayWithTheirHost();
    void replyAlsoGoesToTheOutputFile();
    void userConfigurationIsNotRead();

private:
    // Starts the program once, waits for its end and judges its standard output; entries of extra
    // override the inherited environment.
    Run run(const QStringList &arguments, const QProcessEnvironment &extra = {});
    // Ends in "/", so file names are appended without one. It depends on the port, so it is of use
    // only once the server has started.
    QString base() const { return QString::fromUtf8(server.urlBytes("/")); }

    TestHttpServer server;
    ExtractorCommand extractor;
    // Passed to each run as EXTRACTOR_DATA_DIR and deleted together with the test object.
    QTemporaryDir work;
};

void ExtractorProgramTest::initTestCase()
{
    QVERIFY(server.start());
    QVERIFY(work.isValid());
    const QByteArray html = "text/html; charset=utf-8";
    server.setContent("/page.html",
                      "<html><head><title>Loopback Page</title></head><body>"
                      "<video controls src=\"/clip.mp4\"></video></body></html>",
                      html);
    server.setContent("/two.html",
                      "<html><head><title>Two Videos</title></head><body>"
                      "<video src=\"/clip.mp4\"></video><video src=\"/clip2.mp4\"></video></body></html>",
                      html);
    server.setContent("/subs.html",
                      "<html><head><title>With Subtitles</title></head><body><video controls>"
                      "<source src=\"/clip.mp4\" type=\"video/mp4\">"
                      "<track kind=\"subtitles\" src=\"/subs.en.vtt\" srclang=\"en\">"
                      "<track kind=\"subtitles\" src=\"/subs.ar.vtt\" srclang=\"ar\">"
                      "</video></body></html>",
                      html);
    server.setContent("/subs.en.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n", "text/vtt");
    server.setContent("/subs.ar.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nMarhaba\n", "text/vtt");
    // The DASH content type has to match the body, as the program gets no other hint than this and
    // the ".mpd" ending.
    server.setContent("/m.mpd", kManifest, "application/dash+xml");
    for (const char *path : {"/clip.mp4", "/clip2.mp4", "/v720.mp4", "/v360.mp4", "/vertical.mp4"}) {
        TestHttpServer::Resource media;
        // The server makes up a body of 65536 bytes, so no media file is needed. The tests look at
        // links and request counts and do not play anything.
        media.generatedSize = 64 * 1024;
        media.contentType = "video/mp4";
        server.setResource(path, media);
    }
    TestHttpServer::Resource audio;
    audio.generatedSize = 16 * 1024;
    audio.contentType = "audio/mp4";
    server.setResource("/a.m4a", audio);
    // The playlist names a segment that is not set up on the server; the tests need the playlist
    // alone.
    server.setContent("/live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n",
                      "application/vnd.apple.mpegurl");
    // Two host names of one server: pages on 127.0.0.1 that lead to "localhost".
    server.setContent("/cross-subs.html",
                      "<html><head><title>Cross Subtitles</title></head><body><video controls>"
                      "<source src=\"/clip.mp4\" type=\"video/mp4\">"
                      "<track kind=\"subtitles\" src=\"" + server.urlBytes("/subs.en.vtt", "localhost")
                          + "\" srclang=\"en\">"
                          "<track kind=\"subtitles\" src=\"/subs-away.ar.vtt\" srclang=\"ar\">"
                          "</video></body></html>",
                      html);
    const QList<QPair<QByteArray, QByteArray>> away = {
        {"/moved.html", "/page.html"},       {"/clip-away.mp4", "/clip.mp4"}, {"/subs-away.ar.vtt", "/subs.ar.vtt"},
        {"/subs-away.html", "/subs.html"}, {"/two-away.html", "/two.html"},
    };
    for (const auto &[from, to] : away) {
        TestHttpServer::Resource redirect;
        redirect.redirectTo = server.urlBytes(to, "localhost");
        server.setResource(from, redirect);
    }
    TestHttpServer::Resource missing;
    missing.fixedStatus = 404;
    server.setResource("/gone.html", missing);

    // Uses the real search order, so the program under test is the one the locator would choose
    // from here.
    extractor = locateExtractor();
}

Run ExtractorProgramTest::run(const QStringList &arguments, const QProcessEnvironment &extra)
{
    // The child starts from the inherited environment, as it needs the usual search path and home
    // folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("EXTRACTOR_DATA_DIR"), work.path());
    // Inserted last, so that a test can replace any variable, including the data folder set just
    // above.
    environment.insert(extra);
    QProcess process;
    process.setProcessEnvironment(environment);
    // Reading standard input gives end of file at once, so the program cannot hang waiting for an
    // answer.
    process.setStandardInputFile(QProcess::nullDevice());
    // Warnings on the error channel must stay out of the output that is parsed as JSON.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The located arguments go first: in the interpreter form they hold the script, which must
    // precede the script's own arguments.
    process.start(extractor.program, extractor.arguments + arguments);
    Run result;
    // The program gets two minutes to finish. After that it is killed and waited for, so that
    // QProcess is not destroyed while its child still runs, and the caller receives the defaults
    // of Run.
    if (!process.waitForStarted(testutil::kEventTimeoutMs) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.exitCode = process.exitCode();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(result.output, &error);
    // Stricter than parsing alone. The JSON parser would accept blank lines around the object, but
    // a second line break makes the count 2 and fails. Line breaks inside JSON strings are written
    // as escapes and do not count, so one newline at the end means exactly one line.
    result.oneObject = error.error == QJsonParseError::NoError && document.isObject() && result.output.endsWith('\n')
                       && result.output.count('\n') == 1;
    result.reply = document.object();
    // The error channel is shown only for unexpected output, where it is the best hint at the
    // cause.
    if (!result.oneObject)
        qWarning().noquote() << "extractor output:" << result.output << "errors:" << process.readAllStandardError();
    return result;
}

// Checks that the locator finds the plain program in the application folder, not an interpreter
// and script pair, and that this file can be executed directly.
void ExtractorProgramTest::theBuildPlacesItBesideThePrograms()
{
    QCOMPARE(extractor.program, QCoreApplication::applicationDirPath() + QStringLiteral("/extractor"));
    QVERIFY(!extractor.runsScript);
    QVERIFY(extractor.arguments.isEmpty());
    const QFileInfo info(extractor.program);
    QVERIFY(info.isFile());
    QVERIFY(info.isExecutable());
    QFile file(extractor.program);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Debian's interpreter, whatever python3 comes first on the search path.
    QVERIFY(file.readLine().startsWith("#!/usr/bin/python3"));
}

void ExtractorProgramTest::pageWithAVideoTag()
{
    const Run result = run({base() + QStringLiteral("page.html")});
    QVERIFY(result.oneObject);
    QCOMPARE(result.exitCode, 0);
    const QJsonObject &reply = result.reply;
    QCOMPARE(reply.value(QLatin1String("success")).toBool(), true);
    QCOMPARE(reply.value(QLatin1String("is_playlist")).toBool(), false);
    // The prefix is compared because the title may carry an addition after the page's own text.
    QVERIFY(reply.value(QLatin1String("title")).toString().startsWith(QLatin1String("Loopback Page")));
    QCOMPARE(reply.value(QLatin1String("url")).toString(), base() + QStringLiteral("page.html"));
    QVERIFY(!reply.value(QLatin1String("id")).toString().isEmpty());
    QCOMPARE(reply.value(QLatin1String("entries")).toArray().size(), 0);

    // One stream of unknown size: offered as it is and as MP3, both pointing back at loopback.
    QCOMPARE(qualities(reply), (QStringList{QStringLiteral("Best Available"), QStringLiteral("MP3")}));
    // The single stream serves two formats. Both carry the link of clip.mp4, and they differ in
    // "ext": "mp4" keeps the file, while "mp3" names the wanted result. The empty codec below fits
    // a format without a picture.
    const QJsonObject video = formatLabelled(reply, QStringLiteral("Best Available"));
    QCOMPARE(video.value(QLatin1String("video_url")).toString(), base() + QStringLiteral("clip.mp4"));
    QCOMPARE(video.value(QLatin1String("audio_url")).toString(), QString());
    QCOMPARE(video.value(QLatin1String("ext")).toString(), QStringLiteral("mp4"));
    const QJsonObject mp3 = formatLabelled(reply, QStringLiteral("MP3"));
    QCOMPARE(mp3.value(QLatin1String("video_url")).toString(), base() + QStringLiteral("clip.mp4"));
    QCOMPARE(mp3.value(QLatin1String("ext")).toString(), QStringLiteral("mp3"));
    QCOMPARE(mp3.value(QLatin1String("video_codec")).toString(), QString());
    for (const QJsonObject &format : usableFormats(reply.value(QLatin1String("formats")).toArray()))
        QVERIFY(format.value(QLatin1String("video_url")).toString().startsWith(base()));
    // Counted since the server started, without a reset, so this test has to stay ahead of those
    // that hand the clip itself to the program, such as directMp4Link().
    QCOMPARE(server.requestCount("/clip.mp4"), 0); // metadata only
}

void ExtractorProgramTest::directMp4Link()
{
    const QString link = base() + QStringLiteral("clip.mp4");
    const Run result = run({link});
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), true);
    QCOMPARE(result.reply.value(QLatin1String("is_playlist")).toBool(), false);
    const QJsonArray formats = result.reply.value(QLatin1String("formats")).toArray();
    // Guards the first() call below, which must not be used on an empty array.
    QVERIFY(!formats.isEmpty());
    QCOMPARE(formats.first().toObject().value(QLatin1String("video_url")).toString(), link);
    // With a single stream there is no separate audio, so the MP3 format points at the same link
    // as the video.
    QCOMPARE(formatLabelled(result.reply, QStringLiteral("MP3")).value(QLatin1String("video_url")).toString(), link);
}

void ExtractorProgramTest::manifestGivesOneFormatPerHeight()
{
    const Run result = run({base() + QStringLiteral("m.mpd")});
    QVERIFY(result.oneObject);
    const QJsonObject &reply = result.reply;
    QCOMPARE(reply.value(QLatin1String("success")).toBool(), true);
    // Best first; the portrait picture counts by its shorter side.
    QCOMPARE(qualities(reply), (QStringList{QStringLiteral("1080p"), QStringLiteral("720p"), QStringLiteral("360p"),
                                            QStringLiteral("Highest Quality Audio"), QStringLiteral("MP3")}));

    const QJsonObject hd = formatLabelled(reply, QStringLiteral("720p"));
    QCOMPARE(hd.value(QLatin1String("video_url")).toString(), base() + QStringLiteral("v720.mp4"));
    // The manifest's video streams have no sound, so a video format names the audio stream in
    // "audio_url" as a second download.
    QCOMPARE(hd.value(QLatin1String("audio_url")).toString(), base() + QStringLiteral("a.m4a"));
    QCOMPARE(hd.value(QLatin1String("video_codec")).toString(), QStringLiteral("avc1.64001f"));
    QCOMPARE(hd.value(QLatin1String("audio_codec")).toString(), QStringLiteral("mp4a.40.2"));
    QCOMPARE(hd.value(QLatin1String("ext")).toString(), QStringLiteral("mp4"));
    // Confirms that the "1080p" label belongs to the portrait stream and not to another one.
    QCOMPARE(formatLabelled(reply, QStringLiteral("1080p")).value(QLatin1String("video_url")).toString(),
             base() + QStringLiteral("vertical.mp4"));

    // An audio format carries its stream in "video_url", the main link, and leaves "audio_url"
    // empty.
    const QJsonObject audio = formatLabelled(reply, QStringLiteral("Highest Quality Audio"));
    QCOMPARE(audio.value(QLatin1String("video_url")).toString(), base() + QStringLiteral("a.m4a"));
    QCOMPARE(audio.value(QLatin1String("audio_url")).toString(), QString());
    QCOMPARE(audio.value(QLatin1String("ext")).toString(), QStringLiteral("m4a"));
    const QJsonObject mp3 = formatLabelled(reply, QStringLiteral("MP3"));
    QCOMPARE(mp3.value(QLatin1String("video_url")).toString(), base() + QStringLiteral("a.m4a"));
    // "ext" names the wanted result while "audio_codec" still describes the source, so "mp3"
    // beside "mp4a.40.2" means that a conversion has to follow.
    QCOMPARE(mp3.value(QLatin1String("ext")).toString(), QStringLiteral("mp3"));
    QCOMPARE(mp3.value(QLatin1String("audio_codec")).toString(), QStringLiteral("mp4a.40.2"));

    // Every stream passes the runner's checks and points back at the test server.
    const QJsonArray formats = reply.value(QLatin1String("formats")).toArray();
    // Equal sizes mean that the filter dropped nothing: all five formats have acceptable links.
    QCOMPARE(usableFormats(formats).size(), formats.size());
    for (const QJsonValue &value : formats) {
        const QJsonObject format = value.toObject();
        QVERIFY(format.value(QLatin1String("video_url")).toString().startsWith(base()));
        // An empty result would mean that the extension is refused, so the program may only report
        // short ones made of letters and digits.
        QVERIFY(!safeExtension(format.value(QLatin1String("ext")).toString()).isEmpty());
    }
}

void ExtractorProgramTest::pageWithTwoVideosIsAPlaylist()
{
    const Run result = run({base() + QStringLiteral("two.html")});
    QVERIFY(result.oneObject);
    const QJsonObject &reply = result.reply;
    QCOMPARE(reply.value(QLatin1String("success")).toBool(), true);
    QCOMPARE(reply.value(QLatin1String("is_playlist")).toBool(), true);
    QCOMPARE(reply.value(QLatin1String("title")).toString(), QStringLiteral("Two Videos"));
    QVERIFY(!reply.value(QLatin1String("id")).toString().isEmpty());
    // A playlist offers no formats of its own; each entry has a link and a title instead.
    QCOMPARE(reply.value(QLatin1String("formats")).toArray().size(), 0);
    const QJsonArray entries = reply.value(QLatin1String("entries")).toArray();
    // The exact count comes first, because the loop below would also pass on an empty list.
    QCOMPARE(entries.size(), 2);
    for (const QJsonValue &entry : entries) {
        QVERIFY(entry.toObject().value(QLatin1String("url")).toString().startsWith(base()));
        QVERIFY(entry.toObject().value(QLatin1String("title")).toString().startsWith(QLatin1String("Two Videos")));
    }
}

void ExtractorProgramTest::segmentedStreamsAreNotOffered()
{
    // The engine fetches plain files with ranged requests; an HLS playlist is not one. The
    // page still answers, without formats (stream resolution then finds none to choose).
    const Run result = run({base() + QStringLiteral("live.m3u8")});
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), true);
    QCOMPARE(result.reply.value(QLatin1String("is_playlist")).toBool(), false);
    QCOMPARE(result.reply.value(QLatin1String("formats")).toArray(), QJsonArray{});
    // Shows that the playlist was really requested, so the empty format list is a decision and not
    // the result of a page that was not read.
    QVERIFY(server.requestCount("/live.m3u8") > 0);
}

void ExtractorProgramTest::failuresAnswerInJson_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Nothing is expected to listen on a port that was just found free, so the connection is
    // refused at once and no outside host is involved.
    QTest::newRow("unreachable link") << QStringList{QStringLiteral("http://127.0.0.1:%1/video.html")
                                                         .arg(testutil::freeLoopbackPort())};
    // "GONE" here and "PAGE" below stand for full addresses, which failuresAnswerInJson() fills
    // in.
    QTest::newRow("page not found") << QStringList{QStringLiteral("GONE")};
    QTest::newRow("no link") << QStringList{};
    // yt-dlp has an option of this name that runs a command, so the program must refuse the
    // argument and not hand it on. No shell is involved: the text arrives as one argument, space
    // included.
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--exec=touch /tmp/x")};
    // --subs takes a link, the languages and an output base; this call ends after the link.
    QTest::newRow("subtitles without an output path") << QStringList{QStringLiteral("--subs"), QStringLiteral("PAGE")};
    QTest::newRow("not a link") << QStringList{QStringLiteral("no link at all")};
}

void ExtractorProgramTest::failuresAnswerInJson()
{
    QFETCH(QStringList, arguments);
    // Replaces the marker wherever it occurs in any argument. The search is case-sensitive, so
    // lower-case text such as "page" is left alone.
    arguments.replaceInStrings(QStringLiteral("GONE"), base() + QStringLiteral("gone.html"));
    arguments.replaceInStrings(QStringLiteral("PAGE"), base() + QStringLiteral("page.html"));
    const Run result = run(arguments);
    // A failure must keep the same output form as a success: one JSON object on one line.
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), false);
    const QString error = result.reply.value(QLatin1String("error")).toString();
    QVERIFY(!error.isEmpty());
    // The error has to be a readable message. A Python stack trace may appear neither in it nor
    // anywhere else on standard output.
    QVERIFY2(!error.contains(QLatin1String("Traceback")), qPrintable(error));
    QVERIFY(!result.output.contains("Traceback"));
    // The exit code must agree with the reply, so that a caller that looks at one of them is not
    // misled.
    QVERIFY(result.exitCode != 0);
}

void ExtractorProgramTest::updateDownloadsNothing()
{
    // Every proxy variable points at the test server, which would see any request made.
    QProcessEnvironment proxies;
    // Programs differ in whether they read the lower-case or the upper-case names, so both are
    // set.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        proxies.insert(QLatin1String(name), base());
    // Earlier tests have made requests, and the count of zero below is only meaningful from a
    // fresh start.
    server.resetCounters();
    const Run result = run({QStringLiteral("--update")}, proxies);
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), true);
    const QString version = result.reply.value(QLatin1String("version")).toString();
    QVERIFY(!version.isEmpty());
    QVERIFY2(result.reply.value(QLatin1String("message")).toString().contains(version),
             qPrintable(result.reply.value(QLatin1String("message")).toString()));
    // Without a path the count covers all requests, so one for an address the server does not know
    // would show as well.
    QCOMPARE(server.requestCount(), 0);
    // The work folder must still be empty here, so this test has to stay ahead of those that write
    // into it, such as the subtitle test.
    QCOMPARE(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
}

void ExtractorProgramTest::subtitlesAreWrittenNextToOutBase()
{
    // "%" starts a field of yt-dlp's output template: the name must still come out as given.
    const QString outBase = work.filePath(QStringLiteral("My 100% (1) video"));
    server.resetCounters();
    Run result = run({QStringLiteral("--subs"), base() + QStringLiteral("subs.html"), QStringLiteral("en"), outBase});
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), true);
    // The file name is the output base with the language and format added, here "My 100% (1)
    // video.en.vtt", and the reply gives the full path.
    QCOMPARE(result.reply.value(QLatin1String("files")).toArray(), QJsonArray{outBase + QStringLiteral(".en.vtt")});
    QCOMPARE(testutil::readFile(outBase + QStringLiteral(".en.vtt")), QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n"));
    // The page offers Arabic too, but only the requested language may be written.
    QVERIFY(!QFile::exists(outBase + QStringLiteral(".ar.vtt")));
    QCOMPARE(server.requestCount("/clip.mp4"), 0); // the video is not downloaded

    // The output base is the same as before, so the English file already exists. It must still be
    // listed, which makes two files in the reply.
    result = run({QStringLiteral("--subs"), base() + QStringLiteral("subs.html"), QStringLiteral("en,ar"), outBase});
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("files")).toArray().size(), 2);
    QVERIFY(QFile::exists(outBase + QStringLiteral(".ar.vtt")));

    // A page without subtitles succeeds with no files.
    result = run({QStringLiteral("--subs"), base() + QStringLiteral("page.html"), QStringLiteral("en"),
                  work.filePath(QStringLiteral("none"))});
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), true);
    // No subtitles is a normal answer and not an error, so success stays true with an empty list.
    QCOMPARE(result.reply.value(QLatin1String("files")).toArray(), QJsonArray{});
}

void ExtractorProgramTest::cookiesStayWithTheirHost_data()
{
    // The page lives on 127.0.0.1; what it leads to lives on "localhost", another host name
    // of the same server. "BASE" is the first, "OUT" an output path.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("page through a redirect") << QStringList{QStringLiteral("BASEmoved.html")};
    QTest::newRow("media link through a redirect") << QStringList{QStringLiteral("BASEclip-away.mp4")};
    // Here the page itself names "localhost" in the address of its English track, so no redirect
    // is involved.
    QTest::newRow("subtitles: track on the other host")
        << QStringList{QStringLiteral("--subs"), QStringLiteral("BASEcross-subs.html"), QStringLiteral("en"), QStringLiteral("OUT")};
    // The Arabic track is on the page's own host at first and reaches the other one through a
    // redirect, so the cookie has to be dropped on the way.
    QTest::newRow("subtitles: track through a redirect")
        << QStringList{QStringLiteral("--subs"), QStringLiteral("BASEcross-subs.html"), QStringLiteral("ar"), QStringLiteral("OUT")};
    QTest::newRow("subtitles: page through a redirect")
        << QStringList{QStringLiteral("--subs"), QStringLiteral("BASEsubs-away.html"), QStringLiteral("en"), QStringLiteral("OUT")};
    QTest::newRow("playlist through a redirect") << QStringList{QStringLiteral("BASEtwo-away.html?v=1&list=x")};
}

void ExtractorProgramTest::cookiesStayWithTheirHost()
{
    // The cookie text goes to the page's own host only: never to the other host name, not
    // through a redirect, and not by the request headers yt-dlp gives a format or a subtitle
    // track of that page.
    QFETCH(QStringList, arguments);
    const bool subtitles = arguments.first() == QLatin1String("--subs");
    // base() ends in "/", so "BASEmoved.html" becomes the address of /moved.html on 127.0.0.1.
    arguments.replaceInStrings(QStringLiteral("BASE"), base());
    arguments.replaceInStrings(QStringLiteral("OUT"), work.filePath(QStringLiteral("cross")));
    // Two cookies, one with "=" inside its value: a split at the wrong sign would change the text
    // and fail the comparison with the first request.
    const QByteArray cookieText = "sid=SECRET1; pref=x=y";
    // Empties the request record, so that its first entry belongs to this run.
    server.resetCounters();

    QProcessEnvironment cookies;
    cookies.insert(QStringLiteral("EXTRACTOR_COOKIES"), QString::fromLatin1(cookieText));
    const Run result = run(arguments, cookies);
    QVERIFY(result.oneObject);
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), true);
    // A subtitle run must really deliver its one track. For the other runs the reply itself must
    // not repeat the cookie, for instance among the details of a format.
    if (subtitles)
        QCOMPARE(result.reply.value(QLatin1String("files")).toArray().size(), 1);
    else
        QVERIFY(!result.output.contains("SECRET1"));

    const QList<TestHttpServer::RequestRecord> requests = server.requests();
    QVERIFY(!requests.isEmpty());
    QVERIFY(requests.first().header("Host").startsWith("127.0.0.1:"));
    // Shows that the cookie is sent at all; without this the loop below would also pass for a
    // program that ignores the variable.
    QCOMPARE(requests.first().header("Cookie"), cookieText);
    int elsewhere = 0;
    // Goes through all requests and not just the last, since the page, its media and its tracks
    // are fetched separately and each could carry the cookie away.
    for (const TestHttpServer::RequestRecord &request : requests) {
        if (!request.header("Host").startsWith("localhost:"))
            continue;
        ++elsewhere;
        QVERIFY2(!request.hasHeader("Cookie"), (request.target + " got " + request.header("Cookie")).constData());
    }
    // The run must have reached the other host name at least once, or the check inside the loop
    // has proved nothing.
    QVERIFY(elsewhere > 0);
}

void ExtractorProgramTest::replyAlsoGoesToTheOutputFile()
{
    const QString file = work.filePath(QStringLiteral("extractor_output_test.json"));
    QProcessEnvironment output;
    output.insert(QStringLiteral("EXTRACTOR_OUTPUT_FILE"), file);
    const Run result = run({base() + QStringLiteral("clip.mp4")}, output);
    QVERIFY(result.oneObject);
    // The file holds the same bytes as standard output, with the final line break.
    QCOMPARE(testutil::readFile(file), result.output);
    // The mask keeps the read bits of group and others, and both must be off: the file is for its
    // owner alone.
    QCOMPARE(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // The name must be free again, as the link below is created under it.
    QVERIFY(QFile::remove(file));

    // A name that is already taken (here a link to another file) is not written through.
    const QString victim = work.filePath(QStringLiteral("victim"));
    QVERIFY(testutil::writeFile(victim, "keep"));
    // On Unix this makes a symbolic link, so opening the output name in the ordinary way would
    // overwrite "victim".
    QVERIFY(QFile::link(victim, file));
    const Run second = run({base() + QStringLiteral("clip.mp4")}, output);
    // A taken output name does not spoil the run: the reply still arrives on standard output.
    QVERIFY(second.oneObject);
    QCOMPARE(testutil::readFile(victim), QByteArray("keep"));
    // Removes the link itself and not its target, which the next line deletes.
    QFile::remove(file);
    QFile::remove(victim);
}

void ExtractorProgramTest::userConfigurationIsNotRead()
{
    // yt-dlp's own configuration files would send every request to a closed port.
    const QByteArray config = "--proxy http://127.0.0.1:" + QByteArray::number(testutil::freeLoopbackPort()) + "\n";
    const QString home = QDir::homePath();
    // The child inherits XDG_CONFIG_HOME, so the same rule applies on both sides: the variable if
    // it is set, otherwise .config in the home folder.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    // The test is about to write into the home folder, so it stops for root's home or an empty
    // path before it touches anything.
    QVERIFY2(home != QStringLiteral("/root") && !home.isEmpty(), "run through tests/run-isolated.sh");
    // Each of these places gets the same file, because a single one that is still read would be
    // enough to break the run.
    for (const QString &path : {configHome + QStringLiteral("/yt-dlp/config"), configHome + QStringLiteral("/yt-dlp.conf"),
                                home + QStringLiteral("/yt-dlp.conf"), home + QStringLiteral("/.yt-dlp/config")})
        QVERIFY(testutil::writeFile(path, config));

    const Run result = run({base() + QStringLiteral("page.html")});
    QVERIFY(result.oneObject);
    // A proxy on a closed port would make the page unreachable, so success shows that none of the
    // files took effect.
    QCOMPARE(result.reply.value(QLatin1String("success")).toBool(), true);
}

// The tests need an event loop for the server and the child process but no display, so
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(ExtractorProgramTest)
#include "tst_extractorprogram.moc"
