/*
 * Turns one extension request into a reply: the command is dug out of the first input item, and
 * for "launch" or "show" the application's path is derived from the extension's own bundle path
 * and handed to the opener. The reply does not depend on how the open ends; an error reported
 * through the completion goes only to the log. The handler's members are set at construction and
 * only read afterwards.
 */
#include "safarihandlercore.h"

#include <utility>
#include <vector>

namespace safari {

std::string requestCommand(const ExtensionRequest &request)
{
    if (request.inputItems.empty())
        return {};
    const InputItem &first = request.inputItems.front();
    if (!first.isExtensionItem || !first.userInfo)
        return {};
    const Value *message = first.userInfo->find(request.messageKey);
    const Map *messageMap = message ? message->asMap() : nullptr;
    if (!messageMap || messageMap->hasNonStringKey())
        return {};
    const Value *command = messageMap->find("cmd");
    const std::string *text = command ? command->asString() : nullptr;
    return text ? *text : std::string();
}

std::optional<std::string> containingAppBundle(std::string_view extensionBundlePath)
{
    const bool absolute = !extensionBundlePath.empty() && extensionBundlePath.front() == '/';
    // These views point into the argument; text is copied only when the path is joined again
    // below.
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= extensionBundlePath.size()) {
        std::size_t end = extensionBundlePath.find('/', start);
        if (end == std::string_view::npos)
            end = extensionBundlePath.size();
        // Empty stretches between slashes are dropped, so "/A.app//Contents/PlugIns/E.appex/"
        // yields A.app, Contents, PlugIns and E.appex, and the result is "/A.app".
        if (end > start)
            components.push_back(extensionBundlePath.substr(start, end - start));
        start = end + 1;
    }
    // Extension bundle, PlugIns and Contents go; the application bundle has to remain.
    constexpr std::size_t removed = 3;
    // At least one component must remain: this keeps the subtraction below from wrapping around
    // and back() from being called on an empty vector.
    if (components.size() <= removed)
        return std::nullopt;
    components.resize(components.size() - removed);

    // The extension is what follows the last dot of the last component; a leading dot alone
    // (a hidden name) is no extension.
    const std::string_view last = components.back();
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || last.substr(dot + 1) != "app")
        return std::nullopt;

    std::string path = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            path += '/';
        path += components[i];
    }
    return path;
}

SafariHandlerCore::SafariHandlerCore(std::string extensionBundlePath, std::shared_ptr<HostAppOpener> opener,
                                     std::shared_ptr<HandlerLog> log)
    : m_extensionBundlePath(std::move(extensionBundlePath))
    , m_opener(std::move(opener))
    , m_log(std::move(log))
{
}

Map SafariHandlerCore::handleRequest(const ExtensionRequest &request) const
{
    const std::string command = requestCommand(request);
    // The refusal is the default, so a malformed request, whose command comes back empty, gets the
    // same answer as an unknown command.
    Map reply{{"ok", false}, {"error", std::string(kUnknownCommandError)}};
    if (command == "launch" || command == "show")
        reply = Map{{"ok", openHostApp()}};
    return reply;
}

bool SafariHandlerCore::openHostApp() const
{
    const std::optional<std::string> app = containingAppBundle(m_extensionBundlePath);
    if (!app || !m_opener)
        return false;
    // The completion may run after this object is gone: it holds the log and nothing else.
    m_opener->open(*app, [log = m_log](const std::optional<std::string> &errorDescription) {
        // A successful open passes no description and logs nothing; a null log is tolerated.
        if (errorDescription && log)
            log->error(std::string(kOpenFailedLogPrefix) + *errorDescription);
    });
    return true;
}

} // namespace safari
