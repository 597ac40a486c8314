// Fuzz harness of the line form: the lines a connection yields do not depend on how its bytes
// are split, unless a split makes a batch break a rule; every batch stays within its bounds;
// its acknowledgement is one JSON line; every intercept emitted is an accepted link.

#include "fuzzsupport.h"
#include "interceptprotocol.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

using namespace intercept;
using Result = ConnectionReader::Result;

namespace {

// What one way of splitting yields; lines taken before an abort are kept.
struct Lines
{
    bool aborted = false;
    QList<QByteArray> lines;
};

// Collects the lines of every batch in order, using one reader for all chunks, and checks each
// batch as it is taken. Bytes after the last complete batch do not show up in the result.
Lines feedInChunks(const QByteArray &input, const QList<qsizetype> &sizes)
{
    Lines out;
    ConnectionReader reader;
    qsizetype at = 0;
    for (qsizetype size : sizes) {
        const Result r = reader.feed(QByteArrayView(input).sliced(at, size));
        at += size;
        if (r == Result::Abort) {
            out.aborted = true;
            return out;
        }
        if (r == Result::LineBatch) {
            const QList<QByteArray> batch = reader.takeLines();
            FUZZ_CHECK(batch.size() <= kMaxLinesPerBatch);
            for (const QByteArray &line : batch) {
                FUZZ_CHECK(!line.isEmpty() && line.size() <= kMaxLineBytes);
                FUZZ_CHECK(!line.contains('\n') && line.trimmed() == line);
            }
            out.lines += batch;
        }
    }
    return out;
}

bool isPrefix(const QList<QByteArray> &prefix, const QList<QByteArray> &of)
{
    // The size test must come first: std::equal with three iterators reads as many elements from
    // the second list as the first one has.
    return prefix.size() <= of.size() && std::equal(prefix.cbegin(), prefix.cend(), of.cbegin());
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

    // This reader only tells which form the input has; the line comparison starts again with fresh
    // readers.
    ConnectionReader probe;
    probe.feed(input);
    if (probe.form() != ConnectionReader::Form::Line)
        return 0;

    const Lines whole = feedInChunks(input, {input.size()});
    const Lines chunked = feedInChunks(input, fuzzsupport::chunkSizes(input));
    // If neither run aborted, the lists must match. If just the chunked run aborted, what it had
    // so far must be the start of the whole run's list: {A} fits {A, B, C}, {B} does not. If the
    // whole run aborted, nothing is compared.
    if (!whole.aborted && !chunked.aborted)
        FUZZ_CHECK(whole.lines == chunked.lines);
    else if (!whole.aborted)
        FUZZ_CHECK(isPrefix(chunked.lines, whole.lines));

    const LineBatchResult batch = processLineBatch(chunked.aborted ? whole.lines : chunked.lines);
    FUZZ_CHECK(batch.ack == lineAckOk() || batch.ack == lineAckRefused());
    // One line feed, and at the end, makes the acknowledgement exactly one line.
    FUZZ_CHECK(batch.ack.count('\n') == 1 && batch.ack.endsWith('\n'));
    FUZZ_CHECK(QJsonDocument::fromJson(batch.ack).isObject());
    bool anyIntercept = false;
    for (const LineAction &action : batch.actions) {
        if (action.kind == LineAction::Kind::Intercept) {
            anyIntercept = true;
            FUZZ_CHECK(!action.values.url.isEmpty());
            FUZZ_CHECK(isHttpUrl(action.values.url) || action.values.url.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive));
        }
        if (action.kind == LineAction::Kind::ExtensionDetected)
            FUZZ_CHECK(!action.extensionId.contains(QLatin1Char('/')));
    }
    // Once any link of the batch is taken, the sender must not be told that the batch was refused.
    if (anyIntercept)
        FUZZ_CHECK(batch.ack == lineAckOk());
    return 0;
}
