// Stopping long native work from Python.
#include "runtime/interrupt.hpp"

#include <algorithm>

#include "runtime/convert.hpp"

namespace kalvorin::py {

namespace {

thread_local InterruptWatch* current_watch = nullptr;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Signal handlers run on the main thread only; elsewhere a check would take
// the lock for nothing.
bool on_main_thread() {
    Ref threading = Ref::steal(PyImport_ImportModule("threading"));
    Ref main = threading ? Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : Ref();
    Ref ident = main ? Ref::steal(PyObject_GetAttrString(main.get(), "ident")) : Ref();
    if (!ident) {
        discard_ordinary_error();
        return true;
    }
    const unsigned long value = PyLong_AsUnsignedLong(ident.get());
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        discard_ordinary_error();
        return true;
    }
    return value == PyThread_get_thread_ident();
}

// The shortest and longest pause between two checks of a build that runs
// without the lock: short enough that Ctrl-C answers at once, long enough
// that taking the lock costs nothing measurable.
constexpr Clock::duration shortest_interval = 10ms;
constexpr Clock::duration longest_interval = 50ms;

#ifdef PYPY_VERSION
// A Python function whose call executes one bytecode; created once, kept
// for the process.
PyObject* make_poll_function() {
    Ref globals = Ref::checked(PyDict_New());
    check(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
    Ref defined = Ref::checked(PyRun_String("def poll():\n    return None\n", Py_file_input, globals.get(), globals.get()));
    Ref poll = Ref::checked(PyMapping_GetItemString(globals.get(), "poll"));
    return poll.release();
}
#endif

}  // namespace

int check_signals() {
#ifdef PYPY_VERSION
    static PyObject* poll = nullptr;
    if (poll == nullptr) {
        try {
            poll = make_poll_function();
        } catch (const PendingPyError&) {
            return -1;
        }
    }
    Ref done = Ref::steal(PyObject_CallObject(poll, nullptr));
    return done ? 0 : -1;
#else
    return PyErr_CheckSignals();
#endif
}

InterruptWatch::InterruptWatch(Lock lock)
    : lock_(lock),
      handles_signals_(lock == Lock::held || on_main_thread()),
      next_check_(Clock::now() + shortest_interval),
      interval_(shortest_interval),
      previous_(current_watch),
      scope_(this) {
    current_watch = this;
}

InterruptWatch::~InterruptWatch() {
    current_watch = previous_;
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

InterruptWatch* InterruptWatch::current() noexcept { return current_watch; }

void InterruptWatch::keep_pending() {
    if (!PyErr_Occurred()) return;
    if (type_ == nullptr) {
        PyErr_Fetch(&type_, &value_, &traceback_);
    } else {
        // The first reason to stop is the one reported.
        PyErr_Clear();
    }
    stopped_ = true;
}

void InterruptWatch::check_signals() {
    if (kalvorin::py::check_signals() < 0) keep_pending();
}

bool InterruptWatch::stop_requested() {
    if (stopped_ || !handles_signals_) return stopped_;
    if (lock_ == Lock::held) {
        check_signals();
        return stopped_;
    }
    const Clock::time_point asked = Clock::now();
    if (asked < next_check_) return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    const Clock::duration waited = Clock::now() - asked;
    check_signals();
    PyGILState_Release(state);
    // Waiting for the lock means another thread runs Python code: check
    // less often, so that the build does not spend its time queuing.
    interval_ = std::clamp<Clock::duration>(10 * waited, shortest_interval, longest_interval);
    next_check_ = Clock::now() + interval_;
    return stopped_;
}

void InterruptWatch::raise_if_stopped() {
    if (!stopped_) return;
    if (type_ == nullptr) {
        // Asked to stop without an exception: cannot happen, but the work's
        // result is incomplete and must not be used.
        raise_internal_error("The computation was stopped without a reason.");
    }
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw PendingPyError();
}

}  // namespace kalvorin::py
