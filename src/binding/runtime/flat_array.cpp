// Flat arrays handed to Python through the buffer protocol.
#include "runtime/flat_array.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "runtime/convert.hpp"
#include "runtime/type_spec.hpp"

namespace kalvorin::py {

namespace {

// The storage comes from operator new[] (aligned for every fundamental type,
// which bytes objects are not on every interpreter) and is never written
// after the array is handed out, so every export is read-only and shares it.
struct FlatStorage {
    std::unique_ptr<std::byte[]> bytes;
    Py_ssize_t length;    // items
    Py_ssize_t itemsize;  // bytes per item
    const char* format;   // a string literal
};

int flat_array_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    return guard([&]() -> int {
        auto& storage = value_of<FlatStorage>(self);
        if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
            view->obj = nullptr;
            PyErr_SetString(PyExc_BufferError, "a position table array is read-only");
            throw PendingPyError();
        }
        view->obj = Ref::borrow(self).release();
        view->buf = storage.bytes.get();
        view->len = storage.length * storage.itemsize;
        view->readonly = 1;
        view->itemsize = storage.itemsize;
        view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>(storage.format) : nullptr;
        view->ndim = 1;
        // A request without PyBUF_ND reads the buffer as plain bytes.
        view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &storage.length : nullptr;
        view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &storage.itemsize : nullptr;
        view->suboffsets = nullptr;
        view->internal = nullptr;
        return 0;
    });
}

Py_ssize_t flat_array_length(PyObject* self) { return value_of<FlatStorage>(self).length; }

PyObject* flat_array_format(PyObject* self, void*) {
    return guard([&] { return to_python_str(value_of<FlatStorage>(self).format).release(); });
}

template <class T>
Ref item_to_python(const std::byte* at);
template <>
Ref item_to_python<std::uint32_t>(const std::byte* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return Ref::checked(PyLong_FromUnsignedLong(v));
}
template <>
Ref item_to_python<std::uint8_t>(const std::byte* at) {
    return boolean(static_cast<std::uint8_t>(*at) != 0);
}
template <>
Ref item_to_python<double>(const std::byte* at) {
    double v;
    std::memcpy(&v, at, sizeof v);
    return to_python(v);
}

template <class T>
Ref list_of(const FlatStorage& storage) {
    Ref list = Ref::checked(PyList_New(storage.length));
    for (Py_ssize_t k = 0; k < storage.length; ++k) {
        check(PyList_SetItem(list.get(), k, item_to_python<T>(storage.bytes.get() + k * storage.itemsize).release()));
    }
    return list;
}

// The items as a list of Python numbers, as memoryview.tolist() gives them.
// (A memoryview made in native code would pin the array for good on PyPy,
// which never releases such a view's buffer.)
PyObject* flat_array_tolist(PyObject* self, PyObject*) {
    return guard([&] {
        const auto& storage = value_of<FlatStorage>(self);
        const std::string_view format = storage.format;
        if (format == FlatFormat<std::uint32_t>::code) return list_of<std::uint32_t>(storage).release();
        if (format == FlatFormat<std::uint8_t>::code) return list_of<std::uint8_t>(storage).release();
        return list_of<double>(storage).release();
    });
}

PyMethodDef flat_array_methods[] = {
    {"tolist", flat_array_tolist, METH_NOARGS, "tolist($self)\n--\n\nThe items as a list of Python numbers."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef flat_array_getset[] = {
    {"format", flat_array_format, nullptr, "The struct format character of the items ('I', '?' or 'd').", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot flat_array_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<FlatStorage>)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(&flat_array_getbuffer)},
    {Py_sq_length, reinterpret_cast<void*>(&flat_array_length)},
    {Py_tp_methods, flat_array_methods},
    {Py_tp_getset, flat_array_getset},
    {0, nullptr}};

const ClassSpec flat_array_spec{"kalvorin._accelerate.FlatArray",
                                "A read-only flat array of numbers, read through the buffer protocol: "
                                "memoryview(array), numpy.frombuffer(array, dtype).",
                                static_cast<int>(sizeof(Wrapped<FlatStorage>)), flat_array_slots};

PyTypeObject* flat_array_type() {
    // Lives for the process; the interpreter lock serialises creation.
    static PyTypeObject* type = nullptr;
    if (type == nullptr) type = create_heap_type(flat_array_spec);
    return type;
}

}  // namespace

Ref new_flat_array_object(std::size_t length, std::size_t itemsize, const char* format, void** data) {
    if (length > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()) / itemsize) throw std::bad_alloc();
    FlatStorage storage{std::make_unique_for_overwrite<std::byte[]>(length * itemsize),
                        static_cast<Py_ssize_t>(length), static_cast<Py_ssize_t>(itemsize), format};
    *data = storage.bytes.get();
    return make_instance(flat_array_type(), std::move(storage));
}

}  // namespace kalvorin::py
