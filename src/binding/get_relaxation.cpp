// get_relaxation: the variant decision and the conversion of every Python
// argument into native values, ahead of the relaxation builder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "class_specs.hpp"
#include "logging/log.hpp"
#include "relaxation_input.hpp"
#include "runtime/interrupt.hpp"
#include "strategy.hpp"

namespace kalvorin::py {

namespace {

// Every log call in this file passes this target, so their messages can be filtered together under
// one name.
constexpr std::string_view target = log::sdp_relaxation_target;

// The guard's limit: `unset` until a caller chooses one, then the bytes
// (0: no limit). Read by every build, written by set_memory_limit, from any
// thread.
constexpr std::uint64_t unset = ~std::uint64_t{0};
// unset is all ones, so no byte count a caller passes can equal it; set_memory_limit stores unset
// - 1 for an int too large for long long, which keeps "huge" apart from "default". An atomic load
// and store suffice because each access reads or writes one whole word.
std::atomic<std::uint64_t> chosen_limit{unset};

// Twice the physical memory reported by sysconf. Example: 4,194,304 pages of 4096 bytes is 16 GiB,
// giving a 32 GiB limit. sysconf returns -1 when it cannot tell, which the check below catches.
std::uint64_t default_memory_limit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // Unknown: 64 GiB, more than a workstation builds in memory.
    if (pages <= 0 || page_size <= 0) return std::uint64_t{64} << 30;
    // Both factors are widened to 64 bits before multiplying, so the product cannot overflow a
    // 32-bit long.
    return 2 * static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Parsed arguments of the entry points. The PyObject pointers are borrowed from the call's
// argument tuple and dict, which hold them for the whole call; nothing here takes a reference of
// its own.
struct Arguments {
    PyObject* variables = nullptr;
    // Filled by arg_u8, so it always lies in 0 to 255.
    std::uint8_t level = 0;
    PyObject* objective = nullptr;
    PyObject* substitutions = nullptr;          // dict or null
    // The same index order is used by list_names, by the list_arguments tables in both parsers and
    // by convert_and_build, so all of them must stay aligned.
    PyObject* lists[3] = {nullptr, nullptr, nullptr};  // operator, moment, normalization (list or null)
    // Kept when get_relaxation omits substitution_strategy; _build_relaxation always overwrites
    // it.
    RewritingStrategy strategy = RewritingStrategy::Greedy;
    // When true, build skips problem_is_complex entirely and always builds the real variant.
    bool assume_real = false;
    // The additional entry point: rules whose right sides may be 0, scalars
    // or polynomials, and generating sets beyond an integer level.
    bool general_rules = false;
    // Set only by _build_relaxation; read only by convert_generators, which runs only when
    // general_rules is true.
    PyObject* party_words = nullptr;       // list of str, or null
    PyObject* extra_generators = nullptr;  // list of monomials, or null
    // Sizing only (kalvorin.sizing), not building.
    bool size_only = false;
    // Passed on only to size_relaxation; a real build ignores it.
    bool count_moments = true;
};

// Used only to name the list in problem_is_complex's error message.
constexpr const char* list_names[3] = {"operator", "moment", "normalization"};

// An absent optional list counts as empty, so every loop over it runs zero times.
std::size_t length(PyObject* list) { return list == nullptr ? 0 : static_cast<std::size_t>(PyList_Size(list)); }

// A borrowed item; the lists are only read, and a Ref keeps each item alive
// while user code (conversions) runs.
Ref item(PyObject* list, std::size_t i) { return Ref::borrow(PyList_GetItem(list, static_cast<Py_ssize_t>(i))); }

// PyObject_TypeCheck also accepts subclasses of the registered class.
bool is_instance(PyObject* object, ClassId id) { return PyObject_TypeCheck(object, class_type(id)); }

// A rule's right side makes the problem complex when it is a complex
// polynomial or a complex scalar, by type as for the objective.
bool rules_are_complex(PyObject* substitutions) {
    // Kept to detect a dict resized by user code run during extract_scalar.
    const Py_ssize_t size = PyDict_Size(substitutions);
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value_object = nullptr;
    // PyDict_Next hands out borrowed key and value pointers and advances position.
    while (PyDict_Next(substitutions, &position, &key, &value_object)) {
        // The conversion can run user code, which may drop the dict's entry.
        Ref value = Ref::borrow(value_object);
        // A complex polynomial decides the answer at once; the remaining rules are not inspected.
        if (is_instance(value.get(), ClassId::ComplexCoefficientsCommutativePolynomial) ||
            is_instance(value.get(), ClassId::ComplexCoefficientsNonCommutativePolynomial)) {
            return true;
        }
        // A real polynomial leaves the answer unchanged, and extract_scalar is not called for it.
        if (is_instance(value.get(), ClassId::RealCoefficientsCommutativePolynomial) ||
            is_instance(value.get(), ClassId::RealCoefficientsNonCommutativePolynomial)) {
            continue;
        }
        // Anything that is not a scalar, such as a monomial right side, yields an empty optional
        // and keeps the problem real. Example: {A*A: B} stays real, while a right side that
        // extract_scalar yields as Complex makes it complex.
        const auto scalar = extract_scalar(value.get());
        if (PyDict_Size(substitutions) != size) raise_internal_error("dictionary changed size during iteration");
        if (scalar && std::holds_alternative<Complex>(*scalar)) return true;
    }
    return false;
}

// The coefficient kind is decided by the argument types alone, never by
// coefficient values.
bool problem_is_complex(const Arguments& args) {
    // The checks below run in order: objective first, then the operator, moment and normalization
    // lists, then (on the additional entry point) the rules.
    log::info(target, [] { return std::string("Checking whether the problem is real-valued."); });
    bool complex = false;
    PyObject* objective = args.objective;
    // A scalar objective is examined by its type: a double keeps the problem real, and any other
    // scalar falls through to the later branch that makes it complex.
    const std::optional<Scalar> scalar = extract_scalar(objective);
    // The empty branches mean "stays real": a real scalar, an operator, a monomial or a real
    // polynomial.
    if (scalar && std::holds_alternative<double>(*scalar)) {
    } else if (is_instance(objective, ClassId::CommutativeOperator) ||
               is_instance(objective, ClassId::NonCommutativeOperator) ||
               is_instance(objective, ClassId::CommutativeMonomial) ||
               is_instance(objective, ClassId::NonCommutativeMonomial) ||
               is_instance(objective, ClassId::RealCoefficientsCommutativePolynomial) ||
               is_instance(objective, ClassId::RealCoefficientsNonCommutativePolynomial)) {
    } else if (is_instance(objective, ClassId::ComplexCoefficientsCommutativePolynomial) ||
               is_instance(objective, ClassId::ComplexCoefficientsNonCommutativePolynomial)) {
        complex = true;
    } else if (scalar) {
        complex = true;
    } else {
        raise_value_error("Couldn't convert objective to a supported Polynomial");
    }
    // Once complex is true, the remaining elements are not type-checked here; an unconvertible one
    // is then rejected later by convert_constraint with its own message.
    for (int l = 0; l < 3; ++l) {
        PyObject* list = args.lists[l];
        for (std::size_t i = 0; i < length(list); ++i) {
            if (complex) {
                log::info(target, [] { return std::string("The problem has been found to be complex-valued."); });
                break;
            }
            // The Ref holds the element while is_instance examines it.
            Ref element = item(list, i);
            // Only the four constraint classes are accepted. Example: a str at index 2 of
            // moment_constraints raises "Couldn't convert the constraint at index 2 of the moment
            // constraints to a supported constraint".
            if (is_instance(element.get(), ClassId::ComplexCoefficientsCommutativeConstraint) ||
                is_instance(element.get(), ClassId::ComplexCoefficientsNonCommutativeConstraint)) {
                complex = true;
            } else if (!is_instance(element.get(), ClassId::RealCoefficientsCommutativeConstraint) &&
                       !is_instance(element.get(), ClassId::RealCoefficientsNonCommutativeConstraint)) {
                raise_value_error("Couldn't convert the constraint at index " + std::to_string(i) + " of the " +
                                  list_names[l] + " constraints to a supported constraint");
            }
        }
    }
    // get_relaxation's rules are coerced to monomials by convert_substitutions, so only the
    // additional entry point's rules can change the coefficient kind.
    if (!complex && args.general_rules && args.substitutions != nullptr) complex = rules_are_complex(args.substitutions);
    return complex;
}

template <Coefficient C>
std::string constraint_class_name(Commutativity kind) {
    // Example: Complex with noncommutative gives
    // "PythonComplexCoefficientsNonCommutativeConstraint", the name used in conversion error
    // messages.
    std::string name = is_complex_v<C> ? "PythonComplexCoefficients" : "PythonRealCoefficients";
    name += kind == Commutativity::commutative ? "CommutativeConstraint" : "NonCommutativeConstraint";
    return name;
}

// The complex right-hand side of an inequality must be real.
Result<double> try_into_real(Complex z) {
    // Exact comparison: 3+0i converts to 3.0, while 3+1e-300i is refused.
    if (z.imag() == 0.0) return z.real();
    return fail("Can't convert complex number " + number_text(z.real()) + "+i" + number_text(z.imag()) +
                " with non-zero imaginary part to a real number.");
}
// The Real overload always succeeds; it lets convert_pairs call try_into_real the same way for
// either coefficient type.
Result<double> try_into_real(Real r) { return r; }

template <Commutativity K, Coefficient C>
void convert_substitutions(PyObject* substitutions, RelaxationInput<K, C>& input) {
    // Logged before the null check, so the message appears even when there are no substitutions.
    log::debug(target, [] { return std::string("Converting substitutions."); });
    if (substitutions == nullptr) return;
    const Py_ssize_t size = PyDict_Size(substitutions);
    Py_ssize_t position = 0;
    PyObject* key_object = nullptr;
    PyObject* value_object = nullptr;
    std::size_t i = 0;
    // Entries are walked in dict insertion order; i counts them and is the index named in error
    // messages.
    while (PyDict_Next(substitutions, &position, &key_object, &value_object)) {
        Ref key_ref = Ref::borrow(key_object);
        Ref value_ref = Ref::borrow(value_object);
        // The value is only converted when the key converted, so a bad key stops the rule before
        // any conversion code of its value runs.
        auto key = try_coerce_monomial<K>(key_ref.get());
        auto value = key ? try_coerce_monomial<K>(value_ref.get()) : std::nullopt;
        // Conversions can run user code; a dict changed under the walk
        // cannot be walked on safely.
        if (PyDict_Size(substitutions) != size) raise_internal_error("dictionary changed size during iteration");
        // A failed key and a failed value raise the same message.
        if (!key || !value) raise_value_error("Couldn't convert substitution at index " + std::to_string(i) + " to a monomial.");
        // An identity right side is replaced by the identity of the key's moment matrix index, so
        // the rule stays within one moment matrix.
        if (value->is_identity()) {
            *value = Monomial<K>::identity(key->moment_matrix_id());
            log::debug(target, [&] {
                return "Set the moment matrix index of the identity operator to the same one as " + key->text() +
                       " in a substitution constraint.";
            });
        }
        log::trace(target, [&] {
            return "Adding substitution at index " + std::to_string(i) + " to the substitutions (" + key->text() +
                   " -> " + value->text() + ").";
        });
        // Two Python keys that coerce to the same monomial collapse into one rule; the later entry
        // wins, and i still advances for both.
        input.problem.substitutions.insert_or_assign(std::move(*key), std::move(*value));
        ++i;
    }
}

// Rules of the additional entry point: the left side a monomial, the right
// side a monomial, a scalar (that multiple of the identity) or a polynomial.
// Identity terms take the left side's moment matrix index. Rules that are
// all plain (one monomial, coefficient one) go to the plain map, so they
// build exactly what get_relaxation builds; otherwise every term of a right
// side must use its left side's index.
template <Commutativity K, Coefficient C>
void convert_general_substitutions(PyObject* substitutions, RelaxationInput<K, C>& input) {
    log::debug(target, [] { return std::string("Converting substitutions."); });
    if (substitutions == nullptr) return;
    const Py_ssize_t size = PyDict_Size(substitutions);
    Py_ssize_t position = 0;
    PyObject* key_object = nullptr;
    PyObject* value_object = nullptr;
    std::size_t i = 0;
    // rules is the converted set; index_of remembers, per left side, the dict position of the
    // entry that last set it, for error messages raised after the walk.
    RuleMap<K> rules;
    std::map<Monomial<K>, std::size_t> index_of;
    while (PyDict_Next(substitutions, &position, &key_object, &value_object)) {
        Ref key_ref = Ref::borrow(key_object);
        Ref value_ref = Ref::borrow(value_object);
        auto key = try_coerce_monomial<K>(key_ref.get());
        std::optional<RuleRightSide<K>> value;
        if (key) {
            // A monomial right side is tried first; anything else is tried as a complex
            // polynomial, so the coefficients of value are Complex whatever C is.
            if (auto m = try_coerce_monomial<K>(value_ref.get())) {
                value = RuleRightSide<K>(std::move(*m));
            } else if (auto p = try_coerce_complex_polynomial<K>(value_ref.get())) {
                value = std::move(*p);
            }
        }
        if (PyDict_Size(substitutions) != size) raise_internal_error("dictionary changed size during iteration");
        if (!key) raise_value_error("Couldn't convert substitution at index " + std::to_string(i) + " to a monomial.");
        if (!value) {
            raise_value_error("Couldn't convert the right side of substitution at index " + std::to_string(i) +
                              " to a monomial, a number or a polynomial.");
        }
        // Zero coefficients are dropped, so a right side of 0 becomes a rule with no terms.
        std::vector<Term<Monomial<K>, Complex>> terms;
        for (const auto& t : *value) {
            if (is_zero(t.coefficient)) continue;
            // A real relaxation cannot hold an imaginary part; this can trigger when assume_real
            // forced a real build over such a rule.
            if (!is_complex_v<C> && t.coefficient.imag() != 0.0) {
                raise_value_error("The right side of substitution at index " + std::to_string(i) +
                                  " has a complex coefficient, which a real-valued relaxation cannot hold.");
            }
            // Identity terms are rebound to the left side's moment matrix index, as the plain path
            // does for an identity right side.
            terms.push_back({t.monomial.is_identity() ? Monomial<K>::identity(key->moment_matrix_id()) : t.monomial,
                             t.coefficient});
        }
        RuleRightSide<K> rhs = RuleRightSide<K>::from_terms(std::move(terms));
        log::trace(target, [&] {
            return "Adding substitution at index " + std::to_string(i) + " to the substitutions (" + key->text() +
                   " -> " + rhs.text() + ").";
        });
        // A duplicate left side overwrites both maps, so messages name the later entry's index.
        index_of.insert_or_assign(*key, i);
        rules.insert_or_assign(std::move(*key), std::move(rhs));
        ++i;
    }
    // Example: {A*A: B} is plain and takes the same path as get_relaxation; {A*A: 2*B} or {A*A: B
    // + C} is not. Plain sets skip the index check below and leave general_substitutions empty.
    if (all_plain(rules)) {
        input.problem.substitutions = plain_substitutions(rules);
        return;
    }
    // Rules are visited in the map's monomial order, not dict order, so the first mismatch
    // reported is for the smallest left side. index_of always holds lhs, since both maps were
    // filled with the same keys.
    for (const auto& [lhs, rhs] : rules) {
        for (const auto& t : rhs) {
            if (t.monomial.moment_matrix_id() != lhs.moment_matrix_id()) {
                raise_value_error("The right side of substitution at index " + std::to_string(index_of[lhs]) +
                                  " uses the moment matrix identifier " + std::to_string(t.monomial.moment_matrix_id()) +
                                  ", but its left side " + lhs.text() + " uses " +
                                  std::to_string(lhs.moment_matrix_id()) + ".");
            }
        }
    }
    input.problem.general_substitutions = std::move(rules);
}

// Generating sets beyond the integer level: party words (str of labels) and
// explicit generating monomials.
template <Commutativity K, Coefficient C>
void convert_generators(const Arguments& args, const std::vector<Operator<K>>& variables, RelaxationInput<K, C>& input) {
    // Each str becomes one entry of party_words, one label per character. Example: with variables
    // labelled a and b, the word "ab" gives labels a, b, while "ac" raises ValueError naming c.
    for (std::size_t i = 0; i < length(args.party_words); ++i) {
        Ref word = item(args.party_words, i);
        if (!PyUnicode_Check(word.get())) raise_type_error("party words must be str");
        const Py_ssize_t n = PyUnicode_GetLength(word.get());
        std::vector<Label> labels;
        for (Py_ssize_t c = 0; c < n; ++c) {
            const Label label = static_cast<Label>(PyUnicode_ReadChar(word.get(), c));
            // A linear scan of the variables for every character.
            const bool known = std::any_of(variables.begin(), variables.end(),
                                           [label](const Operator<K>& x) { return x.label() == label; });
            if (!known) {
                // The offending character is cut out and encoded as UTF-8 only to build the
                // message; a failed encoding propagates as the pending Python error.
                Ref text = Ref::checked(PyUnicode_Substring(word.get(), c, c + 1));
                const char* utf8 = PyUnicode_AsUTF8(text.get());
                if (utf8 == nullptr) throw PendingPyError();
                raise_value_error(std::string("The level names the party ") + utf8 +
                                  ", but no variable has that label.");
            }
            labels.push_back(label);
        }
        input.problem.party_words.push_back(std::move(labels));
    }
    // All generating monomials go into one block; an empty list still adds one empty block.
    if (args.extra_generators == nullptr) return;
    std::vector<Monomial<K>> block;
    for (std::size_t i = 0; i < length(args.extra_generators); ++i) {
        Ref element = item(args.extra_generators, i);
        auto m = try_coerce_monomial<K>(element.get());
        if (!m) raise_value_error("Couldn't convert the generating monomial at index " + std::to_string(i) + " to a monomial.");
        block.push_back(std::move(*m));
    }
    input.problem.extra_generators.push_back(std::move(block));
    // Keeps the caller's order of generating monomials rather than sorting them.
    input.problem.sort_extra_generators = false;
}

template <Commutativity K, Coefficient C>
void convert_objective(PyObject* objective, RelaxationInput<K, C>& input) {
    log::debug(target, [] {
        return std::string(is_complex_v<C> ? "Setting complex-valued relaxation." : "Setting real-valued relaxation.");
    });
    std::optional<Polynomial<Monomial<K>, C>> converted;
    // The coercion is chosen at compile time per C; in a real build a complex-valued objective is
    // refused, which can happen when assume_real is set.
    if constexpr (is_complex_v<C>) {
        converted = try_coerce_complex_polynomial<K>(objective);
    } else {
        converted = try_coerce_real_polynomial<K>(objective);
    }
    if (!converted) {
        raise_value_error(std::string("Couldn't convert objective polynomial to ") +
                          polynomial_wrapper_name(K, is_complex_v<C>));
    }
    input.problem.objective = std::move(*converted);
}

// Shared by both lists' conversions; the caller builds the failure message beforehand, once per
// element, whether or not conversion fails.
template <Commutativity K, Coefficient C>
ConstraintOf<K, C> convert_constraint(PyObject* list, std::size_t i, const std::string& failure) {
    Ref element = item(list, i);
    auto constraint = try_convert_constraint<K, C>(element.get());
    if (!constraint) raise_value_error(failure);
    return std::move(*constraint);
}

template <Commutativity K, Coefficient C>
void convert_operator_constraints(PyObject* list, RelaxationInput<K, C>& input) {
    log::debug(target, [] { return std::string("Converting operator constraints."); });
    // Computed once per list, since it depends only on K and C.
    const std::string class_name = constraint_class_name<C>(K);
    for (std::size_t i = 0; i < length(list); ++i) {
        auto constraint = convert_constraint<K, C>(
            list, i,
            "Couldn't convert operator constraint at index " + std::to_string(i) + " into a " + class_name +
                ". Operator constraints must be " + class_name +
                " instances built from `==`/`<=`/`>=` between operators/monomials/polynomials.");
        // The kind is read before the constraint is moved into into_polynomial_diff, after which
        // it cannot be read.
        const bool inequality = constraint.kind == ConstraintKind::inequality;
        // value_or_raise turns a failed Result into a raised Python error.
        auto polynomial = value_or_raise(into_polynomial_diff(std::move(constraint)));
        log::debug(target, [&] {
            return "Adding polynomial at index " + std::to_string(i) + " to the " +
                   (inequality ? "inequalities" : "equalities") + ". (" + polynomial.text() + ")";
        });
        (inequality ? input.problem.operator_inequalities : input.problem.operator_equalities).push_back(std::move(polynomial));
    }
}

template <Commutativity K, Coefficient C>
void convert_pairs(PyObject* list, const char* name, std::vector<std::pair<Polynomial<Monomial<K>, C>, C>>& equalities,
                   std::vector<std::pair<Polynomial<Monomial<K>, C>, Real>>& inequalities) {
    // Copied into a std::string so the log lambdas, which capture by reference, can concatenate
    // it.
    const std::string title = name;
    log::debug(target, [&] { return "Converting " + title + " constraints."; });
    const std::string class_name = constraint_class_name<C>(K);
    for (std::size_t i = 0; i < length(list); ++i) {
        auto constraint = convert_constraint<K, C>(
            list, i, "Couldn't convert " + title + " constraint at index " + std::to_string(i) + " into a " + class_name + ".");
        // As above, the kind is read before the constraint is moved.
        const bool inequality = constraint.kind == ConstraintKind::inequality;
        auto [polynomial, scalar] = value_or_raise(into_poly_scalar_tuple(std::move(constraint)));
        log::debug(target, [&] {
            return "Adding " + title + " constraints at index " + std::to_string(i) + " to the " + title +
                   " constraints " + (inequality ? "inequalities. (" : "equalities. (") + polynomial.text() +
                   (inequality ? " >= " : " == ") + scalar_text(scalar) + ")";
        });
        if (inequality) {
            // Inequality bounds must be real: in a complex build a bound with a nonzero imaginary
            // part raises, while equality bounds keep their C value.
            inequalities.emplace_back(std::move(polynomial), value_or_raise(try_into_real(scalar)));
        } else {
            equalities.emplace_back(std::move(polynomial), scalar);
        }
    }
}

// Conversions run in a fixed order, which decides which error is raised first: substitutions (and
// generators), objective, operator, moment, then normalization constraints.
template <Commutativity K, Coefficient C>
Ref convert_and_build(const Arguments& args, std::vector<Operator<K>>&& variables) {
    RelaxationInput<K, C> input;
    input.strategy = args.strategy;
    input.problem.level = args.level;
    // The variables must be in input before convert_generators, which checks party labels against
    // input.problem.variables.
    input.problem.variables = std::move(variables);
    if (args.general_rules) {
        convert_general_substitutions(args.substitutions, input);
        convert_generators(args, input.problem.variables, input);
    } else {
        convert_substitutions(args.substitutions, input);
    }
    convert_objective(args.objective, input);
    convert_operator_constraints(args.lists[0], input);
    convert_pairs<K, C>(args.lists[1], "moment", input.problem.moment_equalities, input.problem.moment_inequalities);
    convert_pairs<K, C>(args.lists[2], "normalization", input.problem.normalisation_equalities,
                        input.problem.normalisation_inequalities);
    // A KeyboardInterrupt raised by a log handler during the conversions.
    if (InterruptWatch* watch = InterruptWatch::current()) watch->raise_if_stopped();
    // Sizing returns here, before the memory limit is set and before the second interrupt check.
    if (args.size_only) return size_relaxation(std::move(input), args.count_moments);
    log::info(target, [] { return std::string("Setting relaxation."); });
    // Checked again after the info log, whose handler may also raise a KeyboardInterrupt.
    if (InterruptWatch* watch = InterruptWatch::current()) watch->raise_if_stopped();
    // Read at build time, so a set_memory_limit call affects every later build.
    input.problem.memory_limit = memory_limit();
    input.problem.memory_limit_hint = memory_limit_hint;
    return build_relaxation(std::move(input));
}

// The only point where the coefficient kind becomes a template argument.
template <Commutativity K>
Ref convert_for_kind(const Arguments& args, bool complex, std::vector<Operator<K>>&& variables) {
    if (complex) return convert_and_build<K, Complex>(args, std::move(variables));
    return convert_and_build<K, Real>(args, std::move(variables));
}

// "OOO|$..." makes three positional arguments required and the rest keyword-only. get_relaxation's
// format has one optional slot fewer, so count_moments is never filled there and stays null,
// meaning true.
Arguments parse(PyObject* args, PyObject* kwargs, bool size_only = false) {
    static const char* sizing_keywords[] = {"variables", "level", "objective", "substitutions",
                                            "operator_constraints", "moment_constraints", "normalization_constraints",
                                            "substitution_strategy", "assume_real", "count_moments", nullptr};
    // get_relaxation's own: the same without the last one.
    static const char* keywords[] = {"variables", "level", "objective", "substitutions", "operator_constraints",
                                     "moment_constraints", "normalization_constraints", "substitution_strategy",
                                     "assume_real", nullptr};
    PyObject* variables = nullptr;
    PyObject* level = nullptr;
    PyObject* objective = nullptr;
    // substitutions and the lists default to Py_None, so an omitted argument and an explicit None
    // are treated alike; strategy and assume_real default to null to tell "omitted" apart.
    PyObject* substitutions = Py_None;
    PyObject* lists[3] = {Py_None, Py_None, Py_None};
    PyObject* strategy = nullptr;
    PyObject* assume_real = nullptr;
    PyObject* count_moments = nullptr;
    const char* format = size_only ? "OOO|$OOOOOOO:relaxation_size" : "OOO|$OOOOOO:get_relaxation";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(size_only ? sizing_keywords : keywords),
                                     &variables, &level,
                                     &objective, &substitutions, &lists[0], &lists[1], &lists[2], &strategy,
                                     &assume_real, &count_moments)) {
        // PyArg_ParseTupleAndKeywords has already set the TypeError.
        throw PendingPyError();
    }
    Arguments parsed;
    parsed.size_only = size_only;
    parsed.count_moments = count_moments == nullptr ? true : arg_bool(count_moments, "count_moments");
    arg_list(variables, "variables");
    parsed.variables = variables;
    // arg_u8 rejects a level outside 0 to 255.
    parsed.level = arg_u8(level, "level");
    parsed.objective = objective;
    if (substitutions != Py_None) {
        arg_dict(substitutions, "substitutions");
        parsed.substitutions = substitutions;
    }
    static const char* list_arguments[3] = {"operator_constraints", "moment_constraints", "normalization_constraints"};
    for (int l = 0; l < 3; ++l) {
        if (lists[l] == Py_None) continue;
        arg_list(lists[l], list_arguments[l]);
        parsed.lists[l] = lists[l];
    }
    if (strategy != nullptr) {
        auto* value = unwrap<StrategyValue>(strategy);
        if (value == nullptr) raise_type_error("argument 'substitution_strategy': expected a RewritingStrategy");
        // 0 selects None; any other value selects Greedy.
        parsed.strategy = value->value == 0 ? RewritingStrategy::None : RewritingStrategy::Greedy;
    }
    parsed.assume_real = assume_real == nullptr ? false : arg_bool(assume_real, "assume_real");
    return parsed;
}

// The InterruptWatch spans classification, conversion and the build, with the GIL held. The
// coefficient kind is decided before the variables are examined, so objective and constraint type
// errors are reported before variable errors.
PyObject* build(const Arguments& parsed) {
    {
        InterruptWatch watch(InterruptWatch::Lock::held);
        // With assume_real, no type check of the objective or constraints happens here;
        // unsupported ones fail later during conversion.
        const bool complex = parsed.assume_real ? false : problem_is_complex(parsed);

        std::vector<CommutativeOperator> commutative;
        std::vector<NonCommutativeOperator> noncommutative;
        for (std::size_t i = 0; i < length(parsed.variables); ++i) {
            Ref element = item(parsed.variables, i);
            // Operators are copied out of their Python wrappers into native vectors.
            if (auto* op = unwrap<CommutativeOperator>(element.get())) {
                commutative.push_back(*op);
            } else if (auto* op = unwrap<NonCommutativeOperator>(element.get())) {
                noncommutative.push_back(*op);
            } else {
                raise_value_error("Couldn't convert variable at index " + std::to_string(i) + " into a valid operator.");
            }
        }
        // Mixing is checked before emptiness, so both errors cannot arise together.
        if (!commutative.empty() && !noncommutative.empty()) {
            raise(PyExc_NotImplementedError,
                  "Hybrid polynomials are not handled yet, but both commutative and non-commutative operators have "
                  "been detected.");
        }
        if (commutative.empty() && noncommutative.empty()) raise_value_error("Variables must be provided.");
        if (!commutative.empty()) {
            // release hands the new reference to the Python caller.
            return convert_for_kind<Commutativity::commutative>(parsed, complex, std::move(commutative)).release();
        }
        return convert_for_kind<Commutativity::noncommutative>(parsed, complex, std::move(noncommutative)).release();
    }
}

// get_relaxation's keyword table applies: count_moments is not accepted.
PyObject* get_relaxation(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* { return build(parse(args, kwargs)); });
}

// The same path as get_relaxation with size_only set, which also enables the count_moments
// keyword.
PyObject* relaxation_size(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* { return build(parse(args, kwargs, true)); });
}

// _build_relaxation(variables, level, objective, substitutions,
// operator_constraints, moment_constraints, normalization_constraints,
// substitution_strategy, assume_real, party_words, generators[, size_only,
// count_moments]): the native half of kalvorin.problems.build_relaxation,
// which checks and documents the arguments; every argument positional, None
// for an absent optional one. With size_only, the sizes of the relaxation
// instead (kalvorin.sizing).
PyObject* build_relaxation_native(PyObject*, PyObject* args) {
    // All eleven arguments are required positionally; the two optional ones use "p", so any truthy
    // object counts as true.
    return guard([&]() -> PyObject* {
        PyObject* variables = nullptr;
        PyObject* level = nullptr;
        PyObject* objective = nullptr;
        PyObject* substitutions = nullptr;
        PyObject* lists[3] = {nullptr, nullptr, nullptr};
        PyObject* strategy = nullptr;
        PyObject* assume_real = nullptr;
        PyObject* party_words = nullptr;
        PyObject* generators = nullptr;
        // Defaults kept when the optional arguments are not passed.
        int size_only = 0;
        int count_moments = 1;
        if (!PyArg_ParseTuple(args, "OOOOOOOOOOO|pp:_build_relaxation", &variables, &level, &objective,
                              &substitutions, &lists[0], &lists[1], &lists[2], &strategy, &assume_real, &party_words,
                              &generators, &size_only, &count_moments)) {
            throw PendingPyError();
        }
        Arguments parsed;
        parsed.general_rules = true;
        parsed.size_only = size_only != 0;
        parsed.count_moments = count_moments != 0;
        arg_list(variables, "variables");
        parsed.variables = variables;
        parsed.level = arg_u8(level, "level");
        parsed.objective = objective;
        if (substitutions != Py_None) {
            arg_dict(substitutions, "substitutions");
            parsed.substitutions = substitutions;
        }
        static const char* list_arguments[3] = {"operator_constraints", "moment_constraints",
                                                "normalization_constraints"};
        for (int l = 0; l < 3; ++l) {
            if (lists[l] == Py_None) continue;
            arg_list(lists[l], list_arguments[l]);
            parsed.lists[l] = lists[l];
        }
        // Unlike get_relaxation, substitution_strategy is required here: None fails unwrap and
        // raises TypeError.
        auto* value = unwrap<StrategyValue>(strategy);
        if (value == nullptr) raise_type_error("argument 'substitution_strategy': expected a RewritingStrategy");
        parsed.strategy = value->value == 0 ? RewritingStrategy::None : RewritingStrategy::Greedy;
        // assume_real must pass arg_bool; None is not treated as false here.
        parsed.assume_real = arg_bool(assume_real, "assume_real");
        if (party_words != Py_None) {
            arg_list(party_words, "party_words");
            parsed.party_words = party_words;
        }
        if (generators != Py_None) {
            arg_list(generators, "generators");
            parsed.extra_generators = generators;
        }
        return build(parsed);
    });
}

