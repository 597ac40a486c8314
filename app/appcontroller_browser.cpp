// AppController: the browser side: the local port the extensions and the bridge talk to,
// the native-messaging manifests, which of the application's extensions this run has seen or
// finds installed, the prompt's settings, the copy of the unpacked extension and the
// "vodaridedovurir://extensions/…" links.

#include "appcontroller.h"

#include "apppaths.h"
#include "browserfolders.h"
#include "desktopactions.h"
#include "extractor.h"
#include "interceptprotocol.h"
#include "nativehost.h"
#include "registryintegration.h"
#include "shellintegration.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>

#include <utility>

namespace {

const QString &promptDismissedKey()
{
    static const QString key = QStringLiteral("extension/storeInstalledPromptDismissed");
    return key;
}

// Set once the program has made itself the desktop's handler of its types.
const QString &handlersClaimedKey()
{
    static const QString key = QStringLiteral("desktop/handlersClaimed");
    return key;
}

const QString &storeId()
{
    static const QString id = QLatin1String(intercept::kStoreExtensionId);
    return id;
}

const QString &unpackedId()
{
    static const QString id = QLatin1String(intercept::kUnpackedExtensionId);
    return id;
}

// The cast gives null for a plain QGuiApplication or QCoreApplication, and when no application
// object exists yet. A message box needs a QApplication, so callers ask here first.
bool haveWidgets()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

// The extractor as the extraction service of the local port reaches it.
ExtractorAccess extractorAccess()
{
    // The members are callbacks, not values: locateExtractor and extractorDataDir run each time
    // one is called, so the answer reflects that moment and not the time of this set-up. None
    // captures anything, so the copies handed out may outlive the controller.
    ExtractorAccess access;
    access.locate = [] {
        const ExtractorCommand command = locateExtractor();
        return ExtractorProgram{command.program, command.arguments};
    };
    access.isValidUrl = [](const QString &url) { return isValidVideoUrl(url); };
    access.dataDir = [] { return extractorDataDir(); };
    return access;
}

} // namespace

// Order matters here: version, extractor access and signal connections are in place before the
// port opens at the end, so the first request finds them ready. A headless run makes the same
// connections but neither asks about Safari nor opens the port.
void AppController::connectBrowserIntegration()
{
    m_nativeHost->setVersionInfo(appVersion(), appBuild());
    m_nativeHost->setExtractorAccess(extractorAccess());

    if (!m_headless) {
        refreshSafariExtensionState();
        // applicationStateChanged belongs to QGuiApplication. Under a bare QCoreApplication the
        // cast is null, and the state is asked for just once, above.
        if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                // The extension can be switched on or off in Safari while this program is in the
                // background, so the state is asked for again on each return to the front.
                if (state == Qt::ApplicationActive)
                    refreshSafariExtensionState();
            });
        }
    }

    // The settings page's "Registry Repair Fix" shows its outcome in a warning box.
    m_registry->setWarningPresenter([](const QString &title, const QString &text) {
        // Without widgets the text goes to the log, since creating a QMessageBox there would abort
        // the program.
        if (haveWidgets())
            QMessageBox::warning(nullptr, title, text);
        else
            qWarning().noquote() << "[AppController]" << title << text;
    });
    connect(m_registry, &RegistryIntegration::associationClaimed, this, [](bool ok, bool claimedAll) {
        // A partial claim leaves the flag unset, so claimDesktopHandlers passes true again the
        // next time it is called.
        if (ok && claimedAll)
            QSettings().setValue(handlersClaimedKey(), true);
    });

    connect(m_nativeHost, &NativeHost::urlIntercepted, this, &AppController::onUrlIntercepted);
    connect(m_nativeHost, &NativeHost::showRequested, this, &AppController::showRequested);
    connect(m_nativeHost, &NativeHost::clipRequested, this, &AppController::onClipRequested);
    connect(m_nativeHost, &NativeHost::argumentsReceived, this, &AppController::onArgumentsReceived);
    connect(m_nativeHost, &NativeHost::extensionDetected, this, &AppController::onExtensionDetected);

    if (!m_headless)
        startNativeHost(NativeHost::defaultPort());
}

// The category folders are made in every mode; the browser manifests are skipped when headless. A
// failed write is only logged, and the steps after it still run.
void AppController::setUpUserFolders()
{
    createCategoryFolders();
    // The manifests go to the browsers found; the others get theirs at a later start.
    if (!m_headless) {
        if (!m_registry->installIntegration())
            qWarning().noquote() << "[AppController] Browser manifests not written:" << m_registry->lastError();
        if (m_registry->isCurrentProcessAdmin())
            m_registry->installBrowserExtension(true);
    }
}

void AppController::claimDesktopHandlers()
{
    // A missing key reads as false, so the argument is true until a complete claim has been
    // recorded and false from then on.
    m_registry->claimAssociationInBackground(!QSettings().value(handlersClaimedKey(), false).toBool());
}

