# Type stubs of the native module tree. The directory holds stubs only
# (.pyi files, no __init__.py): the import system always loads the shared
# object _accelerate.*.so beside it, never this directory.
from . import polynomials as polynomials
from . import relaxations as relaxations

__all__ = ["polynomials", "relaxations"]

from typing import Any, final

@final
class _FlatArray:
    """A read-only typed array, read through the buffer protocol
    (`memoryview(a)`, `numpy.frombuffer(a, dtype)`); its class is not
    exported by name."""
    @property
    def format(self) -> str: ...
    def tolist(self) -> list[Any]: ...

class InternalError(BaseException):
    """A fault inside the native code; derives from BaseException so that
    `except Exception` does not swallow it."""
