/*
 * Keeps a copy of the current input in one global, which beginInput() sets and fail() prints, so a
 * harness calls beginInput() before its first check.
 */
#include "fuzzsupport.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

namespace {

QByteArray g_input;

} // namespace

void beginInput(const uint8_t *data, size_t size)
{
    g_input = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex();
}

void fail(const char *what)
{
    std::fprintf(stderr, "FUZZ FINDING: %s\ninput (%lld bytes, hex): %s\n", what, static_cast<long long>(g_input.size()),
                 hex(g_input).constData());
    std::fflush(stderr);
    std::abort();
}

void quietQtLog()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

QList<qsizetype> chunkSizes(const QByteArray &input)
{
    // FNV-1a of the input seeds a small generator, so a finding repeats with its input.
    quint64 state = 1469598103934665603ULL;
    for (char c : input)
        state = (state ^ quint8(c)) * 1099511628211ULL;
    QList<qsizetype> sizes;
    qsizetype left = input.size();
    while (left > 0) {
        // A xorshift step; it draws the next chunk size from the state alone.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The remainder is 0 to 63, so a size is 1 to 64 and the loop ends. With 5 bytes left and
        // a remainder of 9, the chunk is min(5, 10) = 5.
        const qsizetype size = qMin<qsizetype>(left, qsizetype(state % 64) + 1);
        sizes.append(size);
        left -= size;
    }
    return sizes;
}

} // namespace fuzzsupport
