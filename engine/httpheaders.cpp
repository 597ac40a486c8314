/*
 * Puts a task's cookie text and header JSON on a curl handle for one request, and answers the
 * redirect and retry questions that come up around it. The headers pass through the two text
 * filters first, because they come from outside and end up as raw header lines. The origin check
 * compares two URLs, and its result can serve as the credentials flag for the next hop. Nothing is
 * kept here between calls; what carries over lives in the curl handle, which refers to the
 * returned list without copying it, so the list must outlive the transfer.
 */
#include "httpheaders.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

extern const char kDefaultUA[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36";

namespace {

// Drops code units below 32 and 127, so a line break inside a value cannot end its header line and
// begin another: "a\r\nX: b" becomes "aX: b". Tabs go too.
QString withoutControlChars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 32 || u == 127)
            continue;
        out.append(c);
    }
    return out;
}

// A header name must be an HTTP token; anything else (a colon, a space) could smuggle a
// second header or override one of those we refuse to forward.
bool isHeaderToken(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u > 126)
            return false;
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            continue;
        switch (u) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            continue;
        default:
            return false;
        }
    }
    return true;
}

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    // Two URLs of another scheme that name no port both get -1 in sameOrigin and so still compare
    // equal.
    return -1;
}

} // namespace

curl_slist *applyForwardedHeaders(CURL *handle, const QString &cookies, const QString &headersJson, bool credentials)
{
    if (!handle)
        return nullptr;

    // The same handle may be re-armed for another hop of a redirect chain: start from a clean
    // slate so that nothing of the previous hop's origin is carried over.
    curl_easy_setopt(handle, CURLOPT_COOKIE, static_cast<char *>(nullptr));
    curl_easy_setopt(handle, CURLOPT_REFERER, static_cast<char *>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));

    curl_slist *list = nullptr;
    bool cookieSet = false;
    bool userAgentSet = false;

    if (credentials && !cookies.isEmpty()) {
        // This buffer ends with the block, which is fine because curl copies string options.
        const QByteArray text = withoutControlChars(cookies).toUtf8();
        if (!text.isEmpty()) {
            curl_easy_setopt(handle, CURLOPT_COOKIE, text.constData());
            cookieSet = true;
        }
    }

    if (!headersJson.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(headersJson.toUtf8(), &error);
        // Unreadable JSON, or JSON that is not an object, is passed over silently; the request
        // then goes out with the cookie text and the default user agent.
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            const QJsonObject object = doc.object();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                if (it.key().startsWith(QLatin1String("__dm_")))
                    continue;
                const QString name = withoutControlChars(it.key());
                // A number, boolean or other non-string value becomes empty here and is dropped by
                // the next check.
                const QString value = it.value().isString() ? withoutControlChars(it.value().toString()) : QString();
                if (name.isEmpty() || value.isEmpty())
                    continue;
                const QString lower = name.toLower();
                const QByteArray valueBytes = value.toUtf8();
                if (lower == QLatin1String("user-agent")) {
                    curl_easy_setopt(handle, CURLOPT_USERAGENT, valueBytes.constData());
                    userAgentSet = true;
                } else if (lower == QLatin1String("referer") || lower == QLatin1String("referrer")) {
                    curl_easy_setopt(handle, CURLOPT_REFERER, valueBytes.constData());
                } else if (lower == QLatin1String("cookie")) {
                    // The task's own cookie text takes precedence over a Cookie entry in the JSON.
                    // Keys differing in case are separate entries, so the flag lets the first
                    // usable one win.
                    if (credentials && cookies.isEmpty() && !cookieSet) {
                        curl_easy_setopt(handle, CURLOPT_COOKIE, valueBytes.constData());
                        cookieSet = true;
                    }
                } else if (lower == QLatin1String("host") || lower == QLatin1String("content-length")
                           || lower == QLatin1String("connection") || lower == QLatin1String("accept-encoding")
                           || lower == QLatin1String("range") || lower == QLatin1String("proxy-connection")
                           || lower == QLatin1String("transfer-encoding")) {
                    // A stored value of these would contradict the request being made: an old
                    // Range could ask for other bytes, and an old Host could name the wrong server
                    // after a redirect.
                    continue;
                } else if (credentials && isHeaderToken(name)) {
                    const QByteArray line = name.toUtf8() + ": " + valueBytes;
                    // A failed append returns null and leaves the old list intact, so that header
                    // is lost but the earlier ones are kept and can still be freed.
                    if (curl_slist *grown = curl_slist_append(list, line.constData()))
                        list = grown;
                }
            }
        }
    }

    // The user agent is not among the options cleared at the top; setting it on every call, here
    // or in the loop, replaces one left by an earlier hop.
    if (!userAgentSet)
        curl_easy_setopt(handle, CURLOPT_USERAGENT, kDefaultUA);
    if (list)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    return list;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    if (!a.isValid() || !b.isValid())
        return false;
    const QString schemeA = a.scheme().toLower();
    const QString schemeB = b.scheme().toLower();
    if (schemeA.isEmpty() || schemeA != schemeB)
        return false;
    if (a.host().toLower() != b.host().toLower() || a.host().isEmpty())
        return false;
    const int def = defaultPort(schemeA);
    return a.port(def) == b.port(def);
}

bool redirectAllowed(const QUrl &from, const QUrl &to)
{
    // A relative redirect target has no host and is refused, so it must be resolved against the
    // current URL first.
    if (!to.isValid() || to.host().isEmpty())
        return false;
    const QString target = to.scheme().toLower();
    if (target != QLatin1String("http") && target != QLatin1String("https"))
        return false;
    return !(from.scheme().toLower() == QLatin1String("https") && target == QLatin1String("http"));
}

qint64 retryAfterSeconds(const QByteArray &raw)
{
    const QByteArray value = raw.trimmed();
    if (value.isEmpty())
        return -1;
    bool ok = false;
    // "120" gives 120 and "-5" gives -1; a number too large for 64 bits fails here, then fails as
    // a date, and also ends as -1.
    const qint64 seconds = value.toLongLong(&ok);
    if (ok)
        return seconds >= 0 ? seconds : -1;
    QString text = QString::fromLatin1(value);
    QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!when.isValid()) {
        text.remove(QStringLiteral(" GMT"));
        // The C locale reads English day and month names whatever the user's language.
        when = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
        if (when.isValid())
            when.setTimeZone(QTimeZone::utc());
    }
    if (!when.isValid())
        return -1;
    return std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(when));
}
