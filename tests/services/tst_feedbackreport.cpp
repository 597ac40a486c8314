// Crash reports and feedback: the report's exact body, what the log tail loses before it leaves
// the machine, the new-issue page's query, and the log tail read from disk.

#include "feedbackreport.h"
#include "redaction.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Fixed values instead of those of the running machine, so that titles and bodies can be compared
// character by character. The home folder has no slash at its end here, while redaction() passes
// one with a slash.
services::ReportContext context()
{
    services::ReportContext c;
    c.version = QStringLiteral("1.3.4");
    c.build = QStringLiteral("2026103101");
    c.os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    c.arch = QStringLiteral("x86_64");
    c.homeFolder = QStringLiteral("/home/ann");
    return c;
}

// Must stay in step with context(): the same version, build, system and architecture in the order
// the body lists them. The home folder is absent, as it serves only for redaction.
const QString kFacts = QStringLiteral("- Version: 1.3.4\n- Build: 2026103101\n- OS: Debian GNU/Linux 12 (bookworm)\n"
                                      "- Arch: x86_64\n");

} // namespace

class FeedbackReportTest : public QObject
{
    Q_OBJECT

private slots:
    void crashReportCarriesTheEndOfTheLog();
    void feedbackAndEmptyDescriptions();
    void redaction_data();
    void redaction();
    void issuePageQuery();
    void logTail();
};

void FeedbackReportTest::crashReportCarriesTheEndOfTheLog()
{
    // 6000 characters whose first 2000 are a's; the last line holds a URL with a token.
    const QString line = QStringLiteral("2026-01-01 10:00:00 [INFO] fetched https://h/p?token=x from /home/ann/Downloads\n");
    // The line is 80 characters long, so 5920 a's come before it.
    const QString tail = QString(6000 - line.size(), QLatin1Char('a')) + line;
    QCOMPARE(tail.size(), 6000);
    const services::FeedbackReport report =
        services::buildFeedbackReport(QStringLiteral("  It crashed while merging.\n"), true, tail, context());
    QCOMPARE(report.title, QStringLiteral("Crash report — TVQ 1.3.4 (build 2026103101)"));
    QCOMPARE(report.label, QStringLiteral("crash"));
    const QString cleanLine = QStringLiteral("2026-01-01 10:00:00 [INFO] fetched https://h/p from ~/Downloads\n");
    // Cleaning comes before cutting. The token's 8 characters go and /home/ann shrinks from 9 to
    // 1, so the line falls from 80 to 64 and the text from 6000 to 5984. Its last 4000 characters
    // are 3936 a's and the clean line; cutting first would have left only 3984 characters.
    const QString kept = (QString(6000 - line.size(), QLatin1Char('a')) + cleanLine).right(4000);
    QCOMPARE(report.body, QStringLiteral("It crashed while merging.\n\n---\n") + kFacts
                              + QStringLiteral("\n<details><summary>Last log</summary>\n\n```\n") + kept
                              + QStringLiteral("\n```\n</details>\n"));

    const QJsonObject posted = QJsonDocument::fromJson(services::feedbackReportJson(report)).object();
    // Title, body and labels, with nothing further sent along.
    QCOMPARE(posted.size(), 3);
    // The label goes out as a plain string and not as an array, although the key is plural.
    QVERIFY(posted.value(QStringLiteral("labels")).isString());
    QCOMPARE(posted.value(QStringLiteral("labels")).toString(), QStringLiteral("crash"));
    QCOMPARE(posted.value(QStringLiteral("body")).toString(), report.body);
    // The line breaks of the body are escaped inside the JSON string, so the whole text must be a
    // single line; indented output would fail here.
    QVERIFY(!services::feedbackReportJson(report).contains('\n'));
}

void FeedbackReportTest::feedbackAndEmptyDescriptions()
{
    // A log tail is passed in although this is no crash; the expected body shows that it is
    // dropped.
    const services::FeedbackReport feedback =
        services::buildFeedbackReport(QStringLiteral("Nice"), false, QStringLiteral("log line"), context());
    QCOMPARE(feedback.title, QStringLiteral("Feedback — TVQ 1.3.4 (build 2026103101)"));
    QCOMPARE(feedback.label, QStringLiteral("feedback"));
    QCOMPARE(feedback.body, QStringLiteral("Nice\n\n---\n") + kFacts);

    // A crash without a log tail has no log section; spaces alone leave only the separator.
    const services::FeedbackReport bare = services::buildFeedbackReport(QStringLiteral("   "), true, QString(), context());
    QCOMPARE(bare.body, QStringLiteral("\n\n---\n") + kFacts);
}

