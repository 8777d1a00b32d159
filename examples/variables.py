"""Generate variables of both kinds and show their text, adjoints and hashes."""

from kalvorin.polynomials import generate_commutative_variables, generate_noncommutative_variables


def main():
    xs, one = generate_commutative_variables("x", 3, return_identity=True)
    z = generate_commutative_variables("z", 1, starting_index=7, real=True)[0]
    ops = generate_noncommutative_variables("A", 2, moment_matrix_id=0)
    (h,) = generate_noncommutative_variables("H", 1, hermitian=True)
    print("commutative variables:")
    for v in xs + [z]:
        print(f"  {v!s:10} adjoint {v.adjoint()!s:10} hash {hash(v)}")
    print(f"  identity {one} (moment matrix {one.moment_matrix_id})")
    print("non-commutative operators:")
    for v in ops + [h]:
        print(f"  {v!s:10} adjoint {v.adjoint()!s:10} hash {hash(v)}")


if __name__ == "__main__":
    main()
