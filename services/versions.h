#pragma once
// Version labels compared number by number: "1.3.4", "v1.3.5-beta", "New build".

#include <QList>
#include <QString>

namespace services {

// One number per run of decimal digits, in order (a run beyond a signed 32-bit integer counts
// as 0), padded with zeros to at least three numbers. "1.3" gives 1, 3, 0; "New build" 0, 0, 0.
QList<int> versionNumbers(const QString &version);

// True when `running` is older than `other`: at the first difference over the length of the
// shorter list the running number is smaller. Equal numbers over that length are not older.
bool versionIsOlder(const QString &running, const QString &other);

} // namespace services
