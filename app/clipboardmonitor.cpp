/*
 * Turns clipboard changes into urlCopied signals. A change is read as copied, compared in trimmed
 * form with the last text seen, then checked by isValidUrl and sent out with a scheme in front.
 * setText and the change handler share m_lastSeen, which keeps the program's own copies silent;
 * currentUrl reads on demand and leaves that memory alone.
 */
#include "clipboardmonitor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

namespace {

constexpr qsizetype MaxLinkLength = 2048;

QClipboard *systemClipboard()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

bool hasWebScheme(const QString &text)
{
    return text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString withScheme(const QString &text)
{
    return hasWebScheme(text) ? text : QLatin1String("https://") + text;
}

} // namespace

ClipboardMonitor::ClipboardMonitor(QObject *parent)
    : QObject(parent)
{
    if (QClipboard *clipboard = systemClipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &ClipboardMonitor::onClipboardChanged);
}

bool ClipboardMonitor::isValidUrl(const QString &text) const
{
    if (text.isEmpty() || text.size() > MaxLinkLength)
        return false;
    const QString trimmed = text.trimmed();
    if (hasWebScheme(trimmed)) {
        static const QRegularExpression pattern(QStringLiteral("^https?://[^\\s/$.?#].[^\\s]*$"),
                                                QRegularExpression::CaseInsensitiveOption);
        return pattern.match(trimmed).hasMatch();
    }
    const bool videoHost = trimmed.contains(QLatin1String("youtube.com"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("youtu.be"), Qt::CaseInsensitive);
    const bool videoPath = trimmed.contains(QLatin1String("list="), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("watch?"), Qt::CaseInsensitive);
    // Both parts are needed: "youtube.com/watch?v=1" passes, a bare "youtu.be/abc" does not.
    return videoHost && videoPath;
}

QString ClipboardMonitor::currentUrl() const
{
    QClipboard *clipboard = systemClipboard();
    if (!clipboard)
        return {};
    // The length rule applies to the text as copied, blanks included.
    const QString raw = clipboard->text();
    return isValidUrl(raw) ? withScheme(raw.trimmed()) : QString();
}

void ClipboardMonitor::setText(const QString &text)
{
    QClipboard *clipboard = systemClipboard();
    if (!clipboard)
        return;
    // Set before the clipboard is written, since the change handler may run during that call and
    // must already find the text equal.
    m_lastSeen = text.trimmed();
    clipboard->setText(text, QClipboard::Clipboard);
}

void ClipboardMonitor::clearLastSeen()
{
    m_lastSeen.clear();
}

void ClipboardMonitor::onClipboardChanged()
{
    if (!m_enabled)
        return;
    QClipboard *clipboard = systemClipboard();
    if (!clipboard)
        return;
    const QString raw = clipboard->text();
    const QString text = raw.trimmed();
    if (text == m_lastSeen)
        return;
    // Remembered even when it is no link: copying a link, then plain text, then the link again
    // announces it twice.
    m_lastSeen = text;
    if (isValidUrl(raw))
        emit urlCopied(withScheme(text));
}
