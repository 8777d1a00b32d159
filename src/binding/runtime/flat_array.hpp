// Flat arrays handed to Python through the buffer protocol, without numpy.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "runtime/ref.hpp"

namespace kalvorin::py {

// The struct format character of an item type (what memoryview and numpy
// read): "I" unsigned 32-bit, "?" a bool byte, "d" a double.
template <class T>
struct FlatFormat;
template <>
struct FlatFormat<std::uint32_t> {
    static_assert(sizeof(unsigned int) == 4, "format 'I' must be 32 bits wide");
    static constexpr const char* code = "I";
};
template <>
struct FlatFormat<std::uint8_t> {
    static_assert(sizeof(bool) == 1, "format '?' must be one byte wide");
    static constexpr const char* code = "?";  // items written as 0 or 1
};
template <>
struct FlatFormat<double> {
    static constexpr const char* code = "d";
};

// A new one-dimensional, read-only, typed array of `length` items of T,
// uninitialised, and a pointer to write them through before the array is
// handed out. Its storage is aligned for any item type; Python reads it as
// `memoryview(object)`, numpy as `numpy.frombuffer(object, dtype)`, neither
// copying. The object itself is what native code hands out: a memoryview
// made here would keep the array alive for good on PyPy, which never
// releases the buffer of a view created through the C API.
template <class T>
struct FlatArray {
    Ref object;
    T* data;
};

// The untyped allocation behind FlatArray.
Ref new_flat_array_object(std::size_t length, std::size_t itemsize, const char* format, void** data);

template <class T>
FlatArray<T> new_flat_array(std::size_t length) {
    void* data = nullptr;
    Ref object = new_flat_array_object(length, sizeof(T), FlatFormat<T>::code, &data);
    return {std::move(object), static_cast<T*>(data)};
}

}  // namespace kalvorin::py
