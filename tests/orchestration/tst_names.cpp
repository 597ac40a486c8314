// The rules of the intake that need no controller: file names from headers, reported names and
// links; the "|codec=" suffix; origins; video hosts and the history's video id; the repeat
// filter's window.

#include "filenames.h"
#include "intake.h"
#include "testhttpserver.h"
#include "urlprobe.h"
#include "videopages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

// Runs the free functions of the orchestration namespace, and once the engine's probe, against
// tables of input and expected output. Qt Test calls each private slot; a slot whose name ends in
// _data fills the table, and the slot of the same name without the ending then runs once per row
// and reads its columns with QFETCH. The class has no fields, so no row depends on an earlier one.
// Nearly all rows are plain string work; only dispositionOnBothRoads starts a local HTTP server. A
// failed QCOMPARE or QVERIFY leaves the current row at once, so later checks in a slot can rely on
// the earlier ones.
class NamesTest : public QObject
{
    Q_OBJECT

private slots:
    void nameFromHeaders_data();
    void nameFromHeaders();
    void suggestedName_data();
    void suggestedName();
    void percentSignsInNames_data();
    void percentSignsInNames();
    void dispositionOnBothRoads_data();
    void dispositionOnBothRoads();
    void codecSuffix_data();
    void codecSuffix();
    void origins_data();
    void origins();
    void pseudoHeadersSurviveAnOriginChange();
    void videoPages_data();
    void videoPages();
    void historyVideoId_data();
    void historyVideoId();
    void repeatFilterWindow();
};

void NamesTest::nameFromHeaders_data()
{
    // Column names and types must match the QFETCH lines of nameFromHeaders(), because Qt looks
    // them up by name at run time and not at compile time.
    QTest::addColumn<QString>("headersJson");
    QTest::addColumn<QString>("expected");
    // In these raw strings the backslash before a quote belongs to the JSON text. The JSON parser
    // removes it, and the header parser then sees ordinary quotes around the name.
    QTest::newRow("quoted, a parameter after it")
        << R"({"Content-Disposition":"attachment; filename=\"report.pdf\"; size=10"})" << "report.pdf";
    QTest::newRow("quoted") << R"({"content-disposition":"attachment; filename=\"report.pdf\""})" << "report.pdf";
    // The extended form names its charset before the two single quotes. %C3%AF is one character in
    // two UTF-8 bytes, so the sequences have to be gathered as bytes before they become text.
    QTest::newRow("filename* only") << R"({"Content-Disposition":"attachment; filename*=UTF-8''na%C3%AFve%20file.txt"})"
                                    << QStringLiteral("naïve file.txt");
    QTest::newRow("filename* wins") << R"({"Content-Disposition":"attachment; filename=\"a.txt\"; filename*=UTF-8''b.txt"})"
                                    << "b.txt";
    QTest::newRow("single quotes") << R"({"Content-Disposition":"attachment; filename='q.pdf'"})" << "q.pdf";
    // The short key "disposition" counts as well as the full header name, and letter case is
    // ignored for both. The name needs no quotes.
    QTest::newRow("disposition key, any case") << R"({"DISPOSITION":"inline; filename=x.zip"})" << "x.zip";
    // A disposition that gives no name must not end the search. QJsonObject keeps its members
    // sorted by key, so the nameless "Content-Disposition" comes before "disposition" here.
    QTest::newRow("member without a name passed over")
        << R"({"Content-Disposition":"attachment","disposition":"attachment; filename=y.zip"})" << "y.zip";
    // Only the part after the last slash is kept, so a header cannot choose the folder:
    // "../../etc/passwd" leaves "passwd".
    QTest::newRow("folder part dropped") << R"({"Content-Disposition":"attachment; filename=\"../../etc/passwd\""})"
                                         << "passwd";
    // %E2%80%AE is U+202E, which makes the text after it display backwards. Left in, "invoice"
    // followed by "txt.exe" would be shown as "invoiceexe.txt" and hide the real extension.
    QTest::newRow("right-to-left override dropped")
        << R"({"Content-Disposition":"attachment; filename*=UTF-8''invoice%E2%80%AEtxt.exe"})" << "invoicetxt.exe";
    QTest::newRow("isolates dropped, quoted")
        << QStringLiteral(R"({"Content-Disposition":"attachment; filename=\"a\u2066b\u2069.\u061Cexe\""})") << "ab.exe";
    // From here on no name can be found, and the result is an empty string and not a default name.
    // That lets suggestFileName go on to its next source.
    QTest::newRow("other headers only") << R"({"Referer":"https://e.x/"})" << "";
    QTest::newRow("not an object") << "[1,2]" << "";
    QTest::newRow("not JSON") << "filename=x.zip" << "";
    QTest::newRow("empty") << "" << "";
}