// The failure flag is rewritten on each attempt, so a later successful start clears what an
// earlier one left. The caller gets the opposite of the flag.
bool AppController::startNativeHost(quint16 port)
{
    const bool listening = m_nativeHost->start(port);
    m_ipcBindFailed = !listening;
    return listening;
}

void AppController::setPlaylistWizardOpen(bool open)
{
    m_nativeHost->setPlaylistWizardOpen(open);
}

// ---- the extensions ----

void AppController::onExtensionDetected(const QString &id)
{
    // Chromium extension ids are 32 characters long; an id of any other length is dropped before
    // it is compared.
    if (id.size() != 32)
        return;
    if (id == storeId()) {
        // Repeated reports of the same extension end here, so the signals go out once until
        // refreshExtensionStatus clears the flag.
        if (m_storeExtensionInstalled)
            return;
        m_storeExtensionInstalled = true;
        emit storeExtensionInstalledChanged();
        // isExtensionInstalledOnDisk reads the same flag, so its answer may change too and needs
        // its own signal. The unpacked branch below does likewise.
        emit isExtensionInstalledOnDiskChanged();
    } else if (id == unpackedId()) {
        if (m_unpackedExtensionInstalled)
            return;
        m_unpackedExtensionInstalled = true;
        emit unpackedExtensionInstalledChanged();
        emit isLegacyExtensionInstalledOnDiskChanged();
    }
}

// Forgets what this run has seen, so the on-disk answers rest on the disk alone until an extension
// reports again. The signals go out even if both flags were already false, which makes listeners
// read the disk state afresh.
void AppController::refreshExtensionStatus()
{
    m_storeExtensionInstalled = false;
    m_unpackedExtensionInstalled = false;
    emit storeExtensionInstalledChanged();
    emit unpackedExtensionInstalledChanged();
    emit isExtensionInstalledOnDiskChanged();
    emit isLegacyExtensionInstalledOnDiskChanged();
}

bool AppController::isExtensionInstalledOnDisk() const
{
    // An extension seen in this run counts at once, and the disk is then not searched. The search
    // runs on each call while the flag is false.
    return m_storeExtensionInstalled || isChromiumExtensionOnDisk(storeId());
}

bool AppController::isLegacyExtensionInstalledOnDisk() const
{
    return m_unpackedExtensionInstalled || isChromiumExtensionOnDisk(unpackedId());
}

bool AppController::storeInstalledPromptDismissed() const
{
    return setting(promptDismissedKey(), false).toBool();
}

void AppController::setStoreInstalledPromptDismissed(bool dismissed)
{
    // The comparison uses the effective value, where a missing key counts as false. Setting false
    // on fresh settings therefore writes nothing and emits nothing.
    if (dismissed == storeInstalledPromptDismissed())
        return;
    QSettings().setValue(promptDismissedKey(), dismissed);
    emit storeInstalledPromptDismissedChanged();
}

void AppController::refreshSafariExtensionState()
{
    // The answer comes from the event loop; the controller may be gone by then.
    QPointer<AppController> self(this);
    tvqSafariExtensionEnabled([self](bool enabled) {
        // The null test must come first, as the second half reads through the pointer. An
        // unchanged answer emits nothing, so the request on every activation stays quiet.
        if (!self || self->m_safariExtensionEnabled == enabled)
            return;
        self->m_safariExtensionEnabled = enabled;
        emit self->safariExtensionEnabledChanged();
    });
}

void AppController::openSafariExtensionSettings()
{
    tvqShowSafariExtensionSettings();
}

// ---- the unpacked extension and the custom links ----

QString AppController::extensionFolderPath() const
{
    return browserfolders::defaultExtensionFolderPath();
}

// The opener replaces the desktop's own way of opening in openExtensionFolder; an empty function
// restores it.
void AppController::setFolderOpener(std::function<void(const QString &)> opener)
{
    m_openFolder = std::move(opener);
}

// Shows a copy of the extension below the downloads root, for example
// "/home/u/Downloads/extension" for the root "/home/u/Downloads". Without a root, or when the copy
// fails, the source folder is shown instead, so something is opened in each case.
void AppController::openExtensionFolder()
{
    const QString source = extensionFolderPath();
    QString shown = source;
    const QString root = tovaro::downloadsRoot();
    if (!root.isEmpty()) {
        const QString target = QDir(root).filePath(QStringLiteral("extension"));
        if (copyDirectoryRecursive(source, target))
            shown = target;
    }
    if (m_openFolder)
        m_openFolder(shown);
    else
        desktop::openLocalPath(shown);
}

void AppController::handleCustomUrl(const QString &urlStr)
{
    qDebug().noquote() << "[AppController] Handling custom URL:" << urlStr;
    // No value means the link names nothing that can be launched; it is then dropped with only the
    // debug line above as a trace.
    const std::optional<browserfolders::BrowserLaunch> launch = browserfolders::customUrlLaunch(urlStr);
    if (!launch)
        return;
    qDebug().noquote() << "[AppController] Launching browser:" << launch->program << "with URL:" << launch->page;
    browserfolders::startBrowser(*launch);
}
