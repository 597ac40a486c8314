// The Safari extension handler's core: commands and malformed requests through one table,
// the application path derived from the extension bundle's path, and an open that fails after
// the handler object is gone.

#include "safarihandlercore.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Needed for the table: QTest keeps each cell as a QVariant, so addColumn and QFETCH work only
// with types known to the meta-type system.
Q_DECLARE_METATYPE(safari::ExtensionRequest)

namespace {

const QString kBundlePath = QStringLiteral("/Applications/Tovaro.app/Contents/PlugIns/Tovaro_Extension.appex");
const QString kAppPath = QStringLiteral("/Applications/Tovaro.app");
const std::string kMessageKey = "SFExtensionMessageKeyValue";

// Records each open and keeps its completion for the test to call.
class RecordingOpener : public safari::HostAppOpener
{
public:
    // Returns without calling the completion, so the open stays pending until a test ends it. That
    // lets a test destroy the handler in between and choose success or failure itself.
    void open(const std::string &appBundlePath, safari::OpenCompletion completion) override
    {
        paths.append(QString::fromStdString(appBundlePath));
        completions.push_back(std::move(completion));
    }
    QStringList paths;
    std::vector<safari::OpenCompletion> completions;
};

// The lines live apart from the log so that they can be read after the log is gone.
struct LogLines
{
    // error() may run on another thread, as it does in openFailsAfterHandlerIsGone(). The tests
    // read the lines without this lock, so they must do so only when no completion can still be
    // running.
    std::mutex mutex;
    QStringList lines;
};

class RecordingLog : public safari::HandlerLog
{
public:
    // Shares the lines with the test and holds nothing else, so the log's own lifetime can be
    // watched while its output stays readable.
    explicit RecordingLog(std::shared_ptr<LogLines> lines) : m_lines(std::move(lines)) {}
    void error(const std::string &line) override
    {
        const std::lock_guard lock(m_lines->mutex);
        m_lines->lines.append(QString::fromStdString(line));
    }

private:
    std::shared_ptr<LogLines> m_lines;
};

safari::InputItem extensionItem(safari::Map userInfo)
{
    return safari::InputItem{true, std::move(userInfo)};
}

// A request whose one extension item carries `message` under the message key.
safari::ExtensionRequest requestWith(safari::Value message)
{
    // The same key is used twice, as the request's message key and as the key in userInfo; the
    // handler finds the message only when the two agree.
    return safari::ExtensionRequest{kMessageKey, {extensionItem(safari::Map{{kMessageKey, std::move(message)}})}};
}

safari::ExtensionRequest commandRequest(const char *command)
{
    return requestWith(safari::Map{{"cmd", command}});
}

} // namespace

class TestHandlerCore : public QObject
{
    Q_OBJECT

private slots:
    void handleRequest_data();
    void handleRequest();
    void openFailsAfterHandlerIsGone_data();
    void openFailsAfterHandlerIsGone();
};

