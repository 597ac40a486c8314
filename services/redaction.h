#pragma once
// Taking personal data out of text that leaves the machine or reaches the log.

#include <QString>

namespace services {

// The text with every "scheme://" URL cut to scheme, host, port and path (no user info, query
// or fragment).
QString redactUrls(const QString &text);

// The text with the home folder written "~" wherever it stands as a whole path component
// ("/home/ann/x" becomes "~/x"; "/home/anna" is left alone for the home "/home/ann").
QString redactHomeFolder(const QString &text, const QString &homeFolder);

} // namespace services
