// tovaro-safari-driver: runs the Safari extension handler's core on one request, standing in
// for the extension's shell. Not installed.
//
//     tovaro-safari-driver [--open-fails TEXT] < request.json
//
// Standard input holds one JSON document:
//     {"bundlePath": "/Applications/Tovaro.app/Contents/PlugIns/Tovaro_Extension.appex",
//      "items": [{"extensionItem": true, "userInfo": {"message": {"cmd": "show"}}}]}
// Each element of "items" is one input item: a JSON object is an extension item when its
// "extensionItem" is true, and its "userInfo" object (when present) is the item's userInfo;
// the message sits under the key "message". Any other element is an item of another kind.
//
// Standard output gets the reply dictionary as one line of compact JSON. The opener opens
// nothing: it prints "open: " and the application path before the reply, or with
// --open-fails reports TEXT as the system's error from another thread once the reply is out
// and the handler is gone. The log writes its lines to standard error.
//
// Exit status: 0 a reply was printed, 2 bad usage or input.

#include "safarihandlercore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr int kExitUsage = 2;
constexpr const char *kMessageKey = "message";

int usageError(const std::string &message)
{
    std::fprintf(stderr, "tovaro-safari-driver: %s\nusage: tovaro-safari-driver [--open-fails TEXT] < request.json\n",
                 message.c_str());
    return kExitUsage;
}

void printLine(std::FILE *stream, const std::string &line)
{
    // Lines may come from two threads; each is written whole.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

class StderrLog : public safari::HandlerLog
{
public:
    void error(const std::string &line) override { printLine(stderr, line); }
};

// Prints what it would open and reports success at once.
class PrintingOpener : public safari::HostAppOpener
{
public:
    void open(const std::string &appBundlePath, safari::OpenCompletion completion) override
    {
        printLine(stdout, "open: " + appBundlePath);
        completion(std::nullopt);
    }
};

// Keeps the completion for the caller to fail later.
class FailingOpener : public safari::HostAppOpener
{
public:
    void open(const std::string &, safari::OpenCompletion completion) override
    {
        m_completion = std::move(completion);
    }
    safari::OpenCompletion takeCompletion() { return std::exchange(m_completion, nullptr); }

private:
    safari::OpenCompletion m_completion;
};

safari::Value toValue(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return safari::Value(json.toBool());
    case QJsonValue::Double:
        return safari::Value(json.toDouble());
    case QJsonValue::String:
        return safari::Value(json.toString().toStdString());
    case QJsonValue::Array: {
        safari::List list;
        for (const QJsonValue &element : json.toArray())
            list.push_back(toValue(element));
        return safari::Value(std::move(list));
    }
    case QJsonValue::Object: {
        safari::Map map;
        const QJsonObject object = json.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.set(it.key().toStdString(), toValue(it.value()));
        return safari::Value(std::move(map));
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QJsonValue toJson(const safari::Value &value)
{
    if (const bool *b = value.asBool())
        return *b;
    if (const double *n = value.asNumber())
        return *n;
    if (const std::string *s = value.asString())
        return QString::fromStdString(*s);
    if (const safari::List *list = value.asList()) {
        QJsonArray array;
        for (const safari::Value &element : *list)
            array.append(toJson(element));
        return array;
    }
    if (const safari::Map *map = value.asMap()) {
        QJsonObject object;
        for (const safari::MapEntry &entry : map->entries())
            object.insert(QString::fromStdString(entry.key), toJson(entry.value));
        return object;
    }
    return QJsonValue(QJsonValue::Null);
}

safari::InputItem toInputItem(const QJsonValue &json)
{
    safari::InputItem item;
    const QJsonObject object = json.toObject();
    item.isExtensionItem = json.isObject() && object.value(QLatin1String("extensionItem")).toBool();
    const QJsonValue userInfo = object.value(QLatin1String("userInfo"));
    if (item.isExtensionItem && userInfo.isObject())
        item.userInfo = *toValue(userInfo).asMap();
    return item;
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<std::string> openFailure;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--open-fails") == 0 && i + 1 < argc)
            openFailure = argv[++i];
        else
            return usageError(std::string("unexpected argument: ") + argv[i]);
    }

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return usageError("cannot read standard input");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &parseError);
    if (!document.isObject())
        return usageError("standard input is not a JSON object: " + parseError.errorString().toStdString());
    const QJsonObject root = document.object();
    const QJsonValue bundlePath = root.value(QLatin1String("bundlePath"));
    if (!bundlePath.isString())
        return usageError("\"bundlePath\" must be a string");

    safari::ExtensionRequest request;
    request.messageKey = kMessageKey;
    for (const QJsonValue &item : root.value(QLatin1String("items")).toArray())
        request.inputItems.push_back(toInputItem(item));

    auto log = std::make_shared<StderrLog>();
    std::shared_ptr<FailingOpener> failingOpener;
    std::shared_ptr<safari::HostAppOpener> opener;
    if (openFailure)
        opener = failingOpener = std::make_shared<FailingOpener>();
    else
        opener = std::make_shared<PrintingOpener>();

    {
        // As under the system, the handler lives for this one request only.
        const safari::SafariHandlerCore handler(bundlePath.toString().toStdString(), opener, log);
        const safari::Map reply = handler.handleRequest(request);
        const QJsonDocument replyJson(toJson(safari::Value(reply)).toObject());
        printLine(stdout, replyJson.toJson(QJsonDocument::Compact).toStdString());
    }

    if (failingOpener) {
        if (safari::OpenCompletion completion = failingOpener->takeCompletion()) {
            std::thread system([completion = std::move(completion), text = *openFailure] { completion(text); });
            system.join();
        }
    }
    return 0;
}
