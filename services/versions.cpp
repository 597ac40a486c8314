/*
 * Reads the digit runs of a version label into a list of numbers and orders two labels by
 * comparing those lists.
 */
#include "versions.h"

#include <algorithm>

namespace services {

namespace {

bool isAsciiDigit(QChar c)
{
    // QChar::isDigit() would also accept the digits of other scripts.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

QList<int> versionNumbers(const QString &version)
{
    QList<int> numbers;
    qsizetype i = 0;
    while (i < version.size()) {
        if (!isAsciiDigit(version.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < version.size() && isAsciiDigit(version.at(i)))
            ++i;
        bool ok = false;
        const int number = QStringView(version).mid(start, i - start).toInt(&ok);
        numbers.append(ok ? number : 0);
    }
    while (numbers.size() < 3)
        numbers.append(0);
    return numbers;
}

bool versionIsOlder(const QString &running, const QString &other)
{
    const QList<int> a = versionNumbers(running);
    const QList<int> b = versionNumbers(other);
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a.at(i) != b.at(i))
            return a.at(i) < b.at(i);
    }
    return false;
}

} // namespace services
