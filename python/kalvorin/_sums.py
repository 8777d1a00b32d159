"""Sums of many algebra objects."""


def tree_sum(terms):
    """Pairwise sum, or None for no terms: each addition merges two sorted
    maps, so a balanced tree costs n log n where a left fold costs n squared."""
    terms = list(terms)
    while len(terms) > 1:
        paired = [terms[i] + terms[i + 1] for i in range(0, len(terms) - 1, 2)]
        if len(terms) % 2:
            paired.append(terms[-1])
        terms = paired
    return terms[0] if terms else None
