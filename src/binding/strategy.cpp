// RewritingStrategy: the Python face of the substitution strategy.
//
// Its two values are class attributes that hand out a new object on every
// access; the objects have no equality or hash of their own, and functions
// that take a strategy read only its value.
#include "strategy.hpp"

#include "class_specs.hpp"
#include "runtime/convert.hpp"
#include "runtime/error.hpp"

namespace kalvorin::py {

namespace {

PyObject* strategy_repr(PyObject* self) {
    return guard([&] {
        return to_python_str(value_of<StrategyValue>(self).value == 0 ? "RewritingStrategy.None"
                                                                       : "RewritingStrategy.Greedy")
            .release();
    });
}

PyObject* strategy_int(PyObject* self) {
    return guard([&] { return to_python_int(value_of<StrategyValue>(self).value).release(); });
}

PyType_Slot strategy_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<StrategyValue>)},
    {Py_tp_repr, reinterpret_cast<void*>(&strategy_repr)},
    {Py_nb_int, reinterpret_cast<void*>(&strategy_int)},
    {0, nullptr}};

// The class attributes: a descriptor whose __get__ makes a fresh value.
struct StrategyConstant {
    std::uint8_t value;
};

PyObject* constant_get(PyObject* self, PyObject*, PyObject*) {
    return guard([&] { return wrap(StrategyValue{value_of<StrategyConstant>(self).value}).release(); });
}

PyType_Slot constant_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&wrapped_dealloc<StrategyConstant>)},
    {Py_tp_descr_get, reinterpret_cast<void*>(&constant_get)},
    {0, nullptr}};

void add_strategy_constants(PyTypeObject* type) {
    static PyTypeObject* constant_type = nullptr;
    if (constant_type == nullptr) {
        constant_type = create_heap_type(ClassSpec{"kalvorin.polynomials._RewritingStrategyConstant", "",
                                                   static_cast<int>(sizeof(Wrapped<StrategyConstant>)),
                                                   constant_slots});
    }
    auto* as_object = reinterpret_cast<PyObject*>(type);
    Ref none_constant = make_instance(constant_type, StrategyConstant{0});
    check(PyObject_SetAttrString(as_object, "None", none_constant.get()));
    Ref greedy_constant = make_instance(constant_type, StrategyConstant{1});
    check(PyObject_SetAttrString(as_object, "Greedy", greedy_constant.get()));
}

}  // namespace

const ClassSpec& rewriting_strategy_spec() {
    static const ClassSpec spec{
        "kalvorin.polynomials.RewritingStrategy",
        "Strategy used when rewriting monomials via substitutions.\n\n"
        "It controls how the substitution rules are applied when monomials are simplified or normalised: "
        "`RewritingStrategy.Greedy` (the default of `get_relaxation`) applies the rules greedily until none "
        "matches; `RewritingStrategy.None` leaves every monomial unchanged. (`None` is a keyword, so reach it "
        "with `getattr(RewritingStrategy, \"None\")`.)",
        static_cast<int>(sizeof(Wrapped<StrategyValue>)), strategy_slots, add_strategy_constants};
    return spec;
}

}  // namespace kalvorin::py
