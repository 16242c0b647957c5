// Reads arbitrary bytes as a Chapter 10 recording: the reader must refuse what is not a whole
// recording with a message, never read outside the file, and give only attempts that fit
// their record. The sanitizers watch every read.
#include "ch10/reader.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    std::FILE *stream = fmemopen(copy.data(), copy.size(), "rb");
    if (!stream)
        return 0;
    sksim::ch10::Reader reader;
    std::string error;
    if (reader.open(stream, error)) {
        sksim::tap::Attempt attempt;
        while (reader.next(attempt, error)) {
            if (attempt.wordCount > sksim::tap::kMaxAttemptWords)
                fail("word count outside the record");
            if (attempt.statusIndex != sksim::tap::kNoWord
                && attempt.statusIndex >= attempt.wordCount)
                fail("status word outside the words");
            if (attempt.badWordIndex != sksim::tap::kNoWord
                && attempt.badWordIndex >= attempt.wordCount)
                fail("bad word outside the words");
            if (attempt.endUs < attempt.startUs || attempt.retry > 2)
                fail("attempt ends before it starts or retried too often");
        }
    }
    if (error.empty() && reader.setup().channels < 0)
        fail("negative channel count");
    std::fclose(stream);
    return 0;
}