void TestHandlerCore::handleRequest_data()
{
    QTest::addColumn<QString>("bundlePath");
    QTest::addColumn<safari::ExtensionRequest>("request");
    QTest::addColumn<bool>("ok");
    // Separates the two kinds of refusal: a request without a known command gets an error text,
    // while a known command from a bundle outside an application gets only "ok" false.
    QTest::addColumn<bool>("unknownCommand"); // the reply carries "error" "unknown command"
    QTest::addColumn<QString>("opened");      // the one path handed to the opener, or none

    QTest::newRow("show") << kBundlePath << commandRequest("show") << true << false << kAppPath;
    QTest::newRow("launch") << kBundlePath << commandRequest("launch") << true << false << kAppPath;
    // A slash at the end must not count as an empty component, or one component too few would be
    // dropped and the result would be /Applications/Tovaro.app/Contents.
    QTest::newRow("bundle path ending in /") << kBundlePath + QLatin1Char('/') << commandRequest("show")
                                             << true << false << kAppPath;
    QTest::newRow("other keys beside cmd")
        << kBundlePath << requestWith(safari::Map{{"cmd", "launch"}, {"url", "https://example.com/"}, {"n", 3}})
        << true << false << kAppPath;
    QTest::newRow("nested map with a non-string key")
        << kBundlePath << [] {
               // The mark is on a map nested beside "cmd", not on the message itself, so the
               // command still counts. The row "message map with a non-string key" below marks the
               // message and is refused.
               safari::Map odd{{"a", 1}};
               odd.markNonStringKey();
               return requestWith(safari::Map{{"cmd", "show"}, {"extra", odd}});
           }()
        << true << false << kAppPath;

    // Unknown, empty or malformed requests.
    QTest::newRow("Show") << kBundlePath << commandRequest("Show") << false << true << QString();
    QTest::newRow("unknown command") << kBundlePath << commandRequest("hide") << false << true << QString();
    QTest::newRow("empty command") << kBundlePath << commandRequest("") << false << true << QString();
    // A valid command under the wrong key is the same as no command.
    QTest::newRow("no cmd") << kBundlePath << requestWith(safari::Map{{"command", "show"}}) << false << true
                            << QString();
    // Values under "cmd" are not converted: a number or a one-element list is treated like an
    // unknown command.
    QTest::newRow("number under cmd") << kBundlePath << requestWith(safari::Map{{"cmd", 1}}) << false << true
                                      << QString();
    QTest::newRow("list under cmd") << kBundlePath << requestWith(safari::Map{{"cmd", safari::List{"show"}}})
                                    << false << true << QString();
    QTest::newRow("no items") << kBundlePath << safari::ExtensionRequest{kMessageKey, {}} << false << true
                              << QString();
    {
        // The valid command moves to the second place. Only the first item is looked at, so the
        // request is refused rather than searched for a usable item.
        safari::ExtensionRequest request = commandRequest("show");
        request.inputItems.insert(request.inputItems.begin(), safari::InputItem{false, std::nullopt});
        QTest::newRow("first item not an extension item") << kBundlePath << request << false << true << QString();
    }
    {
        // The message is complete and valid; only the flag is off, which shows that the flag is
        // checked and not just the presence of userInfo.
        safari::ExtensionRequest request = commandRequest("show");
        request.inputItems.front().isExtensionItem = false;
        QTest::newRow("userInfo on an item that is no extension item")
            << kBundlePath << request << false << true << QString();
    }
    QTest::newRow("no userInfo") << kBundlePath
                                 << safari::ExtensionRequest{kMessageKey, {safari::InputItem{true, std::nullopt}}}
                                 << false << true << QString();
    // The literal key "message" differs from the request's messageKey, so the command inside it is
    // not found.
    QTest::newRow("message under another key")
        << kBundlePath
        << safari::ExtensionRequest{kMessageKey, {extensionItem(safari::Map{{"message", safari::Map{{"cmd", "show"}}}})}}
        << false << true << QString();
    QTest::newRow("message is a string") << kBundlePath << requestWith("show") << false << true << QString();
    QTest::newRow("message is a list") << kBundlePath << requestWith(safari::List{safari::Map{{"cmd", "show"}}})
                                       << false << true << QString();
    {
        // The mark makes the whole message unusable, even though "cmd" is a string key with a
        // known command.
        safari::Map message{{"cmd", "show"}};
        message.markNonStringKey();
        QTest::newRow("message map with a non-string key")
            << kBundlePath << requestWith(message) << false << true << QString();
    }

    // The extension is not inside an application: "ok" false without an error text.
    QTest::newRow("build folder") << QStringLiteral("/work/build/safari-extension/Tovaro_Extension.appex")
                                  << commandRequest("launch") << false << false << QString();
    // The .app ending is compared with case, so .APP is not taken for an application.
    QTest::newRow("Tovaro.APP") << QStringLiteral("/Applications/Tovaro.APP/Contents/PlugIns/Tovaro_Extension.appex")
                                << commandRequest("show") << false << false << QString();
    // The whole extension has to match: ".apps" begins with ".app" but is a different one.
    QTest::newRow("app as a longer extension")
        << QStringLiteral("/Applications/Tovaro.apps/Contents/PlugIns/Tovaro_Extension.appex")
        << commandRequest("show") << false << false << QString();
    // There are fewer components than the three to be dropped, so no application path can come
    // out.
    QTest::newRow("two components") << QStringLiteral("/PlugIns/Tovaro_Extension.appex") << commandRequest("show")
                                    << false << false << QString();
    // Dropping all three components leaves just "/", which has no .app ending and must not reach
    // the opener.
    QTest::newRow("three components, root remains")
        << QStringLiteral("/Contents/PlugIns/Tovaro_Extension.appex") << commandRequest("show") << false << false
        << QString();
    QTest::newRow("empty bundle path") << QString() << commandRequest("show") << false << false << QString();
}

