#pragma once
// Crash reports and feedback: the report posted to the feedback relay (or handed to the
// new-issue page), and the end of the previous run's log that a crash report carries.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace services {

struct FeedbackReport
{
    QString title;
    QString body;  // Markdown
    QString label; // "crash" or "feedback"
};

// What the report says about the program and the system.
struct ReportContext
{
    QString version;    // "1.3.4"
    QString build;      // "2026103101"
    QString os;         // QSysInfo::prettyProductName()
    QString arch;       // QSysInfo::currentCpuArchitecture()
    QString homeFolder; // written "~" in the log tail
};

// The report: the trimmed description, a separator, the version, build, system and processor,
// and for a crash with a log tail a collapsible block with the last 4000 characters of the
// tail after its URLs are cut to scheme, host and path and the home folder is written "~".
FeedbackReport buildFeedbackReport(const QString &description, bool isCrash, const QString &logTail,
                                   const ReportContext &context);

// The compact JSON object {"title", "body", "labels"} posted to the relay ("labels" is a text).
QByteArray feedbackReportJson(const FeedbackReport &report);

// The new-issue page with the query items title, labels and body, in that order, every
// character outside the unreserved set percent-encoded.
QUrl issuePageUrl(const QUrl &page, const FeedbackReport &report);

// The last `maxBytes` bytes of the file decoded as UTF-8 (a character cut at the start becomes
// a replacement character); empty when the file cannot be read.
QString readLogTail(const QString &path, qint64 maxBytes = 6000);

} // namespace services
