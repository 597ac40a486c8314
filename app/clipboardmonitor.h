#pragma once
// Watches the system clipboard (the context property "Clipboard") and announces copied links
// that look worth downloading: web links, and video-service links written without a scheme.
// Without a GUI application there is no clipboard: nothing is watched, read or written.

#include <QObject>
#include <QString>

class ClipboardMonitor : public QObject
{
    Q_OBJECT
public:
    explicit ClipboardMonitor(QObject *parent = nullptr);

    // While off, copies are neither announced nor remembered.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // A link worth announcing: 1 to 2048 characters before trimming; with an http or https
    // scheme (any letter case) a host-like start and no blanks; without one, a link to the
    // video service's main or short host holding "list=" or "watch?".
    Q_INVOKABLE bool isValidUrl(const QString &text) const;
    // The clipboard's link, trimmed and with "https://" put in front when it has no http or
    // https scheme; an empty text when the clipboard holds no link.
    Q_INVOKABLE QString currentUrl() const;
    // Puts `text` on the clipboard. The program's own copy is remembered as the last text seen,
    // so it is not announced back as a copied link.
    Q_INVOKABLE void setText(const QString &text);
    // Forgets the last text seen, so copying the same link again is announced again.
    Q_INVOKABLE void clearLastSeen();

signals:
    void urlCopied(const QString &url);

private slots:
    void onClipboardChanged();

private:
    QString m_lastSeen;
    bool m_enabled = true;
};
