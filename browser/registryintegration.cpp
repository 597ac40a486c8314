/*
 * Makes the program the desktop's handler for its link and file types, and tells Chromium-family
 * browsers how to start the bridge. The handler half writes a desktop entry and then sets it as
 * default, either at once on the caller's thread or on a worker thread that takes copies of what
 * it needs. The browser half writes one native-messaging manifest per browser found, naming the
 * bridge and the extensions that may use it. Failures of the direct calls leave their text in
 * m_lastError, while the background claim reports through associationClaimed.
 */
#include "registryintegration.h"

#include "browserfolders.h"
#include "interceptprotocol.h"
#include "shellintegration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <memory>
#include <utility>

#include <unistd.h>

namespace {

// Chromium finds a host by its file name, which must equal the manifest's "name" field plus
// ".json"; both come from kHostName.
QString manifestFileName()
{
    return QLatin1String(RegistryIntegration::kHostName) + QStringLiteral(".json");
}

// The exact bytes a current entry is compared with. Name, command and types must match those given
// to writeApplicationEntry(), or a fresh entry would look outdated.
QByteArray associationEntryText(const QString &program)
{
    return platform::applicationEntryText(QStringLiteral("Tovaro"), {program},
                                          RegistryIntegration::associationMimeTypes());
}

} // namespace

RegistryIntegration::RegistryIntegration(QObject *parent) : QObject(parent) {}

RegistryIntegration::~RegistryIntegration()
{
    if (m_claimThread) {
        // Asking for a stop first keeps the wait short. The wait is needed because destroying a
        // running QThread aborts the program.
        m_claimStop.request_stop();
        m_claimThread->wait();
        delete m_claimThread;
    }
}

QStringList RegistryIntegration::manifestFolders()
{
    // Each path ends in a slash, so callers append the file name directly, and its parent is the
    // browser's own folder, which installIntegration() tests for.
    const QString base = browserfolders::configHome();
    return {
        base + QStringLiteral("/google-chrome/NativeMessagingHosts/"),
        base + QStringLiteral("/chromium/NativeMessagingHosts/"),
        base + QStringLiteral("/microsoft-edge/NativeMessagingHosts/"),
        base + QStringLiteral("/BraveSoftware/Brave-Browser/NativeMessagingHosts/"),
    };
}

QString RegistryIntegration::bridgePath() const
{
    if (!m_bridgePath.isEmpty())
        return m_bridgePath;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tovaro-bridge"));
}

QString RegistryIntegration::programPath() const
{
    return m_programPath.isEmpty() ? QCoreApplication::applicationFilePath() : m_programPath;
}

QStringList RegistryIntegration::associationMimeTypes()
{
    return {QStringLiteral("x-scheme-handler/magnet"), QStringLiteral("application/x-bittorrent"),
            QStringLiteral("x-scheme-handler/vodaridedovurir")};
}

QString RegistryIntegration::associationEntryId()
{
    // Without the ".desktop" suffix, which isTorrentAssociated() adds before comparing.
    return QStringLiteral("com.vodaridedovurir.Tovaro");
}

// Rewrites the entry and claims every type, whoever handled it before. It blocks until the desktop
// calls return.
bool RegistryIntegration::registerTorrentAssociation()
{
    m_lastError.clear();
    const QString id = associationEntryId();
    if (!platform::writeApplicationEntry(id, QStringLiteral("Tovaro"), {programPath()}, associationMimeTypes())) {
        m_lastError = tr("Could not write the desktop entry %1.").arg(platform::applicationEntryPath(id));
        qWarning().noquote() << "[RegistryIntegration]" << m_lastError;
        return false;
    }
    QString error;
    if (!platform::setDefaultApplication(id, associationMimeTypes(), &error)) {
        m_lastError = tr("Could not make Tovaro the default handler: %1").arg(error);
        qWarning().noquote() << "[RegistryIntegration]" << m_lastError;
        return false;
    }
    return true;
}

