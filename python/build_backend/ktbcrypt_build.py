"""The package's PEP 517 build backend: compiles the extension module
against the installed ktbcrypt library and writes the wheel itself, so that
``pip install ./python`` needs nothing from the network (no setuptools in
pip's isolated build environment) and works offline.

The library is found with pkg-config (``ktbcrypt.pc``, which ``cmake
--install`` writes); its library directory goes into the extension as an
rpath, so the installed package loads it with no environment setting. For a
prefix outside pkg-config's search path, set ``PKG_CONFIG_PATH`` to
``PREFIX/lib/pkgconfig`` for the install command; a C compiler and Python's
headers (Debian: gcc, python3-dev, pkg-config) are needed.
"""
from __future__ import annotations

import base64
import hashlib
import io
import os
import shlex
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from typing import Any, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "ktbcrypt"
PACKAGE_FILES = ("__init__.py", "_info.py", "_native.pyi", "py.typed")
SDIST_FILES = ("pyproject.toml", "README.md", "build_backend/ktbcrypt_build.py",
               "src/_native.c")


class BuildError(Exception):
    pass


def _project() -> Dict[str, Any]:
    try:
        import tomllib
    except ImportError:  # Python before 3.11
        import tomli as tomllib  # type: ignore[no-redef]
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        return dict(tomllib.load(f)["project"])


def _metadata(project: Dict[str, Any]) -> str:
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"],
             "Version: " + project["version"], "Summary: " + project["description"]]
    lic = project.get("license", {})
    if "text" in lic:
        lines.append("License: " + lic["text"])
    lines.append("Requires-Python: " + project["requires-python"])
    lines += ["Classifier: " + c for c in project.get("classifiers", ())]
    lines += ["Project-URL: %s, %s" % kv for kv in project.get("urls", {}).items()]
    lines.append("Description-Content-Type: text/markdown")
    with open(os.path.join(HERE, project["readme"]), encoding="utf-8") as f:
        readme = f.read()
    return "\n".join(lines) + "\n\n" + readme


def _pkg_config(*args: str) -> str:
    try:
        out = subprocess.run(["pkg-config", *args, "ktbcrypt"], check=True,
                             capture_output=True, text=True)
    except FileNotFoundError:
        raise BuildError("pkg-config is not installed (Debian: apt-get install pkg-config)") from None
    except subprocess.CalledProcessError as e:
        raise BuildError(
            "pkg-config finds no ktbcrypt library (%s).\nInstall the library first "
            "(cmake --install build --prefix PREFIX) and, when PREFIX is not on pkg-config's "
            "search path, run the install with PKG_CONFIG_PATH=PREFIX/lib/pkgconfig."
            % e.stderr.strip()) from None
    return out.stdout.strip()


def _compile(out_dir: str) -> str:
    """Builds the extension module in out_dir; returns its file name."""
    if sys.platform == "win32":
        raise BuildError("building on Windows is not supported by this backend: see the "
                         "Windows section of docs/python.md")
    cflags = shlex.split(_pkg_config("--cflags"))
    libs = shlex.split(_pkg_config("--libs"))
    libdir = os.path.realpath(_pkg_config("--variable=libdir"))
    cc = shlex.split(os.environ.get("CC") or sysconfig.get_config_var("CC") or "cc")
    includes = {sysconfig.get_paths()["include"], sysconfig.get_paths()["platinclude"]}
    name = "_native" + sysconfig.get_config_var("EXT_SUFFIX")
    target = os.path.join(out_dir, name)
    cmd = cc + ["-O2", "-fPIC", "-shared", "-Wall", "-fvisibility=hidden",
                *("-I" + i for i in sorted(includes)), *cflags,
                os.path.join(HERE, "src", "_native.c"), "-o", target, *libs,
                "-Wl,-rpath," + libdir]
    if sys.platform.startswith("linux"):
        cmd.append("-ldl")
    print("ktbcrypt: " + " ".join(shlex.quote(c) for c in cmd), file=sys.stderr)
    r = subprocess.run(cmd)
    if r.returncode != 0:
        raise BuildError("compiling the extension failed (a C compiler and Python's headers "
                         "are needed: Debian's gcc and python3-dev)")
    return name


def _tag() -> str:
    impl = "cp" if sys.implementation.name == "cpython" else sys.implementation.name[:2]
    ver = "%d%d" % sys.version_info[:2]
    abi = impl + ver + ("d" if getattr(sys, "gettotalrefcount", None) else "")
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s%s-%s-%s" % (impl, ver, abi, plat)


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def _dist_info_files(project: Dict[str, Any], tag: str) -> List[Tuple[str, bytes]]:
    info = "%s-%s.dist-info" % (project["name"], project["version"])
    return [(info + "/METADATA", _metadata(project).encode("utf-8")),
            (info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: ktbcrypt_build\n"
                               "Root-Is-Purelib: false\nTag: %s\n" % tag).encode()),
            (info + "/top_level.txt", (PACKAGE + "\n").encode())]


def prepare_metadata_for_build_wheel(metadata_directory: str,
                                     config_settings: Optional[Dict[str, Any]] = None) -> str:
    files = _dist_info_files(_project(), _tag())
    for path, data in files:
        os.makedirs(os.path.join(metadata_directory, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(metadata_directory, path), "wb") as f:
            f.write(data)
    return os.path.dirname(files[0][0])


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    try:
        return _build_wheel(wheel_directory)
    except BuildError as e:
        sys.stderr.write("\nktbcrypt: %s\n\n" % e)
        raise SystemExit(1) from None


def _build_wheel(wheel_directory: str) -> str:
    project = _project()
    tag = _tag()
    dist = "%s-%s" % (project["name"], project["version"])
    wheel_name = "%s-%s.whl" % (dist, tag)
    with tempfile.TemporaryDirectory() as tmp:
        files: List[Tuple[str, bytes]] = []
        ext = _compile(tmp)
        with open(os.path.join(tmp, ext), "rb") as f:
            files.append((PACKAGE + "/" + ext, f.read()))
        for name in PACKAGE_FILES:
            with open(os.path.join(HERE, PACKAGE, name), "rb") as f:
                files.append((PACKAGE + "/" + name, f.read()))
        info = dist + ".dist-info"
        files += _dist_info_files(project, tag)
        record = [_record_line(p, d) for p, d in files] + [info + "/RECORD,,"]
        files.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
        path = os.path.join(wheel_directory, wheel_name)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for p, d in files:
                zi = zipfile.ZipInfo(p, date_time=(2020, 1, 1, 0, 0, 0))
                zi.external_attr = (0o755 if p.endswith(ext) else 0o644) << 16
                zi.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(zi, d)
    return wheel_name


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    project = _project()
    dist = "%s-%s" % (project["name"], project["version"])
    name = dist + ".tar.gz"
    members = list(SDIST_FILES) + [PACKAGE + "/" + n for n in PACKAGE_FILES]
    tests = os.path.join(HERE, "tests")
    members += ["tests/" + n for n in sorted(os.listdir(tests)) if n.endswith(".py")]
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for m in members:
            tar.add(os.path.join(HERE, m), arcname=dist + "/" + m)
        pkg_info = _metadata(project).encode("utf-8")
        ti = tarfile.TarInfo(dist + "/PKG-INFO")
        ti.size = len(pkg_info)
        tar.addfile(ti, io.BytesIO(pkg_info))
    return name


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []

