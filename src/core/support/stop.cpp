// Cooperative stops: the per-thread hook.
#include "support/stop.hpp"

namespace kalvorin {

namespace {
thread_local StopHook* installed_hook = nullptr;
}  // namespace

StopHook* current_stop_hook() noexcept { return installed_hook; }

StopHookScope::StopHookScope(StopHook* hook) noexcept : previous_(installed_hook) { installed_hook = hook; }

StopHookScope::~StopHookScope() { installed_hook = previous_; }

}  // namespace kalvorin
