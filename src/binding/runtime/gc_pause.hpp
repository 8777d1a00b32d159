// Pausing the cyclic garbage collector while a large acyclic result is built.
#pragma once

#include <Python.h>

#include "runtime/error.hpp"
#include "runtime/ref.hpp"

namespace kalvorin::py {

// Exporting a large matrix creates hundreds of thousands of lists and
// tuples; each batch of new containers would trigger a collection that walks
// every container alive, so the collector would cost several times the
// export itself. The results hold no reference cycles, so nothing is lost
// by pausing collection while they are built; the collector resumes (if it
// was running) when the pause ends.
class GcPause {
public:
    GcPause() {
#if PY_VERSION_HEX >= 0x030A0000 && !defined(PYPY_VERSION)
        was_enabled_ = PyGC_Disable() == 1;
#else
        gc_ = Ref::steal(PyImport_ImportModule("gc"));
        if (!gc_) {
            PyErr_Clear();
            return;
        }
        Ref enabled = Ref::steal(PyObject_CallMethod(gc_.get(), "isenabled", nullptr));
        was_enabled_ = enabled && PyObject_IsTrue(enabled.get()) == 1;
        if (was_enabled_) Ref::steal(PyObject_CallMethod(gc_.get(), "disable", nullptr));
        PyErr_Clear();
#endif
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;
    ~GcPause() {
        if (!was_enabled_) return;
#if PY_VERSION_HEX >= 0x030A0000 && !defined(PYPY_VERSION)
        PyGC_Enable();
#else
        // Keep an exception that may be on its way out.
        SavedError pending;
        Ref::steal(PyObject_CallMethod(gc_.get(), "enable", nullptr));
        PyErr_Clear();
#endif
    }

private:
    bool was_enabled_ = false;
#if !(PY_VERSION_HEX >= 0x030A0000 && !defined(PYPY_VERSION))
    Ref gc_;
#endif
};

}  // namespace kalvorin::py
