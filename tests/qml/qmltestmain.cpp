// The runner of the QML tests. Its setup gives every test file a fresh headless controller on a
// cleared settings store, the real theme and clipboard watcher, and the stand-ins of the task
// list and the clipper.

#include "appcontroller.h"
#include "clipboardmonitor.h"
#include "apptestutil.h"
#include "thememanager.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <memory>

// "TestSupport": the settings store and the controller's start-up steps, for the tests.
class TestSupport : public QObject
{
    Q_OBJECT
public:
    explicit TestSupport(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    AppController *controller = nullptr;

    Q_INVOKABLE QVariant setting(const QString &key) const { return QSettings().value(key); }
    Q_INVOKABLE bool hasSetting(const QString &key) const { return QSettings().contains(key); }
    Q_INVOKABLE void setSetting(const QString &key, const QVariant &value) { QSettings().setValue(key, value); }
    Q_INVOKABLE void removeSetting(const QString &key) { QSettings().remove(key); }
    // What the start-up does once the main window exists.
    Q_INVOKABLE void windowCreated() { controller->afterQmlLoaded(); }
    Q_INVOKABLE void setStartHidden(bool hidden) { controller->setStartHidden(hidden); }
    // The what's-new badges of a start that is not headless.
    Q_INVOKABLE void initWhatsNew() { controller->initWhatsNew(); }
    // The web links the program asked the browser to open (none reaches a real browser).
    Q_INVOKABLE QStringList openedLinks() const { return m_openedLinks; }
    Q_INVOKABLE void clearOpenedLinks() { m_openedLinks.clear(); }

public slots:
    void openLink(const QUrl &url) { m_openedLinks.append(url.toString()); }

private:
    QStringList m_openedLinks;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        apptest::prepareProcess();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        unsetLinkHandlers();
        m_controller.reset();
        apptest::clearState();
        m_controller = apptest::makeController();

        // Kept past the engine, so its link handlers are unset before it goes.
        m_support = std::make_unique<TestSupport>();
        TestSupport *support = m_support.get();
        support->controller = m_controller.get();
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("Theme"), new ThemeManager(engine));
        context->setContextProperty(QStringLiteral("App"), m_controller.get());
        context->setContextProperty(QStringLiteral("Clipboard"), m_controller->clipboardMonitor());
        context->setContextProperty(QStringLiteral("TestSupport"), support);
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), support, "openLink");
        m_linkHandlersSet = true;

        QQmlComponent standIn(engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/TaskModelStandIn.qml")));
        QObject *taskModel = standIn.create();
        if (!taskModel)
            qFatal("The task list stand-in could not be created: %s", qPrintable(standIn.errorString()));
        taskModel->setParent(engine);
        context->setContextProperty(QStringLiteral("TaskModel"), taskModel);

        QQmlComponent clipStandIn(engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/ClipStandIn.qml")));
        QObject *clip = clipStandIn.create();
        if (!clip)
            qFatal("The clipper stand-in could not be created: %s", qPrintable(clipStandIn.errorString()));
        clip->setParent(engine);
        context->setContextProperty(QStringLiteral("Clip"), clip);
    }

    void cleanupTestCase()
    {
        unsetLinkHandlers();
        m_controller.reset();
    }

private:
    void unsetLinkHandlers()
    {
        if (!m_linkHandlersSet)
            return;
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        m_linkHandlersSet = false;
    }

    bool m_linkHandlersSet = false;
    std::unique_ptr<TestSupport> m_support;
    std::unique_ptr<AppController> m_controller;
};

QUICK_TEST_MAIN_WITH_SETUP(tovaro_shell, Setup)

#include "qmltestmain.moc"
