// Fuzz harness of the HTTP form: the reader frames the input the same whether it arrives
// whole, in chunks or byte by byte; a complete request's body is exactly its content length;
// the route's answer re-parses as one HTTP answer with clean header lines and the right
// Content-Length.

#include "fuzzsupport.h"
#include "interceptprotocol.h"

#include <QByteArray>
#include <QList>

using namespace intercept;
using Result = ConnectionReader::Result;

namespace {

struct Outcome
{
    Result result = Result::NeedMore;
    HttpRequest request;
};

// Feeds the input through a fresh reader in pieces of the given sizes and stops at the first
// result other than NeedMore, leaving later pieces unfed. The sizes must add up to no more than
// the input, because sliced() does not accept a range past the end.
Outcome feedInChunks(const QByteArray &input, const QList<qsizetype> &sizes)
{
    ConnectionReader reader;
    qsizetype at = 0;
    for (qsizetype size : sizes) {
        const Result r = reader.feed(QByteArrayView(input).sliced(at, size));
        at += size;
        if (r != Result::NeedMore)
            return {r, reader.request()};
        if (reader.form() == ConnectionReader::Form::Line)
            return {Result::LineBatch, {}}; // not this harness's form
    }
    return {Result::NeedMore, reader.request()};
}

bool sameRequest(const HttpRequest &a, const HttpRequest &b)
{
    return a.method == b.method && a.path == b.path && a.host == b.host && a.origin == b.origin
        && a.contentLength == b.contentLength && a.body == b.body;
}

void checkAnswer(const QByteArray &answer, const QByteArray &body)
{
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    // Fails on -1 (no blank line) and on 0 (nothing before it), so the offsets below start from a
    // real head.
    FUZZ_CHECK(headEnd > 0);
    const QByteArray head = answer.left(headEnd);
    FUZZ_CHECK(head.startsWith("HTTP/1.1 "));
    // Stays at -1 when no such header line is found, which cannot equal the body size below.
    qint64 contentLength = -1;
    for (const QByteArray &line : head.split('\n')) {
        // Splitting at the line feed leaves a carriage return on each line but the last. One is
        // taken off; a second one would fail the control-character check, being 0x0d.
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        for (char c : text)
            FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
        if (text.startsWith("Content-Length: "))
            contentLength = text.mid(16).toLongLong();
    }
    FUZZ_CHECK(head.count("\r\n") == head.count('\n'));
    // The 4 is the blank-line separator: in an answer of 120 bytes with headEnd at 98, the header
    // must say 120 - 98 - 4 = 18.
    FUZZ_CHECK(contentLength == answer.size() - headEnd - 4);
    FUZZ_CHECK(answer.mid(headEnd + 4) == body);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::beginInput(data, size);
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));

    ConnectionReader whole;
    const Result result = whole.feed(input);
    if (whole.form() != ConnectionReader::Form::Http)
        return 0;

    const Outcome chunked = feedInChunks(input, fuzzsupport::chunkSizes(input));
    FUZZ_CHECK(chunked.result == result);
    // Costs one feed() call per byte, hence the bound on the input size.
    if (input.size() <= 512) {
        const Outcome bytewise = feedInChunks(input, QList<qsizetype>(input.size(), 1));
        FUZZ_CHECK(bytewise.result == result);
        if (result == Result::HttpRequest)
            FUZZ_CHECK(sameRequest(bytewise.request, whole.request()));
    }
    if (result != Result::HttpRequest)
        return 0;
    const HttpRequest &request = whole.request();
    FUZZ_CHECK(sameRequest(chunked.request, request));
    FUZZ_CHECK(request.contentLength >= 0 && request.contentLength <= kMaxBufferedBytes);
    FUZZ_CHECK(request.body.size() == request.contentLength);
    FUZZ_CHECK(!whole.isReading());

    for (bool playlistOpen : {false, true}) {
        RouteContext context;
        context.playlistWizardOpen = playlistOpen;
        context.pingBody = pingBody(QStringLiteral("1.3.4"), QStringLiteral("2026103101"));
        const HttpDecision d = routeHttpRequest(request, context);
        if (d.intercept)
            FUZZ_CHECK(d.trusted && !d.intercept->url.isEmpty());
        if (d.clipUrl)
            FUZZ_CHECK(d.trusted && d.show && isUsableHttpLink(*d.clipUrl));
        // A request that is not trusted may still get a status and a body, but must not cause an
        // action or name an extension.
        if (!d.trusted)
            FUZZ_CHECK(!d.intercept && !d.show && !d.clipUrl && !d.extract && d.extensionId.isEmpty());
        // An extract decision is answered later with its own result, so a 200 with an empty JSON
        // object takes its place here.
        const int status = d.extract ? 200 : d.status;
        const QByteArray body = d.extract ? QByteArray("{}") : d.body;
        checkAnswer(buildHttpResponse(status, body, "application/json", d.allowOrigin), body);
    }
    return 0;
}
