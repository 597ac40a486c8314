#pragma once
// The addresses of the outside services. Each is a build setting (empty in a source build);
// the five service addresses are also settings keys, and a non-empty setting wins (tests point
// them at 127.0.0.1). Without an address nothing is sent to that service.

#include <QString>
#include <QStringList>
#include <QUrl>

namespace services {

// The User-Agent of every request to these services.
inline constexpr char ServiceUserAgent[] = "Tovaro (TVQ)";

enum class ServiceAddress {
    UpdateManifest, // "update/manifestUrl"
    ReleaseQuery,   // "update/releaseUrl"
    Telemetry,      // "telemetry/baseUrl": the service's base; "/api/install" and "/api/heartbeat" follow
    FeedbackRelay,  // "feedback/endpoint"
    IssuePage,      // "feedback/issuePage"
};

// The settings key of an address.
QString settingsKey(ServiceAddress address);
// The address built into the program.
QString builtInAddress(ServiceAddress address);
// The address in use: the setting when it holds text, else the built-in one. Only an http or
// https URL with a host counts; anything else gives an empty URL (nothing is sent).
QUrl serviceAddress(ServiceAddress address);

// The About card's links, built in only: "website", "releases", "chromeExtension",
// "firefoxAddon", "privacyPolicy" (empty texts when the build has none).
QString aboutLink(const QString &name);
QStringList aboutLinkNames();

} // namespace services