void NamesTest::nameFromHeaders()
{
    QFETCH(QString, headersJson);
    QFETCH(QString, expected);
    QCOMPARE(orchestration::fileNameFromHeaders(headersJson), expected);
}

void NamesTest::suggestedName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("headersJson");
    QTest::addColumn<QString>("expected");
    // Three sources offer a name here and the header comes first, then the reported name, then the
    // link. The plain filename form is percent-decoded too, although it is not the extended form.
    QTest::newRow("header wins, decoded") << "https://h.example/x.bin" << "other.bin"
                                          << R"({"Content-Disposition":"attachment; filename=\"a%20b.pdf\""})"
                                          << "a b.pdf";
    QTest::newRow("reported, cut at ?") << "https://h.example/x.bin" << "video.mp4?token=1" << "" << "video.mp4";
    QTest::newRow("reported, decoded") << "https://h.example/x.bin" << "caf%C3%A9.txt" << "" << QStringLiteral("café.txt");
    // Cutting "?x=1" at the question mark leaves nothing, which counts as no reported name, so the
    // link's path supplies it.
    QTest::newRow("reported, nothing left") << "https://h.example/file.zip" << "?x=1" << "" << "file.zip";
    // The value is encoded twice. Reading the query turns %25C3%25A9 into %C3%A9, and reading
    // filename* turns that into the accented letter.
    QTest::newRow("query disposition")
        << "https://s3.example/obj?response-content-disposition=attachment%3B%20filename%2A%3DUTF-8%27%27r%25C3%25A9sum%25C3%25A9.pdf"
        << "" << "" << QStringLiteral("résumé.pdf");
    QTest::newRow("query disposition, quoted")
        << "https://s3.example/obj?content-disposition=attachment%3B%20filename%3D%22a.iso%22" << "" << "" << "a.iso";
    // A query key is preferred when the path's last segment looks like a page or script, such as
    // download.php or index.html, or has no dot, such as 12345. A segment like archive.zip is
    // already a usable name.
    QTest::newRow("script path, file key") << "https://h.example/download.php?file=setup.exe" << "" << "" << "setup.exe";
    QTest::newRow("index page, id key") << "https://h.example/index.html?id=42" << "" << "" << "42";
    QTest::newRow("no dot, name key") << "https://h.example/files/12345?name=report.pdf" << "" << "" << "report.pdf";
    QTest::newRow("url key keeps its last segment")
        << "https://h.example/get?url=https%3A%2F%2Fcdn.example%2Fpath%2Fmovie.mkv" << "" << "" << "movie.mkv";
    QTest::newRow("fragment") << "https://h.example/archive.zip#part" << "" << "" << "archive.zip";
    // A path ending in a slash has an empty last segment, and with no query key left to try the
    // fixed default is used. In the next row "download" is a segment, though a generic one, so it
    // is kept without an extension.
    QTest::newRow("folder link") << "https://h.example/dir/" << "" << "" << "download.bin";
    QTest::newRow("generic, no key") << "https://h.example/download" << "" << "" << "download";
    QTest::newRow("encoded path") << "https://h.example/a%20b.txt" << "" << "" << "a b.txt";
    // %3A and %7C decode to a colon and a vertical bar, which Windows does not allow in file
    // names. Each is replaced by one underscore, so the length of the name stays the same.
    QTest::newRow("forbidden characters") << "https://h.example/get?file=a%3Ab%7Cc.txt" << "" << "" << "a_b_c.txt";
    QTest::newRow("override in the link") << "https://h.example/invoice%E2%80%AEtxt.exe" << "" << "" << "invoicetxt.exe";
    QTest::newRow("override in the reported name") << "https://h.example/x.bin" << QStringLiteral("invoice\u202Etxt.exe")
                                                   << "" << "invoicetxt.exe";
    // U+200C is invisible as well, but it changes how neighbouring letters join in scripts such as
    // Persian. A filter that dropped every invisible format character would alter correct names.
    QTest::newRow("non-joiner kept") << "https://h.example/%D9%85%E2%80%8C%D9%86.txt" << "" << ""
                                     << QStringLiteral("\u0645\u200C\u0646.txt");
    // Characters that show nothing, and no-break spaces, in each road a name comes by.
    QTest::newRow("zero-width space in the link") << "https://h.example/a%E2%80%8Bb.bin" << "" << "" << "ab.bin";
    // No-break spaces become ordinary spaces and are not dropped, because they separate words that
    // would otherwise run together.
    QTest::newRow("no-break space in the link") << "https://h.example/a%C2%A0b.bin" << "" << "" << "a b.bin";
    QTest::newRow("line separator in the link") << "https://h.example/a%E2%80%A8b.bin" << "" << "" << "ab.bin";
    QTest::newRow("paragraph separator in a query name") << "https://h.example/get.php?file=a%E2%80%A9b.bin" << ""
                                                         << "" << "ab.bin";
    QTest::newRow("byte order mark in the reported name") << "https://h.example/x.bin" << QStringLiteral("\uFEFFa\u2060b.bin")
                                                          << "" << "ab.bin";
    // Both rules in one name: the soft hyphen %C2%AD vanishes inside "report", while the narrow
    // no-break space %E2%80%AF turns into a plain space before the 1.
    QTest::newRow("soft hyphen and narrow space in the header")
        << "https://h.example/x.bin" << ""
        << R"({"Content-Disposition":"attachment; filename*=UTF-8''re%C2%ADport%E2%80%AF1.pdf"})" << "report 1.pdf";
}

