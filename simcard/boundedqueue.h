/* SPDX-License-Identifier: Apache-2.0 */
// boundedqueue.h - a first-in first-out queue of a fixed depth that never allocates: the
// channel's queues of asynchronous messages and host events.
#ifndef SKSIM_BOUNDEDQUEUE_H
#define SKSIM_BOUNDEDQUEUE_H

#include <array>
#include <cstddef>

namespace sksim {

template <typename T, size_t Depth>
class BoundedQueue {
public:
    bool empty() const { return count == 0; }
    bool full() const { return count == Depth; }
    size_t size() const { return count; }
    const T &front() const { return items[head]; }

    // False, changing nothing, when full.
    bool push(const T &item)
    {
        if (full())
            return false;
        items[(head + count++) % Depth] = item;
        return true;
    }
    // False when empty.
    bool pop(T &item)
    {
        if (empty())
            return false;
        item = items[head];
        head = (head + 1) % Depth;
        --count;
        return true;
    }
    void clear() { head = count = 0; }

private:
    std::array<T, Depth> items {};
    size_t head = 0;
    size_t count = 0;
};

} // namespace sksim

#endif
