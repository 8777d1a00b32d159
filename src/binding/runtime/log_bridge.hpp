// Bridge from the native logging facade to Python's `logging`.
#pragma once

#include <Python.h>

namespace kalvorin::py {

// Imports `logging` and installs the bridge as the process-wide sink, with
// debug as the most verbose level that leaves native code. Raises the
// internal error "Failed to initialize python logging" when `logging`
// cannot be imported. Runs once per process.
void start_log_bridge();

// `_emit_log_record(level, target, message, *, pending=None)`: sends one
// record through the native logging path, as native code does. Kept off
// the registered names; the test suite drives the bridge with it. With
// `pending` set to an exception instance, that exception is made pending
// before the record is emitted and the call then fails with whatever is
// pending afterwards, which shows that emission keeps it.
PyMethodDef* emit_log_record_def();

}  // namespace kalvorin::py
