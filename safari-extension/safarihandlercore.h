#pragma once
// The Safari extension handler without its system glue. The web extension sends "launch" or
// "show"; the handler asks the system to open the application bundle that contains the
// extension (which also brings a running application forward) and answers whether it asked.
//
// The shell around it (the system's extension entry point) turns the request context into an
// ExtensionRequest, gives the core the extension bundle's path, an opener over the system's
// workspace and a log over the system log, and sends the reply dictionary back as one item.
// The core keeps no state between requests; the system may discard it at any time after a
// request, also while an open is still in flight.

#include "extensionmessage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace safari {

// The extension's bundle identifier (the application asks the browser about this one).
inline constexpr std::string_view kExtensionBundleIdentifier = "com.tovaro.app.SafariExtension";
// The start of the log line written when the system could not open the application.
inline constexpr std::string_view kOpenFailedLogPrefix = "TVQ Safari extension: could not open the app: ";
inline constexpr std::string_view kUnknownCommandError = "unknown command";

// Error-level lines. Implementations must accept calls from any thread.
class HandlerLog
{
public:
    virtual ~HandlerLog() = default;
    virtual void error(const std::string &line) = 0;
};

// Called once when the system has finished an open: with the error's description, or with
// none after a successful open. May run on any thread.
using OpenCompletion = std::function<void(const std::optional<std::string> &errorDescription)>;

// Asks the system to open an application bundle, activating it.
class HostAppOpener
{
public:
    virtual ~HostAppOpener() = default;
    // Returns without waiting for the system; `completion` is called later (from any thread).
    virtual void open(const std::string &appBundlePath, OpenCompletion completion) = 0;
};

// The command of a request: the string under "cmd" of the message dictionary in the first
// input item's userInfo, or the empty text when any step of that is missing or of the wrong
// kind (no items, not an extension item, no userInfo, no message, a message that is not a
// dictionary with string keys, no "cmd", a "cmd" that is not a string).
std::string requestCommand(const ExtensionRequest &request);

// The application bundle that contains the extension bundle at `extensionBundlePath`
// (…/Name.app/Contents/PlugIns/Extension.appex): the path with a trailing "/" ignored and its
// last component removed three times, when that leaves a path whose extension is "app"
// exactly. Empty otherwise (too few components, or the extension not inside an application).
std::optional<std::string> containingAppBundle(std::string_view extensionBundlePath);

class SafariHandlerCore
{
public:
    // `opener` and `log` are shared: an open still in flight keeps the log alive, nothing else.
    SafariHandlerCore(std::string extensionBundlePath, std::shared_ptr<HostAppOpener> opener,
                      std::shared_ptr<HandlerLog> log);

    // The reply dictionary, built before this returns: {"ok": true/false} for "launch" and
    // "show" (exact letter case), {"ok": false, "error": "unknown command"} for anything else.
    Map handleRequest(const ExtensionRequest &request) const;

private:
    // True when the open was handed to the system; its later failure only reaches the log.
    bool openHostApp() const;

    std::string m_extensionBundlePath;
    std::shared_ptr<HostAppOpener> m_opener;
    std::shared_ptr<HandlerLog> m_log;
};

} // namespace safari
