/*
 * Assembles the Markdown text of a crash or feedback report and encodes it for its two ways out,
 * as a JSON object or as the query of an issue page. Both encoders take the same finished
 * FeedbackReport, and the functions share no state. The log text of a crash report comes in as a
 * parameter, which readLogTail can supply from the end of a file.
 */
#include "feedbackreport.h"

#include "redaction.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace services {

namespace {

constexpr qsizetype kReportLogCharacters = 4000;

} // namespace

FeedbackReport buildFeedbackReport(const QString &description, bool isCrash, const QString &logTail,
                                   const ReportContext &context)
{
    FeedbackReport report;
    const QString kind = isCrash ? QStringLiteral("Crash report") : QStringLiteral("Feedback");
    // The three-argument arg() fills its markers in one pass, so a "%2" inside the version text
    // would not be substituted again.
    report.title = QStringLiteral("%1 — TVQ %2 (build %3)").arg(kind, context.version, context.build);
    report.label = isCrash ? QStringLiteral("crash") : QStringLiteral("feedback");

    QString body = description.trimmed();
    body += QStringLiteral("\n\n---\n");
    body += QStringLiteral("- Version: %1\n- Build: %2\n- OS: %3\n- Arch: %4\n")
                .arg(context.version, context.build, context.os, context.arch);
    if (isCrash && !logTail.isEmpty()) {
        // Redacted before it is cut: a URL split at the cut would no longer be recognised.
        const QString clean = redactHomeFolder(redactUrls(logTail), context.homeFolder);
        body += QStringLiteral("\n<details><summary>Last log</summary>\n\n```\n");
        body += clean.right(kReportLogCharacters);
        body += QStringLiteral("\n```\n</details>\n");
    }
    report.body = body;
    return report;
}

QByteArray feedbackReportJson(const FeedbackReport &report)
{
    QJsonObject object;
    object.insert(QStringLiteral("title"), report.title);
    object.insert(QStringLiteral("body"), report.body);
    object.insert(QStringLiteral("labels"), report.label);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QUrl issuePageUrl(const QUrl &page, const FeedbackReport &report)
{
    // Each value is encoded before the items are joined, so a "&" or "=" in the text cannot end
    // its item early: "a&b" becomes "a%26b".
    const auto item = [](const char *name, const QString &value) {
        return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
    };
    QUrl url = page;
    url.setQuery(QString::fromLatin1(item("title", report.title) + '&' + item("labels", report.label) + '&'
                                     + item("body", report.body)),
                 QUrl::StrictMode);
    return url;
}

QString readLogTail(const QString &path, qint64 maxBytes)
{
    QFile log(path);
    if (maxBytes <= 0 || !log.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = log.size();
    // Only a file longer than the limit is positioned: 10000 bytes with a limit of 6000 start at
    // byte 4000.
    if (size > maxBytes && !log.seek(size - maxBytes))
        return {};
    // The limit is passed here too, so a log that grows after its size was taken still yields at
    // most maxBytes.
    return QString::fromUtf8(log.read(maxBytes));
}

} // namespace services
