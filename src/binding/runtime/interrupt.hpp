// Stopping long native work from Python: pending signals (Ctrl-C) and
// exceptions that must not be swallowed (a KeyboardInterrupt or SystemExit
// raised by a log handler), and running that work without the interpreter
// lock.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>

#include "runtime/ref.hpp"
#include "support/stop.hpp"

namespace kalvorin::py {

// The stop hook of one native call, installed for the calling thread while
// it lives. Made and destroyed with the interpreter lock held.
//
// With the lock held during the work, each consultation runs the signal
// handlers (PyErr_CheckSignals; it does nothing off the main thread). With
// the lock released, the main thread takes the lock back for that check at
// most every few milliseconds, less often when taking it had to wait for
// another thread; other threads never take it for signals (the
// interpreter runs handlers on the main thread only). Either way an
// exception raised by a handler is kept and the work is asked to stop.
class InterruptWatch final : public StopHook {
public:
    enum class Lock { held, released };

    explicit InterruptWatch(Lock lock);
    ~InterruptWatch() override;
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool stop_requested() override;

    // With the lock held, on the working thread: takes the pending Python
    // exception over and asks the work to stop. The log bridge uses it for
    // exceptions that do not derive from Exception.
    void keep_pending();

    // With the lock held, after the work: when a stop was asked for, puts
    // the kept exception back and throws PendingPyError.
    void raise_if_stopped();

    // The watch of the calling thread, or null.
    static InterruptWatch* current() noexcept;

private:
    void check_signals();

    Lock lock_;
    bool handles_signals_;
    bool stopped_ = false;
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
    std::chrono::steady_clock::time_point next_check_;
    std::chrono::steady_clock::duration interval_;
    InterruptWatch* previous_;
    StopHookScope scope_;
};

// Releases the interpreter lock for its lifetime (constructed with the lock
// held; takes it back before it is destroyed, also when unwinding).
class LockRelease {
public:
    LockRelease() : state_(PyEval_SaveThread()) {}
    ~LockRelease() { PyEval_RestoreThread(state_); }
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;

private:
    PyThreadState* state_;
};

// Runs the pending signal handlers (lock held): -1 with their exception set
// when one raised, else 0. PyErr_CheckSignals, except on PyPy, whose C-API
// function of that name runs no handler: there the handlers run between
// bytecodes, so a call of a one-line Python function lets them run.
int check_signals();

// For loops of the binding that run with the lock held and build Python
// objects (exports): runs the signal handlers every `stride` steps and
// unwinds with what they raised.
class SignalCheck {
public:
    explicit SignalCheck(std::uint32_t stride = 4096) : stride_(stride), left_(stride) {}
    void operator()(std::uint64_t cost = 1) {
        if (left_ > cost) {
            left_ -= static_cast<std::uint32_t>(cost);
            return;
        }
        left_ = stride_;
        if (kalvorin::py::check_signals() < 0) throw PendingPyError();
    }

private:
    std::uint32_t stride_;
    std::uint32_t left_;
};

}  // namespace kalvorin::py
