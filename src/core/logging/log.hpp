// Logging facade: leveled records with a target, a source location and a
// lazily built message, handed to one process-wide sink.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace kalvorin::log {

// Lower is more severe, as in most facades: error < warn < ... < trace.
enum class Level : unsigned char { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// Builds the message text on demand; a record that no one wants never pays
// for its formatting.
class MessageBuilder {
public:
    template <class F>
    explicit MessageBuilder(F& f) : object_(&f), call_([](void* o) { return (*static_cast<F*>(o))(); }) {}
    std::string operator()() const { return call_(object_); }

private:
    void* object_;
    std::string (*call_)(void*);
};

struct Record {
    Level level;
    std::string_view target;
    std::source_location location;
    const MessageBuilder& message;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void log(const Record& record) = 0;
};

// Installs the one sink of the process. Returns false if a sink was already
// installed (a second installation is refused, the first one stays).
bool install_sink(Sink* sink, Level max_level);

// Records more verbose than this never reach the sink; trace is above the
// default maximum, so trace records cost one comparison.
Level max_level();
Sink* current_sink();

template <class F>
inline void emit(Level level, std::string_view target, F&& make_message,
                 std::source_location location) {
    if (static_cast<unsigned char>(level) > static_cast<unsigned char>(max_level())) return;
    Sink* sink = current_sink();
    if (sink == nullptr) return;
    MessageBuilder builder(make_message);
    sink->log(Record{level, target, location, builder});
}

template <class F>
inline void error(std::string_view target, F&& f, std::source_location l = std::source_location::current()) {
    emit(Level::error, target, f, l);
}
template <class F>
inline void warn(std::string_view target, F&& f, std::source_location l = std::source_location::current()) {
    emit(Level::warn, target, f, l);
}
template <class F>
inline void info(std::string_view target, F&& f, std::source_location l = std::source_location::current()) {
    emit(Level::info, target, f, l);
}
template <class F>
inline void debug(std::string_view target, F&& f, std::source_location l = std::source_location::current()) {
    emit(Level::debug, target, f, l);
}
template <class F>
inline void trace(std::string_view target, F&& f, std::source_location l = std::source_location::current()) {
    emit(Level::trace, target, f, l);
}

// Targets in use.
inline constexpr std::string_view sdp_relaxation_target = "kalvorin::relaxations::sdp_relaxation";
inline constexpr std::string_view polynomial_target = "kalvorin::polynomials::polynomial";
inline constexpr std::string_view merge_target = "kalvorin::polynomials::utils::merge_btreemaps";
// The sizes and durations of a relaxation build's steps, apart from the
// builder's own records so that those stay exactly what they are.
inline constexpr std::string_view progress_target = "kalvorin::relaxations::progress";

}  // namespace kalvorin::log