void TestHandlerCore::handleRequest()
{
    QFETCH(QString, bundlePath);
    QFETCH(safari::ExtensionRequest, request);
    QFETCH(bool, ok);
    QFETCH(bool, unknownCommand);
    QFETCH(QString, opened);

    // The opener and the lines are shared with the handler, so the test can inspect both after the
    // call.
    auto opener = std::make_shared<RecordingOpener>();
    auto lines = std::make_shared<LogLines>();
    const safari::SafariHandlerCore core(bundlePath.toStdString(), opener,
                                         std::make_shared<RecordingLog>(lines));

    const safari::Map reply = core.handleRequest(request);

    // The maps are compared whole, so a reply with a surplus key fails too. For "hide" the
    // expected map is "ok" false plus "error"; for the build folder it is "ok" false alone.
    safari::Map expected{{"ok", ok}};
    if (unknownCommand)
        expected.set("error", "unknown command");
    QVERIFY(reply == expected);
    // Comparing lists fixes the number of opens as well as the path: none for a refused request,
    // exactly one for an accepted one.
    QCOMPARE(opener->paths, opened.isEmpty() ? QStringList() : QStringList{opened});
    // A successful open reports nothing.
    for (const safari::OpenCompletion &completion : opener->completions)
        completion(std::nullopt);
    QCOMPARE(lines->lines, QStringList());
}

void TestHandlerCore::openFailsAfterHandlerIsGone_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("logged");

    // The curly quotes and apostrophe are outside ASCII, so the row also shows that the text
    // survives the way through std::string as UTF-8.
    const QString description = QStringLiteral("The application “Tovaro” can’t be opened.");
    QTest::newRow("open fails") << true << description
                                << QStringList{QStringLiteral("TVQ Safari extension: could not open the app: ")
                                               + description};
    QTest::newRow("open succeeds") << false << QString() << QStringList();
}

void TestHandlerCore::openFailsAfterHandlerIsGone()
{
    QFETCH(bool, fails);
    QFETCH(QString, description);
    QFETCH(QStringList, logged);

    auto opener = std::make_shared<RecordingOpener>();
    auto lines = std::make_shared<LogLines>();
    // Watches the log without owning it, so the test can tell when the last owner lets go.
    std::weak_ptr<safari::HandlerLog> weakLog;
    {
        // The block ends the lives of the test's own log pointer and of the handler together.
        // Holding either one longer would make the check of weakLog after it prove nothing.
        auto log = std::make_shared<RecordingLog>(lines);
        weakLog = log;
        auto core = std::make_unique<safari::SafariHandlerCore>(kBundlePath.toStdString(), opener, log);
        // The reply says "ok" true while the open is still pending, so a later failure can only be
        // reported through the log.
        QVERIFY(core->handleRequest(commandRequest("show")) == (safari::Map{{"ok", true}}));
    }
    // The handler and every other owner of the log are gone; the pending open keeps the log.
    QCOMPARE(opener->completions.size(), std::size_t(1));
    QVERIFY(!weakLog.expired());

    // An empty optional means success, the same convention as in handleRequest(); the failing row
    // passes a text.
    std::optional<std::string> error;
    if (fails)
        error = description.toStdString();
    // The completion is moved out and the opener's slot set to null, so the thread holds the one
    // copy. A copy left in the opener would keep the log alive and fail the last check.
    std::thread system([completion = std::exchange(opener->completions.front(), nullptr), error] {
        completion(error);
    });
    // Joining first makes the unlocked read of the lines sound, and by then the thread has
    // destroyed its completion, and with it the hold on the log.
    system.join();

    QCOMPARE(lines->lines, logged);
    QVERIFY(weakLog.expired()); // released with the completion
}

QTEST_GUILESS_MAIN(TestHandlerCore)
#include "tst_handlercore.moc"
