"""Addresses of Python buffers for the library's pointer arguments."""
from __future__ import annotations

import ctypes
from typing import Any, Tuple

# A valid address for empty input: the library refuses a null data pointer
# even for a length of 0.
_EMPTY = ctypes.create_string_buffer(1)


def readable(data: Any, what: str = "data") -> Tuple[int, int, Any]:
    """(address, length, keep-alive) of a bytes-like object, without a copy
    for bytes and writable buffers. The keep-alive must outlive the calls."""
    if isinstance(data, str):
        raise TypeError("%s must be bytes-like, not str: encode it first" % what)
    if isinstance(data, bytes):
        if not data:
            return ctypes.addressof(_EMPTY), 0, _EMPTY
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value, len(data), data
    view = _view(data, what)
    if view.readonly:
        copy = view.tobytes()
        return readable(copy, what)
    return _writable_address(view)


def writable(data: Any, what: str = "buffer") -> Tuple[int, int, Any]:
    """(address, length, keep-alive) of a writable bytes-like object
    (bytearray, array, mmap, a memoryview of one)."""
    if isinstance(data, (str, bytes)):
        raise TypeError("%s must be a writable buffer such as a bytearray, not %s"
                        % (what, type(data).__name__))
    view = _view(data, what)
    if view.readonly:
        raise TypeError("%s is read-only: pass a bytearray or a memoryview of one" % what)
    return _writable_address(view)


def _view(data: Any, what: str) -> memoryview:
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError("%s must be bytes-like, not %s" % (what, type(data).__name__)) from None
    if not view.c_contiguous:
        raise BufferError("%s must be a contiguous buffer" % what)
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


def _writable_address(view: memoryview) -> Tuple[int, int, Any]:
    n = view.nbytes
    if n == 0:
        return ctypes.addressof(_EMPTY), 0, _EMPTY
    arr = (ctypes.c_char * n).from_buffer(view)
    return ctypes.addressof(arr), n, arr