void NamesTest::suggestedName()
{
    QFETCH(QString, url);
    QFETCH(QString, reported);
    QFETCH(QString, headersJson);
    QFETCH(QString, expected);
    QCOMPARE(orchestration::suggestFileName(url, reported, headersJson), expected);
}

// Each part of a link is decoded once, a "%" that starts no valid sequence is a percent sign,
// and no sequence turns into a control character or into bytes that are not UTF-8.
void NamesTest::percentSignsInNames_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("headersJson");
    QTest::addColumn<QString>("expected");
    // %25 gives a percent sign and the %20 after it is still read as a sequence of its own, so one
    // pass from left to right yields "100% done.pdf".
    QTest::newRow("path %25%20") << "https://h.example/files/100%25%20done.pdf" << "" << "" << "100% done.pdf";
    QTest::newRow("path %25 before letters") << "https://h.example/files/50%25off.zip" << "" << "" << "50%off.zip";
    // One pass turns %2525 into %25 and must stop there. A second pass would give "50%off.zip",
    // which is the name of a different file.
    QTest::newRow("path %2525") << "https://h.example/files/50%2525off.zip" << "" << "" << "50%25off.zip";
    QTest::newRow("path typed with a bare %") << "https://h.example/files/100% done.pdf" << "" << "" << "100% done.pdf";
    QTest::newRow("path UTF-8") << "https://h.example/files/%E2%82%AC%20caf%C3%A9.txt" << "" << "" << QStringLiteral("€ café.txt");
    // Decoding %0D would put a carriage return into a file name, so the three characters stay as
    // text. The same holds for DEL, %7F, in the next row.
    QTest::newRow("path control character stays encoded") << "https://h.example/files/a%0Db.pdf" << "" << "" << "a%0Db.pdf";
    QTest::newRow("path DEL stays encoded") << "https://h.example/files/a%7Fb.pdf" << "" << "" << "a%7Fb.pdf";
    // The byte FF occurs in no valid UTF-8 text. Keeping the sequence as written avoids a
    // replacement character and the loss of the original byte.
    QTest::newRow("path byte that is not UTF-8") << "https://h.example/files/bad%FFname.bin" << "" << "" << "bad%FFname.bin";
    QTest::newRow("query %2525") << "https://h.example/get.php?file=50%2525off.zip" << "" << "" << "50%25off.zip";
    QTest::newRow("query %25 before letters") << "https://h.example/get.php?file=50%25off.zip" << "" << "" << "50%off.zip";
    QTest::newRow("query control character") << "https://h.example/get.php?file=a%0Ab.zip" << "" << ""
                                             << "a%0Ab.zip";
    QTest::newRow("reported with a bare %") << "https://h.example/files/x.bin" << "100% done.pdf" << "" << "100% done.pdf";
    // The percent sign, the 0 and the d of "done" happen to form %0d, a well-formed sequence for a
    // carriage return. The control character rule keeps it as text, so the name survives whole.
    QTest::newRow("reported % then d, no carriage return") << "https://h.example/files/x.bin" << "100%0done.pdf" << ""
                                                           << "100%0done.pdf";
    QTest::newRow("reported %25") << "https://h.example/files/x.bin" << "50%25off.zip" << "" << "50%off.zip";
    QTest::newRow("reported control character stays encoded") << "https://h.example/files/x.bin" << "a%0D%0Ab.pdf" << ""
                                                              << "a%0D%0Ab.pdf";
    QTest::newRow("reported UTF-8 split between sequences") << "https://h.example/files/x.bin" << "caf%C3%A9.txt" << ""
                                                            << QStringLiteral("café.txt");
    QTest::newRow("header plain %25") << "https://h.example/files/x.bin" << ""
                                      << R"({"Content-Disposition":"attachment; filename=\"100%25.pdf\""})" << "100%.pdf";
    QTest::newRow("header plain bare %") << "https://h.example/files/x.bin" << ""
                                         << R"({"Content-Disposition":"attachment; filename=\"100% done.pdf\""})"
                                         << "100% done.pdf";
    // The extended form must not go through the plain form's decoding afterwards: 100%2525.pdf
    // becomes 100%25.pdf once, and a further pass would remove the 25.
    QTest::newRow("header filename* decoded once")
        << "https://h.example/files/x.bin" << "" << R"({"Content-Disposition":"attachment; filename*=UTF-8''100%2525.pdf"})" << "100%25.pdf";
    QTest::newRow("header filename* control character")
        << "https://h.example/files/x.bin" << "" << R"({"Content-Disposition":"attachment; filename*=UTF-8''a%0Db.pdf"})" << "a%0Db.pdf";
    // Two layers mean two decodings, one for each: the query turns 100%252525.pdf into
    // 100%2525.pdf, and filename* turns that into 100%25.pdf.
    QTest::newRow("query disposition name decoded once")
        << "https://s3.example/obj?response-content-disposition=attachment%3B%20filename%2A%3DUTF-8%27%27100%252525.pdf"
        << "" << "" << "100%25.pdf";
}

