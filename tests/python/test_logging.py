"""The bridge from native log records to Python's logging.

The bridge caches, per target, the most verbose level the target's logger
accepted when the target first logged; each case that depends on that cache
runs in a fresh interpreter."""

import logging

import pytest

import kalvorin._accelerate as accelerate

emit = accelerate._emit_log_record


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.NOTSET)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def collect():
    handlers = []

    def attach(name, level):
        logger = logging.getLogger(name)
        logger.setLevel(level)
        handler = Collect()
        logger.addHandler(handler)
        handlers.append((logger, handler))
        return handler.records

    yield attach
    for logger, handler in handlers:
        logger.removeHandler(handler)


@pytest.mark.parametrize(
    "level, number",
    [("error", logging.ERROR), ("warn", logging.WARNING), ("info", logging.INFO), ("debug", logging.DEBUG)],
)
def test_levels_and_logger_names(collect, level, number):
    records = collect(f"kalvorin.tests.levels.{level}", logging.DEBUG)
    emit(level, f"kalvorin::tests::levels::{level}", "a message")
    assert [(r.name, r.levelno, r.getMessage()) for r in records] == [
        (f"kalvorin.tests.levels.{level}", number, "a message")
    ]
    assert records[0].pathname.endswith(".cpp")
    assert records[0].lineno > 0
    assert records[0].exc_info is None


def test_trace_never_reaches_python(collect):
    records = collect("kalvorin.tests.trace", 1)
    emit("trace", "kalvorin::tests::trace", "hidden")
    assert records == []


def test_percent_signs_are_left_verbatim(collect):
    records = collect("kalvorin.tests.percent", logging.DEBUG)
    emit("info", "kalvorin::tests::percent", "100% of %s and %(name)d")
    assert records[0].getMessage() == "100% of %s and %(name)d"
    assert records[0].args == ()


def test_a_pending_exception_survives_a_record(collect):
    records = collect("kalvorin.tests.pending", logging.DEBUG)
    marker = KeyError("kept")
    with pytest.raises(KeyError) as caught:
        emit("warn", "kalvorin::tests::pending", "while an error is pending", pending=marker)
    assert caught.value is marker
    assert [r.getMessage() for r in records] == ["while an error is pending"]


def test_a_failing_handler_does_not_reach_the_caller(collect):
    class Broken(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler broke")

        def handleError(self, record):
            raise

    logger = logging.getLogger("kalvorin.tests.broken")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(Broken())
    seen = []
    import sys

    previous = sys.unraisablehook
    sys.unraisablehook = lambda unraisable: seen.append(unraisable.exc_type)
    try:
        assert emit("error", "kalvorin::tests::broken", "boom") is None
    finally:
        sys.unraisablehook = previous
    assert seen == [RuntimeError]


def test_first_record_fixes_the_most_verbose_level_offered(run_fresh):
    out = run_fresh(
        """
        import kalvorin._accelerate as accelerate
        records = capture("kalvorin.tests.cache")
        logger = logging.getLogger("kalvorin.tests.cache")
        # The logger is at the default (warning) when the target first logs.
        accelerate._emit_log_record("debug", "kalvorin::tests::cache", "first, filtered")
        logger.setLevel(logging.DEBUG)
        accelerate._emit_log_record("debug", "kalvorin::tests::cache", "still filtered")
        accelerate._emit_log_record("warn", "kalvorin::tests::cache", "warning passes")
        # Less verbose later takes effect: the logger itself is asked.
        logger.setLevel(logging.ERROR)
        accelerate._emit_log_record("warn", "kalvorin::tests::cache", "warning now filtered")
        accelerate._emit_log_record("error", "kalvorin::tests::cache", "error passes")
        print([r.getMessage() for r in records])
        """
    )
    assert eval(out) == ["warning passes", "error passes"]


def test_a_verbose_logger_before_the_first_record_hears_debug(run_fresh):
    out = run_fresh(
        """
        import kalvorin._accelerate as accelerate
        records = capture("kalvorin.tests.verbose", logging.DEBUG)
        accelerate._emit_log_record("debug", "kalvorin::tests::verbose", "one")
        accelerate._emit_log_record("debug", "kalvorin::tests::verbose", "two")
        print([(r.levelno, r.getMessage()) for r in records])
        """
    )
    assert eval(out) == [(10, "one"), (10, "two")]


def test_cache_entries_are_per_exact_target(run_fresh):
    out = run_fresh(
        """
        import kalvorin._accelerate as accelerate
        records = capture("kalvorin.tests")
        # The short path logs first while everything is at warning level ...
        accelerate._emit_log_record("debug", "kalvorin::tests", "quiet")
        logging.getLogger("kalvorin.tests").setLevel(logging.DEBUG)
        # ... a longer path has its own, fresh entry.
        accelerate._emit_log_record("debug", "kalvorin::tests::deeper", "heard")
        accelerate._emit_log_record("debug", "kalvorin::tests", "still quiet")
        print([r.name for r in records])
        """
    )
    assert eval(out) == ["kalvorin.tests.deeper"]


def test_a_logger_that_accepts_nothing_silences_its_target(run_fresh):
    out = run_fresh(
        """
        import kalvorin._accelerate as accelerate
        records = capture("kalvorin.tests.off", logging.CRITICAL)
        logger = logging.getLogger("kalvorin.tests.off")
        accelerate._emit_log_record("error", "kalvorin::tests::off", "dropped")
        logger.setLevel(logging.DEBUG)
        accelerate._emit_log_record("error", "kalvorin::tests::off", "dropped too")
        print([r.getMessage() for r in records])
        """
    )
    assert eval(out) == []