// Touches no member, so it can run on the worker thread; everything it needs comes in as arguments
// and the reason for a failure goes out through `error`.
bool RegistryIntegration::claimAssociation(const QString &programPath, bool claimAll, QString *error,
                                           std::stop_token stop)
{
    const QString id = associationEntryId();
    const QString path = platform::applicationEntryPath(id);
    QFile current(path);
    // An entry that is missing, unreadable or different by a single byte is written anew; an
    // identical one is left untouched.
    const bool upToDate = current.open(QIODevice::ReadOnly) && current.readAll() == associationEntryText(programPath);
    current.close();
    if (!upToDate && !platform::writeApplicationEntry(id, QStringLiteral("Tovaro"), {programPath}, associationMimeTypes())) {
        if (error)
            *error = QStringLiteral("could not write the desktop entry %1").arg(path);
        return false;
    }
    QStringList types;
    // With claimAll no query is made. Otherwise only types without a handler are taken: if magnet
    // links already have one and the other two types have none, those two are claimed.
    for (const QString &type : associationMimeTypes()) {
        if (claimAll || platform::defaultApplication(type, stop).isEmpty())
            types << type;
    }
    if (stop.stop_requested()) {
        // A query that was ended says nothing; claiming on its word would override a choice.
        if (error)
            *error = QStringLiteral("ended: the program is quitting");
        return false;
    }
    // An empty list means every type already has a handler, which counts as success.
    return types.isEmpty() || platform::setDefaultApplication(id, types, error, stop);
}

bool RegistryIntegration::claimAssociationInBackground(bool claimAll)
{
    // The pointer is cleared only when the finished handler runs on this object's thread, so until
    // then a second claim is turned down.
    if (m_claimThread)
        return false;
    const QString program = programPath();
    // Shared by both lambdas so that it outlives either. The worker writes it before finishing and
    // the handler reads it afterwards, so it needs no lock.
    auto outcome = std::make_shared<std::pair<bool, QString>>(false, QString());
    // A stop request cannot be taken back, so each claim gets a new source.
    m_claimStop = std::stop_source();
    m_claimThread = QThread::create([program, claimAll, outcome, stop = m_claimStop.get_token()] {
        outcome->first = claimAssociation(program, claimAll, &outcome->second, stop);
    });
    m_claimThread->setObjectName(QStringLiteral("tovaro-handlers"));
    // With `this` as context the handler runs on this object's thread, and not at all once the
    // object is gone; the destructor then deletes the thread.
    connect(m_claimThread, &QThread::finished, this, [this, claimAll, outcome] {
        // Cleared before the signal below, so a receiver may start the next claim from its slot.
        QThread *thread = std::exchange(m_claimThread, nullptr);
        thread->wait(); // it is ending: finished comes just before its last step
        delete thread;
        if (outcome->first)
            qInfo().noquote() << "[RegistryIntegration] The desktop's handlers are set"
                              << (claimAll ? "(every type claimed)" : "(only types nobody handled)");
        else
            qWarning().noquote() << "[RegistryIntegration] The desktop's handlers were not set:" << outcome->second;
        emit associationClaimed(outcome->first, claimAll);
    });
    m_claimThread->start();
    return true;
}

bool RegistryIntegration::isTorrentAssociated()
{
    // An entry of an older program path (the program moved) counts as none.
    QFile entry(platform::applicationEntryPath(associationEntryId()));
    if (!entry.open(QIODevice::ReadOnly) || entry.readAll() != associationEntryText(programPath()))
        return false;
    const QString expected = associationEntryId() + QLatin1String(".desktop");
    // One type handled by another program is enough for false.
    for (const QString &type : associationMimeTypes()) {
        if (platform::defaultApplication(type) != expected)
            return false;
    }
    return true;
}

