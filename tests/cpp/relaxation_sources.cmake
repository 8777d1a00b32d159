# Native tests of the relaxation engine.
list(APPEND KALVORIN_CORE_TEST_SOURCES
)
