// record_ring.h — the bounded records a reference host keeps for tests.
//
// Defines: kRecordRingCapacity and RecordRing, the most recent entries of one record: at most
// its capacity, the oldest dropped first, with the number of entries ever added, so a reader
// that noted total() can later ask for what came after (since()) without the ring growing.
// A long-running host (serve, soak) therefore keeps flat memory whatever it records, and adding
// an entry never copies the ones before it. Not locked: the owner's lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace Tarvik::Host {

// Entries each record of a host keeps by default: more than a test reads back from one run
// (an await spinning on another thread's reply yields thousands of times).
inline constexpr std::size_t kRecordRingCapacity = 65536;
// Entries a long-running host (serve, soak) keeps: its records stay within a few megabytes.
inline constexpr std::size_t kServedRecordCapacity = 1024;
// Every entry: for a test whose record has no bound of its own (an await spinning on another
// thread's reply yields as often as the machine lets it).
inline constexpr std::size_t kUnboundedRecords = static_cast<std::size_t>(-1);

template <class T>
class RecordRing {
public:
    explicit RecordRing(std::size_t capacity = kRecordRingCapacity) : capacity_(capacity) {}

    void push(T entry) {
        if (capacity_ == 0) {
            ++total_;
            return;
        }
        if (entries_.size() == capacity_) {
            entries_.pop_front();
        }
        entries_.push_back(std::move(entry));
        ++total_;
    }
    // Keeps at most capacity entries from now on (the oldest go first).
    void setCapacity(std::size_t capacity) {
        capacity_ = capacity;
        while (entries_.size() > capacity_) {
            entries_.pop_front();
        }
    }
    // Forgets the held entries; total() keeps counting.
    void clear() noexcept { entries_.clear(); }

    std::size_t size() const noexcept { return entries_.size(); }
    std::size_t capacity() const noexcept { return capacity_; }
    // Entries ever added, the dropped and cleared ones included.
    std::size_t total() const noexcept { return total_; }
    std::vector<T> all() const { return {entries_.begin(), entries_.end()}; }
    // The held entries numbered mark and after (numbered from 0 in the order added).
    std::vector<T> since(std::size_t mark) const {
        const std::size_t first = total_ - entries_.size();
        const std::size_t skip = mark > first ? mark - first : 0;
        if (skip >= entries_.size()) {
            return {};
        }
        return {entries_.begin() + static_cast<std::ptrdiff_t>(skip), entries_.end()};
    }
    template <class F>
    void forEach(F&& visit) const {
        for (const T& entry : entries_) {
            visit(entry);
        }
    }

private:
    std::size_t capacity_;
    std::size_t total_ = 0;
    std::deque<T> entries_;
};

}  // namespace Tarvik::Host
