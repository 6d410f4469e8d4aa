"""Finding the library: an explicit path, then KTBCRYPT_LIBRARY, then the
package's directory, then the system's loader; and an error that names every
attempt. Copies of the library live in the test's temporary folder."""
import os
import shutil

import pytest

import ktbcrypt
from ktbcrypt import _library


@pytest.fixture()
def real_path():
    return os.path.realpath(ktbcrypt.library().path)


def loads(lib):
    return lib.ktSHA1Test() == 1 and lib.ktmd_get_name(2) == b"SHA1"


def test_explicit_path_file_or_directory(tmp_path, real_path):
    copy = tmp_path / _library.FILE_NAMES[-1]
    shutil.copy(real_path, copy)
    for given in (copy, str(copy), tmp_path):
        lib = _library.find_library(given, environ={_library.ENV_VAR: "/nonexistent"})
        assert loads(lib) and lib.path == str(copy)


def test_environment_variable_before_the_package_directory(tmp_path, real_path):
    env_dir, pkg_dir = tmp_path / "env", tmp_path / "pkg"
    env_dir.mkdir()
    pkg_dir.mkdir()
    shutil.copy(real_path, env_dir / "custom-name.so")
    shutil.copy(real_path, pkg_dir / _library.FILE_NAMES[0])
    lib = _library.find_library(environ={_library.ENV_VAR: str(env_dir / "custom-name.so")},
                                package_dir=str(pkg_dir), system_names=())
    assert lib.path == str(env_dir / "custom-name.so")
    lib = _library.find_library(environ={}, package_dir=str(pkg_dir), system_names=())
    assert loads(lib) and lib.path == str(pkg_dir / _library.FILE_NAMES[0])


def test_explicit_settings_are_not_passed_over(tmp_path, real_path):
    # A wrong setting must not quietly load another copy of the library.
    pkg_dir = tmp_path / "pkg"
    pkg_dir.mkdir()
    shutil.copy(real_path, pkg_dir / _library.FILE_NAMES[0])
    missing = str(tmp_path / "missing.so")
    with pytest.raises(ktbcrypt.LibraryNotFoundError) as e:
        _library.find_library(environ={_library.ENV_VAR: missing}, package_dir=str(pkg_dir))
    assert "KTBCRYPT_LIBRARY: %s (no such file)" % missing in str(e.value)
    with pytest.raises(ktbcrypt.LibraryNotFoundError, match="path argument"):
        _library.find_library(missing, package_dir=str(pkg_dir))


def test_error_names_every_attempt_and_why(tmp_path):
    junk = tmp_path / _library.FILE_NAMES[0]
    junk.write_bytes(b"not a shared library")
    with pytest.raises(ktbcrypt.LibraryNotFoundError) as e:
        _library.find_library(environ={}, package_dir=str(tmp_path),
                              system_names=["libktbcrypt-absent.so.9"])
    text = str(e.value)
    assert isinstance(e.value, OSError)
    assert "next to the package: %s (" % junk in text          # with the loader's reason
    assert "next to the package: %s (no such file)" % (tmp_path / _library.FILE_NAMES[-1]) in text \
        or len(_library.FILE_NAMES) == 1
    assert "system loader: libktbcrypt-absent.so.9 (" in text
    assert _library.ENV_VAR in text


def test_load_library_switches_later_objects_only(tmp_path, real_path):
    before = ktbcrypt.library()
    old = ktbcrypt.sha1(b"ab")
    copy = tmp_path / "again.so"
    shutil.copy(real_path, copy)
    try:
        assert ktbcrypt.load_library(copy).path == str(copy)
        assert ktbcrypt.library().path == str(copy)
        new = ktbcrypt.sha1(b"abc")
        assert new._lib.path == str(copy)
        assert new.hexdigest() == "a9993e364706816aba3e25717850c26c9cd0d89d"
        old.update(b"c")
        assert old.hexdigest() == "a9993e364706816aba3e25717850c26c9cd0d89d"
        assert old._lib is before
    finally:
        _library._default = before
