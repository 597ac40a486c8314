// Serves one generated file from the in-tree test server on 127.0.0.1 until it is ended, for
// the end-to-end scripts. Prints two lines: the file's URL and its sha256 (hex).
//
//   tovaro-serve-generated [SIZE_BYTES [BYTES_PER_SECOND_PER_CONNECTION [NAME]]]

#include "testhttpserver.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = true;
    const qint64 size = args.size() > 1 ? args.at(1).toLongLong(&ok) : 64LL * 1024 * 1024;
    const qint64 rate = ok && args.size() > 2 ? args.at(2).toLongLong(&ok) : 1024LL * 1024;
    const QByteArray name = args.size() > 3 ? args.at(3).toUtf8() : QByteArray("e2e-file.bin");
    if (!ok || size < 0 || rate < 0 || name.contains('/')) {
        std::fprintf(stderr, "usage: tovaro-serve-generated [SIZE [RATE [NAME]]]\n");
        return 2;
    }

    TestHttpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "could not listen on 127.0.0.1\n");
        return 1;
    }
    TestHttpServer::Resource resource;
    resource.generatedSize = size;
    resource.seed = 1;
    resource.rateLimit = rate;
    resource.etag = "\"e2e-1\"";
    const QByteArray path = "/" + name;
    server.setResource(path, resource);

    QTextStream out(stdout);
    out << server.url(path).toString() << '\n' << testutil::generatedSha256(size, 1) << '\n';
    out.flush();

    // SIGTERM and SIGINT end the event loop, so the server stops cleanly.
    if (::pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    return app.exec();
}
