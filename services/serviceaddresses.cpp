/*
 * Finds the address of each outside service and of the About links. serviceAddress joins the two
 * lookup functions: settingsKey says where an override is stored, builtInAddress supplies the
 * fallback, and the chosen text is then checked as a URL. The settings are read on every call, so
 * a changed setting takes effect at the next request.
 */
#include "serviceaddresses.h"

#include "serviceaddresses_config.h"

#include <QSettings>
#include <QStringList>

namespace services {

QString settingsKey(ServiceAddress address)
{
    // Without a default case, a compiler that warns about unhandled enumerators can point out a
    // missing key; builtInAddress needs the same new case.
    switch (address) {
    case ServiceAddress::UpdateManifest:
        return QStringLiteral("update/manifestUrl");
    case ServiceAddress::ReleaseQuery:
        return QStringLiteral("update/releaseUrl");
    case ServiceAddress::Telemetry:
        return QStringLiteral("telemetry/baseUrl");
    case ServiceAddress::FeedbackRelay:
        return QStringLiteral("feedback/endpoint");
    case ServiceAddress::IssuePage:
        return QStringLiteral("feedback/issuePage");
    }
    return {};
}

QString builtInAddress(ServiceAddress address)
{
    switch (address) {
    case ServiceAddress::UpdateManifest:
        return QStringLiteral(TOVARO_BUILTIN_UPDATE_MANIFEST_URL);
    case ServiceAddress::ReleaseQuery:
        return QStringLiteral(TOVARO_BUILTIN_UPDATE_RELEASE_URL);
    case ServiceAddress::Telemetry:
        return QStringLiteral(TOVARO_BUILTIN_TELEMETRY_URL);
    case ServiceAddress::FeedbackRelay:
        return QStringLiteral(TOVARO_BUILTIN_FEEDBACK_URL);
    case ServiceAddress::IssuePage:
        return QStringLiteral(TOVARO_BUILTIN_FEEDBACK_ISSUE_PAGE);
    }
    return {};
}

QUrl serviceAddress(ServiceAddress address)
{
    // Trimming makes a setting of blanks count as unset, so the built-in address is used.
    QString text = QSettings().value(settingsKey(address)).toString().trimmed();
    if (text.isEmpty())
        text = builtInAddress(address);
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A rejected setting does not fall back to the built-in address. "localhost:8080" is refused,
    // for example, since it parses as scheme "localhost" with no host.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    return url;
}

QStringList aboutLinkNames()
{
    return {QStringLiteral("website"), QStringLiteral("releases"), QStringLiteral("chromeExtension"),
            QStringLiteral("firefoxAddon"), QStringLiteral("privacyPolicy")};
}

// The names are compared with regard to case and must match aboutLinkNames. An unknown name gives
// the same empty text as a link the build lacks.
QString aboutLink(const QString &name)
{
    if (name == QLatin1String("website"))
        return QStringLiteral(TOVARO_BUILTIN_WEBSITE_URL);
    if (name == QLatin1String("releases"))
        return QStringLiteral(TOVARO_BUILTIN_RELEASES_PAGE_URL);
    if (name == QLatin1String("chromeExtension"))
        return QStringLiteral(TOVARO_BUILTIN_CHROME_EXTENSION_URL);
    if (name == QLatin1String("firefoxAddon"))
        return QStringLiteral(TOVARO_BUILTIN_FIREFOX_ADDON_URL);
    if (name == QLatin1String("privacyPolicy"))
        return QStringLiteral(TOVARO_BUILTIN_PRIVACY_POLICY_URL);
    return {};
}

} // namespace services
