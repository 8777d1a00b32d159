# Sources of the relaxation engine (moment matrices, builder, localising matrices).
list(APPEND KALVORIN_CORE_SOURCES
)