void FeedbackReportTest::redaction_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clean");
    // The port and the path stay, and the URL ends at the space, so the word after it is kept.
    QTest::newRow("query and fragment") << QStringLiteral("get https://h.example:8080/a/b?sig=1&t=2#f done")
                                        << QStringLiteral("get https://h.example:8080/a/b done");
    QTest::newRow("user info") << QStringLiteral("ftp://u:pw@h/x") << QStringLiteral("ftp://h/x");
    // A quote ends the URL, so the closing quote is not swallowed together with the query.
    QTest::newRow("quoted") << QStringLiteral("\"http://h/p?k=v\"") << QStringLiteral("\"http://h/p\"");
    QTest::newRow("home folder") << QStringLiteral("saved /home/ann/Downloads/a.zip") << QStringLiteral("saved ~/Downloads/a.zip");
    QTest::newRow("home alone") << QStringLiteral("cwd /home/ann") << QStringLiteral("cwd ~");
    // /home/anna begins with the text /home/ann, but a match has to end at a slash or at the end
    // of the name, so another user's folder is left alone.
    QTest::newRow("another user") << QStringLiteral("/home/anna/x") << QStringLiteral("/home/anna/x");
    QTest::newRow("nothing") << QStringLiteral("plain") << QStringLiteral("plain");
}

void FeedbackReportTest::redaction()
{
    QFETCH(QString, text);
    QFETCH(QString, clean);
    // The home folder is given with a slash at its end, yet "cwd /home/ann" must still become "cwd
    // ~": the slash may not be required in the text.
    QCOMPARE(services::redactHomeFolder(services::redactUrls(text), QStringLiteral("/home/ann/")), clean);
}

void FeedbackReportTest::issuePageQuery()
{
    services::FeedbackReport report;
    report.title = QStringLiteral("Feedback — TVQ 1.3.4 (build 2026103101)");
    report.label = QStringLiteral("feedback");
    // Each of these characters means something in a query or ends it, so all of them have to be
    // percent-encoded to stay inside the body.
    report.body = QStringLiteral("a+b & c=d\n#1?");
    // The page's own query, x=1, is replaced and not extended.
    const QUrl url = services::issuePageUrl(QUrl(QStringLiteral("https://issues.example/new?x=1")), report);
    const QByteArray encoded = url.toEncoded();
    // The plus sign has to become %2B, since many servers read a bare plus in a query as a space.
    QVERIFY2(encoded.startsWith("https://issues.example/new?title=Feedback%20%E2%80%94%20TVQ%201.3.4%20%28build%202026103101%29"
                                "&labels=feedback&body=a%2Bb%20%26%20c%3Dd%0A%231%3F"),
             encoded.constData());
    const QUrlQuery query(url);
    // Three items prove that the & and = of the body did not split it into further ones.
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 3);
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), report.body);
}

void FeedbackReportTest::logTail()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qml_debug.txt"));
    // The file does not exist yet; that gives an empty text and no failure.
    QVERIFY(services::readLogTail(path).isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("short\n");
    file.close();
    QCOMPARE(services::readLogTail(path), QStringLiteral("short\n"));

    // A two-byte character cut at the start becomes one replacement character.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file has 100 + 2 + 5999 = 6101 bytes. The last 6000 start at byte 101, the second half
    // of the two-byte character, which cannot be decoded alone: one replacement character and 5999
    // y's remain.
    file.write(QByteArray(100, 'x') + "\xc3\xa9" + QByteArray(5999, 'y'));
    file.close();
    QCOMPARE(services::readLogTail(path), QChar(QChar::ReplacementCharacter) + QString(5999, QLatin1Char('y')));
    // The second argument replaces the default limit of 6000 bytes.
    QCOMPARE(services::readLogTail(path, 10), QString(10, QLatin1Char('y')));
}

QTEST_GUILESS_MAIN(FeedbackReportTest)
#include "tst_feedbackreport.moc"