void NamesTest::percentSignsInNames()
{
    QFETCH(QString, url);
    QFETCH(QString, reported);
    QFETCH(QString, headersJson);
    QFETCH(QString, expected);
    const QString name = orchestration::suggestFileName(url, reported, headersJson);
    QCOMPARE(name, expected);
    // This holds for every row whatever its expected column says, so a new row cannot approve a
    // name with a control character, DEL or the U+FFFD that a failed UTF-8 conversion leaves.
    for (const QChar c : name)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F && c != QChar::ReplacementCharacter, qPrintable(name));
}

// A Content-Disposition reaches a download by two roads: the headers the browser hands over
// with the link, and the server's answer to the engine's probe. Both name the file alike.
void NamesTest::dispositionOnBothRoads_data()
{
    // The value is kept as bytes because the server sends it as a raw header. The rows hold ASCII
    // only, which makes the fromLatin1 conversions in the test lossless.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray("attachment; filename=\"report.pdf\"") << "report.pdf";
    QTest::newRow("token") << QByteArray("attachment; filename=plain.bin") << "plain.bin";
    QTest::newRow("quoted %25") << QByteArray("attachment; filename=\"50%25off.zip\"") << "50%off.zip";
    QTest::newRow("quoted UTF-8 sequences") << QByteArray("attachment; filename=\"%E4%B8%AD%E6%96%87.txt\"")
                                            << QStringLiteral("\u4E2D\u6587.txt");
    QTest::newRow("filename* UTF-8") << QByteArray("attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt")
                                     << QStringLiteral("\u4E2D\u6587.txt");
    QTest::newRow("filename* decoded once") << QByteArray("attachment; filename*=UTF-8''50%2525off.zip")
                                            << "50%25off.zip";
    QTest::newRow("filename* wins") << QByteArray("attachment; filename=\"a%20b.txt\"; filename*=UTF-8''c.txt")
                                    << "c.txt";
    QTest::newRow("bare percent sign") << QByteArray("attachment; filename=\"100% done.pdf\"") << "100% done.pdf";
    QTest::newRow("control character stays encoded") << QByteArray("attachment; filename=\"a%0Db.txt\"")
                                                     << "a%0Db.txt";
    QTest::newRow("bytes that are not UTF-8 stay encoded") << QByteArray("attachment; filename=\"bad%FF.bin\"")
                                                           << "bad%FF.bin";
    QTest::newRow("single quotes") << QByteArray("attachment; filename='q.pdf'") << "q.pdf";
    // Decoding has to come before the folder part is cut. The text "..%2F..%2Fevil.sh" holds no
    // slash yet, and cutting first would let "../../evil.sh" through.
    QTest::newRow("encoded folder part") << QByteArray("attachment; filename=\"..%2F..%2Fevil.sh\"") << "evil.sh";
    QTest::newRow("filename* wins over an earlier filename")
        << QByteArray("attachment; filename=\"a.zip\"; filename*=UTF-8''b.zip") << "b.zip";
    // A semicolon ends a parameter only outside quotes. Splitting the header at every semicolon
    // would cut this name after the a.
    QTest::newRow("semicolon inside quotes") << QByteArray("attachment; filename=\"a;b.zip\"") << "a;b.zip";
}