PyMethodDef build_relaxation_method = {"_build_relaxation", reinterpret_cast<PyCFunction>(&build_relaxation_native),
                                       METH_VARARGS,
                                       "_build_relaxation(variables, level, objective, substitutions, "
                                       "operator_constraints, moment_constraints, normalization_constraints, "
                                       "substitution_strategy, assume_real, party_words, generators, "
                                       "size_only=False, count_moments=True)\n--\n\n"
                                       "Native half of kalvorin.problems.build_relaxation and of "
                                       "kalvorin.sizing.relaxation_size."};

PyMethodDef relaxation_size_method = {
    "_relaxation_size", keywords_method(&relaxation_size), METH_VARARGS | METH_KEYWORDS,
    "_relaxation_size(variables, level, objective, *, substitutions=None, operator_constraints=None, "
    "moment_constraints=None, normalization_constraints=None, substitution_strategy=..., assume_real=False, "
    "count_moments=True)\n--\n\n"
    "The sizes of the relaxation get_relaxation would build, as plain data; see kalvorin.sizing."};

// Maps the argument to the stored word. Examples: None stores 0 (no limit); -1 stores unset (the
// default); 2**70 overflows and stores unset - 1; 0, -2 or a hugely negative int raise ValueError.
PyObject* set_memory_limit(PyObject*, PyObject* value) {
    return guard([&]() -> PyObject* {
        if (value == Py_None) {
            chosen_limit.store(0);
            return none().release();
        }
        if (!PyLong_Check(value)) raise_type_error("the memory limit must be an int (bytes) or None");
        int overflow = 0;
        const long long bytes = PyLong_AsLongLongAndOverflow(value, &overflow);
        // -1 is also a legitimate value, so an error is only assumed when one is pending.
        if (bytes == -1 && overflow == 0 && PyErr_Occurred()) throw PendingPyError();
        if (overflow < 0 || (overflow == 0 && bytes < -1) || bytes == 0) {
            raise_value_error("the memory limit must be a positive number of bytes, -1 (the default) or None");
        }
        chosen_limit.store(overflow > 0 ? unset - 1 : (bytes == -1 ? unset : static_cast<std::uint64_t>(bytes)));
        return none().release();
    });
}

