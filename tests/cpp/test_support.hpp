// Test support: operator and monomial builders, captured log records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "monomial/exponent_map.hpp"
#include "monomial/word.hpp"
#include "polynomial/polynomial.hpp"

namespace kalvorin {

// Readable values in failure messages (found by argument-dependent lookup).
template <Commutativity K>
void PrintTo(const Monomial<K>& m, std::ostream* os) {
    *os << m.text();
}
template <Commutativity K>
void PrintTo(Operator<K> op, std::ostream* os) {
    *os << op.text();
}
template <class M, class C>
void PrintTo(const Term<M, C>& t, std::ostream* os) {
    *os << t.monomial.text() << ": " << scalar_text(t.coefficient);
}
template <class M, class C>
void PrintTo(const Polynomial<M, C>& p, std::ostream* os) {
    *os << p.text();
}

}  // namespace kalvorin

namespace kalvorin::testing {

struct Flags {
    bool conjugate = false;
    bool self_adjoint = false;
    bool projector = false;
    MomentMatrixId id = 0;
};

// Keeps the generation invariants: a projector is self-adjoint, a
// self-adjoint operator is never conjugated.
template <Commutativity K>
Operator<K> make_operator(Label label, OperatorIndex index, Flags f) {
    const bool self_adjoint = f.self_adjoint || f.projector;
    return Operator<K>::make(label, index, f.conjugate && !self_adjoint, self_adjoint, f.projector, f.id);
}

inline NonCommutativeOperator nc(Label label, OperatorIndex index, Flags f = {}) {
    return make_operator<Commutativity::noncommutative>(label, index, f);
}
inline CommutativeOperator cv(Label label, OperatorIndex index, Flags f = {}) {
    return make_operator<Commutativity::commutative>(label, index, f);
}

// A word taken as written (no junction rule), with the given index or the
// first operator's.
inline NonCommutativeMonomial word(std::initializer_list<NonCommutativeOperator> ops, int id = -1) {
    const MomentMatrixId k = id >= 0 ? static_cast<MomentMatrixId>(id)
                                     : (ops.size() > 0 ? ops.begin()->moment_matrix_id() : MomentMatrixId{0});
    return NonCommutativeMonomial(canonical, NonCommutativeMonomial::Word(ops), k);
}

// An exponent map from (variable, exponent) pairs in any order.
inline CommutativeMonomial powers(std::initializer_list<ExponentEntry> entries, int id = -1) {
    CommutativeMonomial::ExponentMap map(entries);
    std::sort(map.begin(), map.end());
    const MomentMatrixId k = id >= 0 ? static_cast<MomentMatrixId>(id)
                                     : (map.empty() ? MomentMatrixId{0} : map.front().variable.moment_matrix_id());
    return CommutativeMonomial(canonical, std::move(map), k);
}

// A polynomial from terms, accumulated in the given order.
template <class M, class C>
Polynomial<M, C> poly(std::initializer_list<Term<M, C>> terms) {
    return Polynomial<M, C>::from_terms(std::vector<Term<M, C>>(terms));
}

struct CapturedRecord {
    log::Level level;
    std::string target;
    std::string message;
};

// The process-wide test sink, accepting every level. Tests clear() it first.
class LogCapture : public log::Sink {
public:
    void log(const log::Record& record) override {
        records.push_back({record.level, std::string(record.target), record.message()});
    }
    void clear() { records.clear(); }
    std::vector<CapturedRecord> records;
};

inline LogCapture& captured_logs() {
    static LogCapture capture;
    static const bool installed = log::install_sink(&capture, log::Level::trace);
    (void)installed;
    return capture;
}

}  // namespace kalvorin::testing
