// Bridge from the native logging facade to Python's `logging`.
//
// Each target keeps a cache entry made when it first logs: its Python
// logger and the most verbose level that logger accepted then. Later records
// more verbose than that are dropped without calling Python, so a logger
// made more verbose after its target's first record stays quiet for that
// target (a deliberate trade: no Python call for filtered records).
#include "runtime/log_bridge.hpp"

#include <Python.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "logging/log.hpp"
#include "runtime/error.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/ref.hpp"
#include "runtime/type_spec.hpp"

namespace kalvorin::py {

namespace {

// Verbosity order used by the cache: 0 = off, then error .. trace.
using Verbosity = unsigned char;
constexpr Verbosity off = 0;

constexpr int python_level(log::Level level) {
    switch (level) {
        case log::Level::error: return 40;
        case log::Level::warn: return 30;
        case log::Level::info: return 20;
        case log::Level::debug: return 10;
        case log::Level::trace: return 5;
    }
    return 0;
}

struct CacheEntry {
    // An owned reference that is never released: the cache lives as long as
    // the process, and entries must be droppable without the interpreter
    // lock when a newer cache replaces an older one.
    PyObject* logger;
    Verbosity most_verbose;
};

using Cache = std::map<std::string, CacheEntry, std::less<>>;

std::string logger_name(std::string_view target) {
    std::string name;
    name.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
            name += '.';
            ++i;
        } else {
            name += target[i];
        }
    }
    return name;
}

class PythonLogBridge final : public log::Sink {
public:
    explicit PythonLogBridge(Ref logging) : logging_(std::move(logging)), cache_(std::make_shared<const Cache>()) {}

    void log(const log::Record& record) override {
        const auto verbosity = static_cast<Verbosity>(record.level);
        if (verbosity > static_cast<Verbosity>(log::Level::debug)) return;
        std::shared_ptr<const Cache> cache = cache_.load();
        auto found = cache->find(record.target);
        const CacheEntry* entry = found == cache->end() ? nullptr : &found->second;
        if (entry != nullptr && entry->most_verbose < verbosity) return;

        PyGILState_STATE gil = PyGILState_Ensure();
        {
            SavedError pending;
            emit(record, entry);
        }
        PyGILState_Release(gil);
    }

private:
    // Python-side work of one record. An ordinary failure inside Python's
    // logging (an Exception from a broken handler) must never reach the
    // computation that logged: it goes to sys.unraisablehook. Anything else
    // (a KeyboardInterrupt from Ctrl-C while a handler ran, a SystemExit)
    // is the user's: it stops the native work in progress, whose entry
    // point raises it, or, with no such work, stays set for the entry point
    // that logged. An exception that was already pending before the record
    // wins over it, as that one is already on its way out.
    void emit(const log::Record& record, const CacheEntry* entry) {
        try {
            std::string message = record.message();
            std::string name = logger_name(record.target);
            const int level = python_level(record.level);

            Ref logger = entry != nullptr ? Ref::borrow(entry->logger)
                                          : Ref::checked(PyObject_CallMethod(logging_.get(), "getLogger", "s", name.c_str()));
            if (is_enabled_for(logger.get(), level)) {
                Ref made = Ref::checked(PyObject_CallMethod(
                    logger.get(), "makeRecord", "sisis()O", name.c_str(), level, record.location.file_name(),
                    static_cast<int>(record.location.line()), message.c_str(), Py_None));
                Ref handled = Ref::checked(PyObject_CallMethod(logger.get(), "handle", "O", made.get()));
            }
            if (entry == nullptr) remember(record.target, std::move(logger));
        } catch (const PendingPyError&) {
            PyObject* type = PyErr_Occurred();
            if (type == nullptr || PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
                PyErr_WriteUnraisable(nullptr);
            } else if (InterruptWatch* watch = InterruptWatch::current()) {
                watch->keep_pending();
            }
        } catch (const std::exception&) {
            PyErr_Clear();
        }
    }

    static bool is_enabled_for(PyObject* logger, int level) {
        Ref answer = Ref::checked(PyObject_CallMethod(logger, "isEnabledFor", "i", level));
        return check(PyObject_IsTrue(answer.get())) == 1;
    }

    void remember(std::string_view target, Ref logger) {
        static constexpr std::pair<int, log::Level> probes[] = {
            {5, log::Level::trace}, {10, log::Level::debug}, {20, log::Level::info},
            {30, log::Level::warn}, {40, log::Level::error}};
        Verbosity most_verbose = off;
        for (auto [level, name] : probes) {
            if (is_enabled_for(logger.get(), level)) {
                most_verbose = static_cast<Verbosity>(name);
                break;
            }
        }
        // Copy-on-write: readers see the old or the new cache, never a torn one.
        auto next = std::make_shared<Cache>(*cache_.load());
        (*next)[std::string(target)] = CacheEntry{logger.release(), most_verbose};
        cache_.store(std::move(next));
    }

    Ref logging_;
    std::atomic<std::shared_ptr<const Cache>> cache_;
};

}  // namespace

void start_log_bridge() {
    // A root initialiser that failed after starting the bridge runs again on
    // the next import; the bridge it started is still the one in place.
    static bool started = false;
    if (started) return;
    Ref logging = Ref::steal(PyImport_ImportModule("logging"));
    if (!logging) {
        PyErr_Clear();
        raise_internal_error("Failed to initialize python logging");
    }
    // Lives until the process ends, like the facade's pointer to it.
    auto* bridge = new PythonLogBridge(std::move(logging));
    if (!log::install_sink(bridge, log::Level::debug)) {
        delete bridge;
        raise_internal_error("A logging sink is already installed");
    }
    started = true;
}

namespace {

PyObject* emit_log_record(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* keywords[] = {"level", "target", "message", "pending", nullptr};
        const char* level_name = nullptr;
        const char* target = nullptr;
        const char* message = nullptr;
        PyObject* pending = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sss|$O:_emit_log_record", const_cast<char**>(keywords),
                                         &level_name, &target, &message, &pending)) {
            throw PendingPyError();
        }
        static constexpr std::pair<std::string_view, log::Level> levels[] = {
            {"error", log::Level::error}, {"warn", log::Level::warn}, {"info", log::Level::info},
            {"debug", log::Level::debug}, {"trace", log::Level::trace}};
        const log::Level* level = nullptr;
        for (const auto& [name, value] : levels) {
            if (name == level_name) level = &value;
        }
        if (level == nullptr) raise_value_error("level must be one of error, warn, info, debug, trace");
        std::string text = message;
        if (pending != Py_None) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(pending)), pending);
        log::emit(*level, target, [&] { return text; }, std::source_location::current());
        if (PyErr_Occurred()) throw PendingPyError();
        return none().release();
    });
}

PyMethodDef emit_log_record_method = {
    "_emit_log_record", keywords_method(&emit_log_record),
    METH_VARARGS | METH_KEYWORDS,
    "_emit_log_record(level, target, message, *, pending=None)\n--\n\n"
    "Send one record through the native logging path (diagnostics and tests)."};

}  // namespace

PyMethodDef* emit_log_record_def() { return &emit_log_record_method; }

}  // namespace kalvorin::py
