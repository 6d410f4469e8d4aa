"""The version record as dataclasses."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Tuple

from . import _native


@dataclass(frozen=True)
class Dependency:
    """One library the build depends on."""
    name: str
    kind: str
    release: str


@dataclass(frozen=True)
class VersionInfo:
    """The library's exported version record (format 5)."""
    format_version: int
    name: str
    type: int
    module_name: str
    build_number: int
    major_release: str
    interface_version: int
    comments: str
    company_name: str
    legal_notice: str
    internal_name: str
    configuration: str
    dependent_libraries: str
    minor_release: str
    dependencies: Tuple[Dependency, ...]
    major_release_number: int
    minor_release_number: int
    option_pack_number: int
    version_string: str


def version_info() -> VersionInfo:
    """The version record that __ktbcrypt_version_info points to. Raises
    ValueError if the record has another format or signature."""
    r = _native._version_record()
    deps = tuple(Dependency(*d) for d in r[14])
    return VersionInfo(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10],
                       r[11], r[12], r[13], deps, r[15], r[16], r[17], r[18])
