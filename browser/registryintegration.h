#pragma once
// Registers tovaro-bridge as the native-messaging host "dez.azudiruveroraze.vevu" of the
// application's two Chromium extensions, by a manifest in each Chromium browser's
// NativeMessagingHosts folder, and the program as the desktop's handler of magnet links,
// .torrent files and its own "vodaridedovurir:" links. Also the QML context property
// "Registry", which carries the registrations of other systems: here they do nothing and
// report success, or report that they are not supported.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

class QThread;

class RegistryIntegration : public QObject
{
    Q_OBJECT

public:
    static constexpr char kHostName[] = "dez.azudiruveroraze.vevu";

    explicit RegistryIntegration(QObject *parent = nullptr);
    // Ends a claim still running (its xdg-mime is killed) and waits for its thread, which
    // then ends at once.
    ~RegistryIntegration() override;

    // Writes the manifest into the folder of every browser whose configuration folder exists;
    // false (with lastError) when there were such browsers and none could be written.
    Q_INVOKABLE bool installIntegration(const QString &extensionId = QString());
    // Removes the manifests, ignoring failures; always true.
    Q_INVOKABLE bool uninstallIntegration();
    // "<application data folder>/dez.azudiruveroraze.vevu.json"; nothing is written there.
    Q_INVOKABLE QString manifestPath() const;
    Q_INVOKABLE QString lastError() const { return m_lastError; }
    // Not supported here: sets lastError and, unless silent, shows it through the warning
    // presenter. Always false.
    Q_INVOKABLE bool installBrowserExtension(bool silent = false);
    Q_INVOKABLE bool isCurrentProcessAdmin() const;
    Q_INVOKABLE bool registerCustomProtocol() { return true; }
    // The links and files the desktop opens with the program: a desktop entry
    // "com.vodaridedovurir.Tovaro.desktop" starting the program with them, made the default
    // handler of associationMimeTypes() through xdg-mime. False (with lastError) when either
    // step failed.
    Q_INVOKABLE bool registerTorrentAssociation();
    // The entry is the one registerTorrentAssociation writes for this program, and xdg-mime
    // names it the default handler of every type.
    Q_INVOKABLE bool isTorrentAssociated();
    static QStringList associationMimeTypes();
    static QString associationEntryId();

    // The desktop's handlers as a start of the program sees to them: the program's entry is
    // rewritten when it differs from the current one, and the entry is made the default handler
    // of every type when `claimAll` (the first time), otherwise only of the types no program
    // handles, so a choice the user made stands. Runs xdg-mime on a thread of its own;
    // associationClaimed follows on this object's thread. False when a claim still runs.
    bool claimAssociationInBackground(bool claimAll);
    bool isClaimRunning() const { return m_claimThread != nullptr; }
    // The same work, on the calling thread; false (with `error`) when a step failed or it was
    // ended through `stop`.
    static bool claimAssociation(const QString &programPath, bool claimAll, QString *error,
                                 std::stop_token stop = {});

    // Writes one manifest file, atomically; false (with lastError) when it cannot.
    bool writeManifestFile(const QString &path, const QString &extensionId);

    // The NativeMessagingHosts folders of Google Chrome, Chromium, Microsoft Edge and Brave,
    // each inside the browser's configuration folder.
    static QStringList manifestFolders();

    // The bridge the manifests name: tovaro-bridge beside this executable unless set.
    void setBridgePath(const QString &path) { m_bridgePath = path; }
    QString bridgePath() const;
    // The program the desktop entry starts: this executable unless set.
    void setProgramPath(const QString &path) { m_programPath = path; }
    QString programPath() const;
signals:
    // A claim ended: whether every step succeeded, and whether it claimed every type.
    void associationClaimed(bool ok, bool claimedAll);

public:
    // Shows a warning to the user (title, text); the application puts a message box here.
    // Unset, the warning is only logged.
    void setWarningPresenter(std::function<void(const QString &, const QString &)> presenter)
    {
        m_presentWarning = std::move(presenter);
    }

private:
    QThread *m_claimThread = nullptr;
    std::stop_source m_claimStop;
    QString m_lastError;
    QString m_bridgePath;
    QString m_programPath;
    std::function<void(const QString &, const QString &)> m_presentWarning;
};