void NamesTest::dispositionOnBothRoads()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);

    // The intake's road: the header among the request headers of an intercepted link.
    QJsonObject headers;
    // Building the object with QJsonObject leaves the escaping of the value's quotes to Qt, so the
    // rows can hold the header exactly as a server would send it.
    headers.insert(QStringLiteral("Content-Disposition"), QString::fromLatin1(value));
    const QString headersJson = QString::fromUtf8(QJsonDocument(headers).toJson(QJsonDocument::Compact));
    // The link ends in x.bin, which no row expects, so a header that was not understood shows up
    // as a mismatch and not as a lucky fallback.
    QCOMPARE(orchestration::suggestFileName(QStringLiteral("https://h.example/x.bin"), QString(), headersJson),
             expected);

    // A signed storage link's road: the value in the link's query, which the server will answer
    // with as its header.
    const QString signedLink = QStringLiteral("https://s3.example/obj?response-content-disposition=")
                               + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(value)));
    // toPercentEncoding also encodes the value's own percent signs: %25 travels as %2525. Reading
    // the query therefore gives back the header unchanged, and its name is decoded just as on the
    // first road.
    QCOMPARE(orchestration::suggestFileName(signedLink, QString(), QString()), expected);

    // The engine's road: the same header in the server's answer to the probe.
    TestHttpServer server;
    // Each row has a server of its own as a local variable, so no resource set for one header is
    // left over for the next.
    QVERIFY(server.start());
    TestHttpServer::Resource r;
    r.content = "0123456789";
    r.contentDisposition = value;
    server.setResource("/file", r);
    // The path /file matches no expected name, so a passing row shows that the probe took the name
    // from the header.
    QCOMPARE(probeUrl(server.url("/file").toString(), QString(), QString()).fileName, expected);
}

void NamesTest::codecSuffix_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("codec");
    QTest::newRow("suffix") << "https://v.example/a|codec=opus" << "https://v.example/a" << "opus";
    // With nothing in front of the suffix there would be no link left, so the text is returned
    // whole and no codec is reported.
    QTest::newRow("at position 0") << "|codec=vp9" << "|codec=vp9" << "";
    QTest::newRow("none") << "https://v.example/a" << "https://v.example/a" << "";
    // The suffix is cut off even when no codec follows it; otherwise "|codec=" would stay part of
    // the link and be requested.
    QTest::newRow("empty codec") << "https://v.example/a|codec=" << "https://v.example/a" << "";
    QTest::newRow("letter case matters") << "https://v.example/a|CODEC=x" << "https://v.example/a|CODEC=x" << "";
}

