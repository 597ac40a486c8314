#pragma once
// Shared by the intercept-protocol fuzz harnesses: failing with the input shown in hex (so it
// can become a seed file), a quiet log, and chunk boundaries derived from the input itself.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// Remembers the input being run, for failure reports and crash handlers.
void beginInput(const uint8_t *data, size_t size);
// Prints the message and the current input in hex, then aborts.
[[noreturn]] void fail(const char *what);
// Drops every Qt log line (the trust tests log each refusal).
void quietQtLog();
// Splits `size` bytes into chunks of 1 to 64 bytes, reproducibly from the input's content.
QList<qsizetype> chunkSizes(const QByteArray &input);
// The bytes as lower-case hex.
QByteArray hex(const QByteArray &bytes);

} // namespace fuzzsupport

#define FUZZ_CHECK(condition)                                                                                     \
    do {                                                                                                          \
        if (!(condition))                                                                                         \
            fuzzsupport::fail("check failed: " #condition);                                                     \
    } while (false)