// Succeeds when no browser folder exists, or when at least one manifest was written; it fails only
// if every attempt did. An empty id stands for the store extension.
bool RegistryIntegration::installIntegration(const QString &extensionId)
{
    m_lastError.clear();
    QString id = extensionId.trimmed();
    if (id.isEmpty())
        id = QLatin1String(intercept::kStoreExtensionId);
    // Only browsers that are there: a browser's own folder is never made here (one installed
    // later gets its manifest at the next call).
    bool anyAttempted = false;
    bool anyWritten = false;
    for (const QString &folder : manifestFolders()) {
        // cleanPath() resolves the "..": ".../chromium/NativeMessagingHosts/" becomes
        // ".../chromium", which must already exist.
        if (!QFileInfo(QDir::cleanPath(folder + QStringLiteral("/.."))).isDir())
            continue;
        anyAttempted = true;
        if (writeManifestFile(folder + manifestFileName(), id))
            anyWritten = true;
    }
    if (anyAttempted && !anyWritten) {
        m_lastError = tr("Could not write manifest files to browser directories.");
        return false;
    }
    return true;
}

bool RegistryIntegration::writeManifestFile(const QString &path, const QString &extensionId)
{
    // Creates the NativeMessagingHosts folder if the browser has none yet. A failure here shows up
    // when the file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());

    const QString storeId = QLatin1String(intercept::kStoreExtensionId);
    const QString unpackedId = QLatin1String(intercept::kUnpackedExtensionId);
    // The store and unpacked ids admit each other, so either build of the extension can reach the
    // bridge; any other id is listed alone. Chromium expects the slash at the end of an origin.
    QJsonArray origins{QStringLiteral("chrome-extension://%1/").arg(extensionId)};
    if (extensionId == storeId)
        origins.append(QStringLiteral("chrome-extension://%1/").arg(unpackedId));
    else if (extensionId == unpackedId)
        origins.append(QStringLiteral("chrome-extension://%1/").arg(storeId));
    QJsonObject manifest;
    manifest.insert(QLatin1String("allowed_origins"), origins);
    manifest.insert(QLatin1String("description"), QLatin1String("Tovaro Native Host"));
    manifest.insert(QLatin1String("name"), QLatin1String(kHostName));
    // Chromium requires an absolute path here on Linux. It starts this program with the calling
    // extension's origin as first argument, which the bridge puts into the message.
    manifest.insert(QLatin1String("path"), QDir::toNativeSeparators(bridgePath()));
    manifest.insert(QLatin1String("type"), QLatin1String("stdio"));
    const QByteArray json = QJsonDocument(manifest).toJson(QJsonDocument::Indented);

    // Written beside and renamed over the old one, so a browser never reads half a manifest.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = tr("Cannot write manifest: %1").arg(file.errorString());
        return false;
    }
    if (file.write(json) != json.size()) {
        m_lastError = tr("Cannot write manifest: %1").arg(file.errorString());
        // A short write must not reach commit(), or the cut-off text would replace the old
        // manifest.
        file.cancelWriting();
        return false;
    }
    // The old manifest is replaced only here, so a failure up to this point leaves it as it was.
    if (!file.commit()) {
        m_lastError = tr("Cannot write manifest: %1").arg(file.errorString());
        return false;
    }
    return true;
}

bool RegistryIntegration::uninstallIntegration()
{
    // Goes through all the folders, also those without a manifest, where removing does nothing.
    // The folders themselves stay.
    for (const QString &folder : manifestFolders())
        QFile::remove(folder + manifestFileName());
    return true;
}

QString RegistryIntegration::manifestPath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(manifestFileName());
}

// Returns false in every case, with the explanation in m_lastError. `silent` only decides whether
// it is also shown, through m_presentWarning when set and in the log otherwise.
bool RegistryIntegration::installBrowserExtension(bool silent)
{
    m_lastError = tr("Browser extension force-install is not supported on Linux. Load the extension manually from "
                     "the unpacked 'extension' folder via your browser's Extensions page.");
    if (!silent) {
        if (m_presentWarning)
            m_presentWarning(tr("Not Supported"), m_lastError);
        else
            qWarning().noquote() << "[RegistryIntegration]" << m_lastError;
    }
    return false;
}

bool RegistryIntegration::isCurrentProcessAdmin() const
{
    // The effective user decides, so a program started through sudo counts as admin.
    return ::geteuid() == 0;
}
