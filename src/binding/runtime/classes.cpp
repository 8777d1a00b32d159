// Registry of the module's classes.
#include "runtime/classes.hpp"

#include <array>

namespace kalvorin::py {

PyTypeObject* class_type(ClassId id) {
    // Types live for the process; the interpreter lock serialises creation.
    static std::array<PyTypeObject*, static_cast<int>(ClassId::count)> types{};
    PyTypeObject*& slot = types[static_cast<int>(id)];
    if (slot == nullptr) slot = create_heap_type(class_spec(id));
    return slot;
}

}  // namespace kalvorin::py
