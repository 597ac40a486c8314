/*
 * Shortens URLs and home folder paths in a text by pattern matching, leaving the rest of the text
 * as it was. The two functions are independent of each other and keep no state between calls apart
 * from one compiled pattern.
 */
#include "redaction.h"

#include <QDir>
#include <QRegularExpression>

namespace services {

QString redactUrls(const QString &text)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    static const QRegularExpression urlPattern(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)([^\s"'<>]*))"));
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = urlPattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text between the previous URL and this one; the piece after the last URL
        // follows the loop.
        out += QStringView(text).mid(last, match.capturedStart() - last);
        QString rest = match.captured(2);
        for (qsizetype i = 0; i < rest.size(); ++i) {
            if (rest.at(i) == QLatin1Char('?') || rest.at(i) == QLatin1Char('#')) {
                rest.truncate(i);
                break;
            }
        }
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        // Looks for "@" only before the first slash, so one in the path stays. With the query
        // already cut, "u:p@host/a@b?k=1" has become "u:p@host/a@b" and ends as "host/a@b".
        const qsizetype at = rest.left(slash < 0 ? rest.size() : slash).lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            rest.remove(0, at + 1);
        out += match.captured(1) + rest;
        last = match.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString redactHomeFolder(const QString &text, const QString &homeFolder)
{
    const QString home = QDir::cleanPath(homeFolder);
    // An empty or "/" home would turn unrelated text into "~".
    if (home.isEmpty() || home == QLatin1String("/") || !text.contains(home))
        return text;
    // The home folder followed by the end of a path component.
    const QRegularExpression pattern(QRegularExpression::escape(home) + QStringLiteral(R"((?=$|[/\s"'<>:;,)\]]))"));
    QString out = text;
    out.replace(pattern, QStringLiteral("~"));
    return out;
}

} // namespace services
