// The fuzz harnesses without libFuzzer, for CI: every seed file, then a fixed number of
// mutations drawn from a fixed seed, so a run repeats exactly. A finding aborts and prints the
// input in hex; add it to the seed corpus once fixed.
//
//   fuzz-smoke CORPUS_DIR... [--runs N] [--seed S] [--max-len L]

#include "fuzzsupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// Defined by the harness this driver is linked with; the driver calls them in the order libFuzzer
// would.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Fragments of both forms, spliced in by the mutator.
const char *const kTokens[] = {
    "\r\n",        "\r\n\r\n",           "\n",           "GET ",          "POST ",        "OPTIONS ",
    " HTTP/1.1",   "/ping",              "/intercept",   "/clip",         "/extract",     "/show",
    "/playlist_state", "Host: ",         "localhost:17832", "[::1]",      "Origin: ",     "Content-Length: ",
    "-1",          "4194305",            "0",            "chrome-extension://gebjhfcloiakmpndgebjhfcloiakmpnd",
    "moz-extension://", "safari-web-extension://", "null", "{",          "}",            "\"url\":",
    "\"https://h/f.zip\"", "\"magnet:?xt=1\"", "\"cmd\":\"args\"", "\"cmd\":\"show\"", "\"args\":[",
    "\"origin\":\"chrome-extension://x/\"", "\"size\":1e400", "\"filename\":\".mp4\"", "\"title\":\"a/b\"",
    "\"headers\":{", "\"pageUrl\":\"\"", "\x7f", "\0", "\r",
};

// Applies one to four random changes in a row to its own copy of the input, each working on the
// result of the one before. All choices come from the passed generator, so adding or reordering a
// draw changes every later mutation of a run.
QByteArray mutate(QByteArray input, std::mt19937_64 &random, const QList<QByteArray> &pool, qsizetype maxLength)
{
    // Gives 0 to bound - 1, and 0 for an empty range, which avoids a division by zero.
    auto pick = [&random](qsizetype bound) { return bound <= 0 ? 0 : qsizetype(random() % quint64(bound)); };
    const int steps = 1 + int(random() % 4);
    for (int step = 0; step < steps; ++step) {
        switch (random() % 7) {
        case 0: // flip a bit
            if (!input.isEmpty())
                input[pick(input.size())] ^= char(1u << (random() % 8));
            break;
        case 1: // set a byte
            if (!input.isEmpty())
                input[pick(input.size())] = char(random() % 256);
            break;
        case 2: { // insert a token
            const char *token = kTokens[random() % (sizeof kTokens / sizeof kTokens[0])];
            // The token that is a single zero byte has a strlen() of 0, so its length is set to 1;
            // otherwise nothing would be inserted for it.
            input.insert(pick(input.size() + 1), QByteArray(token, qsizetype(std::strlen(token) ? std::strlen(token) : 1)));
            break;
        }
        case 3: // erase a range
            if (!input.isEmpty()) {
                const qsizetype at = pick(input.size());
                // Erases 1 to 16 bytes without passing the end: with 20 bytes and at = 17, the
                // bound is min(16, 3) = 3, so 1 to 3 bytes go.
                input.remove(at, 1 + pick(qMin<qsizetype>(16, input.size() - at)));
            }
            break;
        case 4: // repeat a range
            if (!input.isEmpty()) {
                const qsizetype at = pick(input.size());
                // Takes up to 32 bytes, fewer near the end because mid() clips. Repeated up to
                // four times, one step adds at most 128 bytes.
                const QByteArray part = input.mid(at, 1 + pick(32));
                input.insert(pick(input.size() + 1), part.repeated(1 + int(random() % 4)));
            }
            break;
        case 5: // splice with another input
            if (!pool.isEmpty()) {
                const QByteArray &other = pool.at(pick(pool.size()));
                // Joins the start of this input to the tail of a seed. The + 1 lets either part be
                // empty or complete.
                input = input.left(pick(input.size() + 1)) + other.mid(pick(other.size() + 1));
            }
            break;
        default: // digits where digits were
            for (qsizetype i = 0; i < input.size(); ++i) {
                if (input[i] >= '0' && input[i] <= '9' && random() % 3 == 0)
                    input[i] = char('0' + random() % 10);
            }
            break;
        }
    }
    // Cut once after all steps, so an input may grow past the limit in between.
    if (input.size() > maxLength)
        input.truncate(maxLength);
    return input;
}

void run(const QByteArray &input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(input.constData()), size_t(input.size()));
}

// Prints the input that was running. fail() aborts, so the handler does not return to the faulting
// instruction.
void onCrash(int signal)
{
    fuzzsupport::fail(signal == SIGSEGV ? "crash (SIGSEGV)" : "crash (signal)");
}

} // namespace

int main(int argc, char **argv)
{
    QStringList corpusDirs;
    long long runs = 20000;
    quint64 seed = 1;
    qsizetype maxLength = 4096;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--runs" && i + 1 < argc)
            runs = std::atoll(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--max-len" && i + 1 < argc)
            maxLength = std::atoll(argv[++i]);
        else
            corpusDirs << QString::fromLocal8Bit(arg);
    }
    std::signal(SIGSEGV, onCrash);
    std::signal(SIGBUS, onCrash);
    std::signal(SIGFPE, onCrash);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback([] { fuzzsupport::fail("sanitizer report above"); });
#endif
    LLVMFuzzerInitialize(&argc, &argv);

    QList<QByteArray> pool;
    for (const QString &dir : corpusDirs) {
        const QDir folder(dir);
        // Sorted by name, so the pool has the same order on each run and the same seed picks the
        // same inputs.
        for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                pool.append(file.readAll());
        }
    }
    // The mutation loop takes a remainder by the number of inputs, so at least one is needed. An
    // exit code of 2 also keeps a wrong folder from passing as a clean run.
    if (pool.isEmpty()) {
        std::fprintf(stderr, "no seed inputs found\n");
        return 2;
    }
    // Seeds run as they are, without the length limit that applies to mutants.
    for (const QByteArray &input : pool)
        run(input);

    std::mt19937_64 random(seed);
    // Starts as the seeds and takes in mutants, while the pool used for splicing keeps the seeds
    // alone.
    QList<QByteArray> recent = pool;
    for (long long i = 0; i < runs; ++i) {
        const QByteArray input = mutate(recent.at(qsizetype(random() % quint64(recent.size()))), random, pool, maxLength);
        run(input);
        // Keep some mutants as starting points, so changes add up over the run.
        if (random() % 8 == 0) {
            // Grows to 256 entries, then overwrites a random one of the first 256, so memory stays
            // bounded however many runs are asked for.
            if (recent.size() < 256)
                recent.append(input);
            else
                recent[qsizetype(random() % 256)] = input;
        }
    }
    std::printf("%lld seeds and %lld mutations: no findings\n", static_cast<long long>(pool.size()), runs);
    return 0;
}
