// Timing of the relaxation builder and of the row/col/data export; prints figures, asserts nothing.
//
// Usage: relaxation_build [max non-commutative level (default 5)] [max commutative level (default 4)]
// Each case runs in its own child process, so the peak memory reported
// (getrusage) belongs to that case alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "relaxation/builder.hpp"
#include "relaxation/moment_matrix.hpp"

namespace {

using namespace kalvorin;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_milliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double peak_megabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

template <Commutativity K, Coefficient C>
void report(const char* name, unsigned level, const RelaxationProblem<K, C>& problem) {
    // Small cases are built several times and the fastest run is reported
    // (the machine is shared); CPU time is reported beside wall time.
    const int runs = level >= 5 ? 1 : 5;
    double build_ms = 1e300;
    double cpu_ms = 0.0;
    Result<SdpRelaxation<K, C>> relaxation = fail("not built");
    for (int run = 0; run < runs; ++run) {
        relaxation = fail("not built");
        const double cpu_start = cpu_milliseconds();
        const auto start = Clock::now();
        relaxation = build_relaxation<K, C>(problem, RewritingStrategy::Greedy);
        const double wall = milliseconds_since(start);
        if (wall < build_ms) {
            build_ms = wall;
            cpu_ms = cpu_milliseconds() - cpu_start;
        }
    }
    if (!relaxation) {
        std::printf("%-34s level %u: failed: %s\n", name, level, relaxation.error().c_str());
        return;
    }
    const auto& matrix = relaxation->moment_matrices.begin()->second;
    const std::size_t n = matrix.size();
    const double build_peak = peak_megabytes();

    const auto export_start = Clock::now();
    auto exported = as_row_col_data_format(matrix);
    const double export_ms = milliseconds_since(export_start);
    std::size_t exported_positions = 0;
    for (const auto& item : exported) {
        exported_positions += item.positions.rows.size();
        if (item.adjoint_positions) exported_positions += item.adjoint_positions->rows.size();
    }
    exported.clear();
    exported.shrink_to_fit();

    const double positions = static_cast<double>(n) * static_cast<double>(n);
    std::printf(
        "%-34s level %u: generating set %6zu, matrix %6zu x %-6zu upper %9zu, canonical %8zu, build %9.1f ms "
        "(cpu %9.1f ms), "
        "export %8.1f ms (%zu positions), peak %7.1f MB after build, %7.1f MB after export, matrix %7.1f MB = %5.1f "
        "B/position\n",
        name, level, relaxation->generating_sets.begin()->second.size(), n, n, n * (n + 1) / 2, matrix.entry_count(),
        build_ms, cpu_ms, export_ms, exported_positions, build_peak, peak_megabytes(),
        static_cast<double>(matrix.heap_bytes()) / (1024.0 * 1024.0),
        static_cast<double>(matrix.heap_bytes()) / positions);
    std::fflush(stdout);
}

// Runs one case in a child process so that its peak memory is its own.
void in_child(const std::function<void()>& run) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        run();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// Two commuting groups of four hermitian projectors on one moment matrix index:
// B_j A_i -> A_i B_j for every i, j.
template <Coefficient C>
RelaxationProblem<Commutativity::noncommutative, C> two_groups(unsigned level) {
    using Op = NonCommutativeOperator;
    RelaxationProblem<Commutativity::noncommutative, C> problem;
    problem.level = static_cast<RelaxationLevel>(level);
    std::vector<Op> a, b;
    for (OperatorIndex i = 0; i < 4; ++i) {
        a.push_back(Op::make(U'A', i, false, true, true, 0));
        b.push_back(Op::make(U'B', i, false, true, true, 0));
    }
    problem.variables = a;
    problem.variables.insert(problem.variables.end(), b.begin(), b.end());
    for (Op bj : b) {
        for (Op ai : a) {
            NonCommutativeMonomial::Word lhs{bj, ai};
            NonCommutativeMonomial::Word rhs{ai, bj};
            problem.substitutions.emplace(NonCommutativeMonomial(canonical, lhs, 0),
                                          NonCommutativeMonomial(canonical, rhs, 0));
        }
    }
    // A hermitian objective: A_0 B_0 + A_1 B_1.
    problem.objective = Polynomial<NonCommutativeMonomial, C>(
        canonical, {{NonCommutativeMonomial(canonical, NonCommutativeMonomial::Word{a[0], b[0]}, 0), C{1.0}},
                    {NonCommutativeMonomial(canonical, NonCommutativeMonomial::Word{a[1], b[1]}, 0), C{1.0}}});
    return problem;
}

// Six commutative variables on one index: real ones, or complex ones (each
// with its conjugate in the variable set).
template <Coefficient C>
RelaxationProblem<Commutativity::commutative, C> six_variables(unsigned level, bool real) {
    using Op = CommutativeOperator;
    RelaxationProblem<Commutativity::commutative, C> problem;
    problem.level = static_cast<RelaxationLevel>(level);
    for (OperatorIndex i = 0; i < 6; ++i) problem.variables.push_back(Op::make(U'x', i, false, real, false, 0));
    return problem;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned max_nc = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5;
    const unsigned max_c = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
    for (unsigned level = 1; level <= max_nc; ++level) {
        in_child([level] { report("two groups of 4 projectors, real", level, two_groups<Real>(level)); });
    }
    for (unsigned level = 1; level <= std::min(max_nc, 4u); ++level) {
        in_child([level] { report("two groups of 4 projectors, complex", level, two_groups<Complex>(level)); });
    }
    for (unsigned level = 1; level <= max_c; ++level) {
        in_child([level] { report("6 real commutative, real", level, six_variables<Real>(level, true)); });
    }
    for (unsigned level = 1; level <= max_c; ++level) {
        in_child([level] { report("6 complex commutative, complex", level, six_variables<Complex>(level, false)); });
    }
    return 0;
}
