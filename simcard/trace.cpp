// SPDX-License-Identifier: Apache-2.0
// trace.cpp - API trace.
#include "trace.h"

#include "skarnel_sim.h"

namespace sksim {

// Builds one text line per API call and keeps the newest lines in a bounded list. A CallText opens
// with the name and a bracket, takes the arguments in call order and gives its text away in
// result(), which therefore comes last and once. Trace guards its list with a mutex, while the
// recording flag can be read without it. stop() leaves the lines readable; start() and clear()
// empty the list.
CallText::CallText(const char *name) : text(name)
{
    text += '(';
}

void CallText::separate()
{
    if (!first)
        text += ", ";
    first = false;
}

CallText &CallText::number(long long value)
{
    separate();
    text += std::to_string(value);
    return *this;
}

CallText &CallText::pointer(const void *pointer)
{
    separate();
    text += pointer ? "out" : "null";
    return *this;
}

CallText &CallText::words(const uint16_t *words, uint32_t count, bool taken)
{
    separate();
    if (!words) {
        text += "null";
        return *this;
    }
    // The words are not read at all in this case, because the array may be shorter than count.
    if (!taken) {
        text += "{...}";
        return *this;
    }
    text += '{';
    for (uint32_t i = 0; i < count; ++i) {
        if (i)
            text += ", ";
        text += std::to_string(words[i]);
    }
    text += '}';
    return *this;
}

std::string CallText::result(long long status)
{
    text += ") = ";
    text += std::to_string(status);
    // Moves the member out instead of copying it, which leaves this object without its text.
    return std::move(text);
}

std::string CallText::result(const char *result)
{
    text += ") = ";
    if (result) {
        text += '"';
        text += result;
        text += '"';
    } else {
        text += "null";
    }
    return std::move(text);
}

void Trace::start(uint32_t flags)
{
    MutexLock lock(mutex);
    entries.clear();
    skipEmptyReads.store((flags & SKSIM_TRACE_SKIP_EMPTY_READS) != 0, std::memory_order_relaxed);
    recording.store(true, std::memory_order_relaxed);
}

void Trace::stop()
{
    recording.store(false, std::memory_order_relaxed);
}

void Trace::add(std::string entry)
{
    MutexLock lock(mutex);
    // Checked again under the lock: a caller that saw active() before a clear() would otherwise
    // add a line to the emptied list.
    if (!recording.load(std::memory_order_relaxed))
        return;
    // The new entry first: when memory runs out, the trace keeps what it had.
    entries.push_back(std::move(entry));
    if (entries.size() > kCapacity)
        entries.pop_front();
}

uint32_t Trace::count()
{
    MutexLock lock(mutex);
    return uint32_t(entries.size());
}

void Trace::clear()
{
    MutexLock lock(mutex);
    recording.store(false, std::memory_order_relaxed);
    entries.clear();
}

} // namespace sksim