PyMethodDef set_memory_limit_method = {
    "_set_memory_limit", &set_memory_limit, METH_O,
    "_set_memory_limit(bytes)\n--\n\nSets the builder's memory limit (None: no limit; -1: the default)."};

// Reports the effective limit: after the default is chosen, this is twice the physical memory, not
// -1.
PyObject* get_memory_limit(PyObject*, PyObject*) {
    return guard([&]() -> PyObject* {
        const std::uint64_t limit = memory_limit();
        if (limit == 0) return none().release();
        return Ref::checked(PyLong_FromUnsignedLongLong(limit)).release();
    });
}

PyMethodDef get_memory_limit_method = {"_memory_limit", &get_memory_limit, METH_NOARGS,
                                       "_memory_limit()\n--\n\nThe builder's memory limit in bytes, or None."};

// The "--\n\n" after the signature line follows CPython's convention for __text_signature__, which
// makes the signature visible to inspect.
PyMethodDef get_relaxation_method = {
    "get_relaxation", keywords_method(&get_relaxation),
    METH_VARARGS | METH_KEYWORDS,
    "get_relaxation(variables, level, objective, *, substitutions=None, operator_constraints=None, "
    "moment_constraints=None, normalization_constraints=None, substitution_strategy=..., assume_real=False)\n--\n\n"
    "Build the moment (Lasserre / NPA) relaxation of a polynomial optimisation problem.\n\n"
    "* `variables`: a list of commutative or of non-commutative operators (mixing both is not supported yet).\n"
    "* `level`: the relaxation level (0 to 255); the generating sets hold the products of up to `level` "
    "variables.\n"
    "* `objective`: a polynomial, monomial, operator or number.\n"
    "* `substitutions`: a dict from monomials to their replacements, such as `{A * A: 1}`; prefer it over "
    "equality constraints between monomials, since it gives smaller relaxations.\n"
    "* `operator_constraints`: constraints such as `op == 0` or `op >= 0` (localising matrices).\n"
    "* `moment_constraints`: constraints such as `<polynomial> == value` or `<polynomial> >= value` on moments.\n"
    "* `normalization_constraints`: constraints such as `I_k == 0.5`; `<I_k> = 1` is added for every moment "
    "matrix index they do not cover.\n"
    "* `substitution_strategy`: a `RewritingStrategy`, `RewritingStrategy.Greedy` by default.\n"
    "* `assume_real`: skip the inference of real-valuedness and build a real-valued relaxation.\n\n"
    "Returns one of `RealValuedCommutativeSdpRelaxation`, `ComplexValuedCommutativeSdpRelaxation`, "
    "`RealValuedNonCommutativeSdpRelaxation`, `ComplexValuedNonCommutativeSdpRelaxation`.\n\n"
    "Raises `ValueError` for an empty variables list, a variable that is not an operator, or a polynomial or "
    "constraint that does not convert; `NotImplementedError` when commutative and non-commutative variables are "
    "mixed."};

}  // namespace

// The definitions are static, so these addresses stay valid for the life of the program.
PyMethodDef* get_relaxation_def() { return &get_relaxation_method; }
PyMethodDef* build_relaxation_def() { return &build_relaxation_method; }
PyMethodDef* relaxation_size_def() { return &relaxation_size_method; }
PyMethodDef* set_memory_limit_def() { return &set_memory_limit_method; }
PyMethodDef* get_memory_limit_def() { return &get_memory_limit_method; }

// The default is recomputed from sysconf on every call rather than cached; 0 means no limit.
std::uint64_t memory_limit() {
    const std::uint64_t chosen = chosen_limit.load();
    return chosen == unset ? default_memory_limit() : chosen;
}

}  // namespace kalvorin::py
