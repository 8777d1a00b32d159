// The number and comparison slot entries shared by the slot tables of the
// algebra classes.
#pragma once

#include "algebra.hpp"
#include "constraints.hpp"

namespace kalvorin::py {

#define KALVORIN_NUMBER_SLOTS(Self)                                                      \
    {Py_nb_add, reinterpret_cast<void*>(&NumberSlots<Self>::add)},                       \
        {Py_nb_subtract, reinterpret_cast<void*>(&NumberSlots<Self>::subtract)},         \
        {Py_nb_multiply, reinterpret_cast<void*>(&NumberSlots<Self>::multiply)},         \
        {Py_nb_true_divide, reinterpret_cast<void*>(&NumberSlots<Self>::true_divide)},   \
        {Py_nb_power, reinterpret_cast<void*>(&NumberSlots<Self>::power)},               \
        {Py_nb_negative, reinterpret_cast<void*>(&NumberSlots<Self>::negative)},         \
        {Py_tp_richcompare, reinterpret_cast<void*>(&compare_slot<Self>)}

}  // namespace kalvorin::py
