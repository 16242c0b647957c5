// SPDX-License-Identifier: Apache-2.0
// Reads arbitrary bytes as a Chapter 10 recording: the reader must refuse what is not a whole
// recording with a message, never read outside the file, and give only attempts that fit
// their record. The sanitizers watch every read.
#include "layout.h"
#include "reader.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Puts right the header checksum of each packet the lengths lead to, so that mutated headers
// reach the checks behind the checksum.
void repairChecksums(std::vector<uint8_t> &file)
{
    using namespace sksim::ch10;
    size_t offset = 0;
    while (file.size() - offset >= kHeaderBytes && get16(&file[offset]) == kSync) {
        uint8_t *header = &file[offset];
        put16(header + kOffChecksum, headerChecksum(header));
        const uint32_t length = get32(header + kOffPacketLength);
        if (length < kHeaderBytes || length > file.size() - offset)
            return;
        offset += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    // Inputs of even length get right checksums; odd ones are read as they are.
    if (size % 2 == 0)
        repairChecksums(copy);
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
            if (reader.position() > reader.size())
                fail("read past the end of the file");
        }
    }
    if (error.empty() && reader.setup().channels < 0)
        fail("negative channel count");
    std::fclose(stream);
    return 0;
}
