// Logging facade: the process-wide sink and its level filter.
#include "logging/log.hpp"

#include <atomic>

namespace kalvorin::log {

namespace {
std::atomic<Sink*> installed_sink{nullptr};
// Until a sink is installed nothing is wanted at all.
std::atomic<unsigned char> installed_max{0};
}  // namespace

bool install_sink(Sink* sink, Level max) {
    Sink* expected = nullptr;
    if (!installed_sink.compare_exchange_strong(expected, sink)) return false;
    installed_max.store(static_cast<unsigned char>(max));
    return true;
}

Level max_level() { return static_cast<Level>(installed_max.load(std::memory_order_relaxed)); }

Sink* current_sink() { return installed_sink.load(std::memory_order_acquire); }

}  // namespace kalvorin::log