void NamesTest::codecSuffix()
{
    QFETCH(QString, text);
    QFETCH(QString, link);
    QFETCH(QString, codec);
    const orchestration::CodecSplit split = orchestration::splitCodecSuffix(text);
    QCOMPARE(split.link, link);
    QCOMPARE(split.codec, codec);
}

void NamesTest::origins_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    // An origin is scheme, host and port together; path and query play no part.
    QTest::newRow("other path and query") << "http://a.example/x?t=1" << "http://a.example/y" << true;
    // Port 80 is what http uses when none is written, so both links have the same effective port.
    // Comparing the written ports would call them different.
    QTest::newRow("default port written out") << "http://a.example:80/x" << "http://a.example/y" << true;
    QTest::newRow("letter case") << "HTTPS://A.Example/x" << "https://a.example/y" << true;
    QTest::newRow("other port") << "http://a.example/x" << "http://a.example:8080/x" << false;
    QTest::newRow("other scheme") << "http://a.example/x" << "https://a.example/x" << false;
    QTest::newRow("other host") << "http://a.example/x" << "http://b.example/x" << false;
    QTest::newRow("subdomain") << "http://a.example/x" << "http://cdn.a.example/x" << false;
    // A link without a host has no origin and matches nothing, so a missing link is never taken
    // for the same site.
    QTest::newRow("no host") << "" << "http://a.example/x" << false;
}

void NamesTest::origins()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(orchestration::sameOrigin(a, b), same);
    // Callers may pass the two links in either order, so each row is also checked the other way
    // round.
    QCOMPARE(orchestration::sameOrigin(b, a), same);
}

void NamesTest::pseudoHeadersSurviveAnOriginChange()
{
    // Authorization belongs to the origin it was given for and is dropped, while the "__dm_"
    // members are kept. The comparison is on text, so it relies on compact output and on the key
    // order of QJsonObject, which is sorted.
    QCOMPARE(orchestration::pseudoHeadersOnly(QStringLiteral(R"({"Authorization":"x","__dm_page_url":"p","__dm_quality":"720p"})")),
             QStringLiteral(R"({"__dm_page_url":"p","__dm_quality":"720p"})"));
    // When no member is left the result is an empty string and not "{}", the same as for text that
    // is not JSON.
    QCOMPARE(orchestration::pseudoHeadersOnly(QStringLiteral(R"({"Authorization":"x"})")), QString());
    QCOMPARE(orchestration::pseudoHeadersOnly(QStringLiteral("not json")), QString());
}

void NamesTest::videoPages_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<bool>("videoPage");
    // A link on a watch site is enough by itself: here the page is only the link again and the
    // quality is empty.
    QTest::newRow("watch page") << "https://www.youtube.com/watch?v=a" << "https://www.youtube.com/watch?v=a" << "" << true;
    QTest::newRow("short link") << "https://youtu.be/a" << "https://youtu.be/a" << "" << true;
    // In the rows named "no marker" the page argument repeats the link. A stream host alone does
    // not make a video page download, but together with a page on a video site it does, even
    // without a quality.
    QTest::newRow("stream host, no marker") << "https://rr1.googlevideo.com/videoplayback?x=1"
                                            << "https://rr1.googlevideo.com/videoplayback?x=1" << "" << false;
    QTest::newRow("stream host, page with marker") << "https://rr1.googlevideo.com/videoplayback"
                                                   << "https://www.youtube.com/watch?v=a" << "" << true;
    // On an unrelated host both signs are needed, a page on a video site and a quality. The two
    // rows after this one take away one sign each, and both give false.
    QTest::newRow("any host, quality and marker") << "https://files.example/v.mp4" << "https://www.tiktok.com/@u/video/1"
                                                  << "720p" << true;
    QTest::newRow("any host, quality, no marker") << "https://files.example/v.mp4" << "https://files.example/v.mp4"
                                                  << "720p" << false;
    QTest::newRow("any host, marker, no quality") << "https://files.example/v.mp4" << "https://www.youtube.com/watch?v=a"
                                                  << "" << false;
    // The host ends in the letters "youtube.com" but not after a dot, so a plain endsWith test
    // would accept it wrongly.
    QTest::newRow("look-alike host") << "https://notyoutube.com/watch?v=a" << "https://notyoutube.com/watch?v=a" << ""
                                     << false;
}

