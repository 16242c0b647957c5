/* SPDX-License-Identifier: Apache-2.0 */
// trace.h - the API trace: one text line per call of skarnel.h, newest 4096 kept.
#ifndef SKSIM_TRACE_H
#define SKSIM_TRACE_H

#include "mutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

namespace sksim {

// Builds the text of one call: "name(arg, arg, ...) = result".
class CallText {
public:
    explicit CallText(const char *name);

    CallText &number(long long value);
    CallText &pointer(const void *pointer);   // "out", or "null"
    // The first `count` words as {a, b, ...} when the call took them; "{...}" when it did not,
    // since the caller's array may then be shorter than `count`.
    CallText &words(const uint16_t *words, uint32_t count, bool taken);

    // Completes the text with the result and hands it over.
    std::string result(long long status);
    std::string result(const char *text);  // quoted, or null

private:
    void separate();

    std::string text;
    bool first = true;
};

class Trace {
public:
    static constexpr size_t kCapacity = 4096;

    void start(uint32_t flags);
    void stop();
    bool active() const { return recording.load(std::memory_order_relaxed); }
    bool skipsEmptyReads() const { return skipEmptyReads.load(std::memory_order_relaxed); }
    void add(std::string entry);
    uint32_t count();
    // Runs `use(const std::string &)` on entry `index` (0 = oldest kept) with the trace locked;
    // false past the last entry.
    template <typename Use>
    bool withEntry(uint32_t index, Use use) SKSIM_EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        if (index >= entries.size())
            return false;
        use(entries[index]);
        return true;
    }
    void clear();

    // Held across fork(), so that the child's copy is whole.
    void lockForFork() SKSIM_ACQUIRE(mutex) { mutex.lock(); }
    void unlockAfterFork() SKSIM_RELEASE(mutex) { mutex.unlock(); }

private:
    std::atomic<bool> recording {false};
    std::atomic<bool> skipEmptyReads {false};
    Mutex mutex;
    std::deque<std::string> entries SKSIM_GUARDED_BY(mutex);
};

} // namespace sksim

#endif
