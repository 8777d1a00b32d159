// Cooperative stops of long native work: a per-thread hook that loops
// consult every so many steps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kalvorin {

// Answers whether the work running on this thread must stop. Whoever runs
// the work (the Python binding, a test) implements it; the core never
// learns why (a signal, an exception raised by a log handler, a deadline).
class StopHook {
public:
    virtual ~StopHook() = default;
    // Called on the working thread, every few thousand steps of a loop.
    // Once it has answered true it must keep answering true.
    virtual bool stop_requested() = 0;
};

// The failure text of work that stopped because its hook asked it to. The
// caller that installed the hook knows the real reason and reports that.
inline constexpr const char* stopped_message = "The computation was stopped before it finished.";

// The hook of the calling thread; null when nobody listens.
StopHook* current_stop_hook() noexcept;

// Installs a hook for the calling thread for the lifetime of the scope
// (scopes nest; the previous hook comes back at the end).
class StopHookScope {
public:
    explicit StopHookScope(StopHook* hook) noexcept;
    ~StopHookScope();
    StopHookScope(const StopHookScope&) = delete;
    StopHookScope& operator=(const StopHookScope&) = delete;

private:
    StopHook* previous_;
};

// A countdown over a loop's steps: it asks the thread's hook once per
// `stride` steps, so a loop pays one decrement per step, and nothing more
// when no hook is installed. A step's `cost` scales the countdown for
// loops whose steps differ in size (a step that multiplies a polynomial of
// many terms counts those terms).
class StopCheck {
public:
    static constexpr std::uint32_t default_stride = 2048;

    explicit StopCheck(std::uint32_t stride = default_stride) noexcept
        : hook_(current_stop_hook()), stride_(stride), left_(stride) {}

    // True when the work must stop.
    bool operator()(std::uint64_t cost = 1) {
        if (hook_ == nullptr) return false;
        if (left_ > cost) {
            left_ -= static_cast<std::uint32_t>(cost);
            return stopped_;
        }
        left_ = stride_;
        if (!stopped_) stopped_ = hook_->stop_requested();
        return stopped_;
    }
    // Whether an earlier consultation answered stop.
    bool stopped() const { return stopped_; }
    // Asks the hook now, whatever the countdown says.
    bool now() {
        left_ = 0;
        return (*this)(1);
    }

private:
    StopHook* hook_;
    std::uint32_t stride_;
    std::uint32_t left_;
    bool stopped_ = false;
};

// std::sort in pieces that a stop request can end between: each range is
// split at its median (nth_element, linear) and the halves sorted in turn,
// so no single uninterruptible step handles more than one pass over the
// range. Returns false when stopped (the range then is in some order).
template <class It, class Compare>
bool sort_with_stops(It first, It last, Compare comp, StopCheck& stop) {
    const auto n = static_cast<std::size_t>(last - first);
    if (stop(n)) return false;
    if (n <= (std::size_t{1} << 15)) {
        std::sort(first, last, comp);
        return true;
    }
    const It middle = first + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(first, middle, last, comp);
    return sort_with_stops(first, middle, comp, stop) && sort_with_stops(middle, last, comp, stop);
}

}  // namespace kalvorin