void NamesTest::videoPages()
{
    QFETCH(QString, link);
    QFETCH(QString, page);
    QFETCH(QString, quality);
    QFETCH(bool, videoPage);
    QCOMPARE(orchestration::isVideoPageDownload(link, page, quality), videoPage);
}

void NamesTest::historyVideoId_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("id");
    // On the short host the id is the path, without the query: "abc123?t=5" gives "abc123". Watch
    // pages carry it in the v parameter, and embed and /v/ links in the segment after that word.
    QTest::newRow("short link") << "https://youtu.be/abc123?t=5" << "abc123";
    QTest::newRow("watch page") << "https://www.youtube.com/watch?v=XYZ&list=PL1" << "XYZ";
    QTest::newRow("embed") << "https://m.youtube.com/embed/EMB?rel=0" << "EMB";
    QTest::newRow("old /v/ link") << "https://www.youtube.com/v/OLD" << "OLD";
    // The host is right but the page shows no single video, so the id is empty and UC1 is not
    // mistaken for one.
    QTest::newRow("channel page") << "https://www.youtube.com/channel/UC1" << "";
    QTest::newRow("video site") << "https://vimeo.com/76979871" << "76979871";
    QTest::newRow("look-alike host") << "https://notyoutube.com/watch?v=1" << "";
    QTest::newRow("host letter case ignored") << "https://WWW.YouTube.com/watch?v=Q" << "Q";
    QTest::newRow("other site") << "https://files.example/watch?v=1" << "";
}

void NamesTest::historyVideoId()
{
    QFETCH(QString, url);
    QFETCH(QString, id);
    QCOMPARE(orchestration::historyVideoId(url), id);
    // These two checks do not depend on the row. A subdomain matches its domain, but letters are
    // compared as they stand, so a caller has to pass a lower-case host. The mixed-case link in
    // the table still works, because historyVideoId ignores the case of the host.
    QVERIFY(orchestration::hostMatchesDomain(QStringLiteral("m.youtube.com"), QStringLiteral("youtube.com")));
    QVERIFY(!orchestration::hostMatchesDomain(QStringLiteral("YouTube.com"), QStringLiteral("youtube.com")));
}

void NamesTest::repeatFilterWindow()
{
    qint64 now = 1000000;
    orchestration::InterceptRepeatFilter filter;
    // The lambda holds now by reference, so changing the variable moves the filter's clock and the
    // test never has to sleep. The variable is declared before the filter and therefore outlives
    // it.
    filter.setClock([&now] { return now; });
    QVERIFY(filter.accept(QStringLiteral("a")));
    now += 1999;
    // One millisecond short of the window, the repeat is refused. The refusal must not start the
    // window again, or the next call, 1 ms later, would be refused too.
    QVERIFY(!filter.accept(QStringLiteral("a")));
    now += 1; // 2000 ms after the accepted one
    QVERIFY(filter.accept(QStringLiteral("a")));
    // lastMs() gives the time of the latest accepted link, 1002000 here.
    QCOMPARE(filter.lastMs(), now);
    // A clock that went back does not hold a link back.
    now -= 5000;
    // The clock now reads 997000, which makes the time since the last accepted link -5000. A bare
    // "less than 2000" test would refuse links until the clock had caught up.
    QVERIFY(filter.accept(QStringLiteral("a")));
    // No time has passed since "a" was accepted, so this shows that the window holds back only a
    // repeat of the same link and not a different one.
    QVERIFY(filter.accept(QStringLiteral("b")));
}

QTEST_GUILESS_MAIN(NamesTest)
#include "tst_names.moc"
