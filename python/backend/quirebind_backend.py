"""The build backend of the Python package quirebind (PEP 517), made of the
standard library and CMake alone, so that `pip install .` works offline with
any CPython 3.9 or newer whose pip runs, whatever setuptools or wheel it has.

build_wheel configures the source tree in a temporary CMake tree (Release,
no tests; or uses the tree named by the setting build-dir), builds the
target quirebind_python, which lays out the whole
package in <tree>/python/quirebind/ (the modules, py.typed, _version.py and
a copy of the shared library), and zips that directory with its .dist-info.
The wheel is tagged py3-none-<platform>: the module is pure Python on top of
ctypes and runs on every Python 3, but the library it carries is built for
this platform.

The metadata comes from the [project] table of pyproject.toml, read by
read_toml below, and the version from the public header. build_sdist packs
the source tree without its build trees. Editable installs are not offered:
the package needs a built library beside it, which a build tree's python/
directory already is (PYTHONPATH=build/python).
"""

import base64
import csv
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Source-tree entries that no sdist carries: CMake trees (the README's
# build/, the tests' build-tests/, ...; and any directory that holds a
# CMakeCache.txt), version control, caches.
_SDIST_SKIP_TOP = re.compile(r"^(build.*|out|\.git)$")
_SDIST_SKIP_ANY = re.compile(r"^(__pycache__|.*\.o|.*\.pyc)$")

# Every entry of a wheel and an sdist carries this time (1980-01-01, the
# earliest a zip file can hold), so the same tree gives the same bytes.
_EPOCH = (1980, 1, 1, 0, 0, 0)


# ---- pyproject.toml ---------------------------------------------------------

class TomlError(ValueError):
    pass


def _toml_value(text, i, where):
    """The value starting at text[i] (after white space) and the index past
    it: a basic string "...", an array [...] of values, true or false."""
    i = _toml_skip(text, i)
    if text.startswith('"', i):
        j = i + 1
        out = []
        while True:
            if j >= len(text) or text[j] == "\n":
                raise TomlError("%s: unterminated string" % where)
            c = text[j]
            if c == '"':
                return "".join(out), j + 1
            if c == "\\":
                esc = text[j + 1:j + 2]
                simple = {'"': '"', "\\": "\\", "n": "\n", "t": "\t", "r": "\r",
                          "b": "\b", "f": "\f"}
                if esc in simple:
                    out.append(simple[esc])
                    j += 2
                elif esc in ("u", "U"):
                    n = 4 if esc == "u" else 8
                    digits = text[j + 2:j + 2 + n]
                    if not re.fullmatch(r"[0-9A-Fa-f]{%d}" % n, digits):
                        raise TomlError("%s: bad \\%s escape" % (where, esc))
                    out.append(chr(int(digits, 16)))
                    j += 2 + n
                else:
                    raise TomlError("%s: unknown escape \\%s" % (where, esc))
            else:
                out.append(c)
                j += 1
    if text.startswith("[", i):
        items = []
        i += 1
        while True:
            i = _toml_skip(text, i, newlines=True)
            if text.startswith("]", i):
                return items, i + 1
            value, i = _toml_value(text, i, where)
            items.append(value)
            i = _toml_skip(text, i, newlines=True)
            if text.startswith(",", i):
                i += 1
            elif not text.startswith("]", i):
                raise TomlError("%s: expected , or ] in an array" % where)
    for word, value in (("true", True), ("false", False)):
        if re.match(word + r"\b", text[i:]):
            return value, i + len(word)
    raise TomlError("%s: a value of a form this reader does not know" % where)


def _toml_skip(text, i, newlines=False):
    """The index of the next character that is no blank, comment or (when
    `newlines`) line break."""
    while i < len(text):
        c = text[i]
        if c in " \t" or (newlines and c in "\r\n"):
            i += 1
        elif c == "#":
            while i < len(text) and text[i] != "\n":
                i += 1
        else:
            break
    return i


def read_toml(text):
    """The tables of a TOML document written in the forms pyproject.toml
    uses: [dotted.table] headers, bare keys, and the values _toml_value
    reads. Raises TomlError on anything else, so that a form this reader
    does not know fails the build instead of being misread."""
    doc = {}
    table = doc
    i = 0
    while True:
        i = _toml_skip(text, i, newlines=False)
        if i >= len(text):
            return doc
        where = "pyproject.toml:%d" % (text.count("\n", 0, i) + 1)
        if text[i] in "\r\n":
            i += 1
            continue
        header = re.compile(r"\[([A-Za-z0-9_.-]+)\][ \t]*").match(text, i)
        if header:
            table = doc
            for part in header.group(1).split("."):
                table = table.setdefault(part, {})
            i = header.end()
        else:
            key = re.compile(r"([A-Za-z0-9_-]+)[ \t]*=").match(text, i)
            if not key:
                raise TomlError("%s: expected a [table] or key = value" % where)
            if key.group(1) in table:
                raise TomlError("%s: %s given twice" % (where, key.group(1)))
            table[key.group(1)], i = _toml_value(text, key.end(), where)
        i = _toml_skip(text, i)
        if i < len(text) and text[i] not in "\r\n":
            raise TomlError("%s: text after the value" % where)


# ---- metadata ---------------------------------------------------------------

def _version():
    with open(os.path.join(TOP, "include", "quirebind.h")) as f:
        return re.search(r'#define QUIREBIND_VERSION "([^"]+)"', f.read()).group(1)


def _project():
    with open(os.path.join(TOP, "pyproject.toml"), encoding="utf-8") as f:
        project = read_toml(f.read())["project"]
    project["version"] = _version()
    return project


def _dist_name(project):
    return "%s-%s" % (re.sub(r"[-_.]+", "_", project["name"]).lower(), project["version"])


def metadata_text(project):
    """The core metadata (METADATA, PKG-INFO) of `project`."""
    lines = ["Metadata-Version: 2.1",
             "Name: " + project["name"],
             "Version: " + project["version"],
             "Summary: " + project["description"],
             "License: " + project["license"],
             "Requires-Python: " + project["requires-python"]]
    lines += ["Classifier: " + c for c in project.get("classifiers", [])]
    readme = ""
    if "readme" in project:
        with open(os.path.join(TOP, project["readme"]), encoding="utf-8") as f:
            readme = f.read()
        lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def _dist_info_files(project):
    """The files of the .dist-info directory but RECORD: name -> bytes."""
    files = {
        "METADATA": metadata_text(project).encode("utf-8"),
        "WHEEL": ("Wheel-Version: 1.0\nGenerator: quirebind_backend\n"
                  "Root-Is-Purelib: false\nTag: %s\n" % _wheel_tag()).encode(),
    }
    scripts = project.get("scripts", {})
    if scripts:
        files["entry_points.txt"] = ("[console_scripts]\n" + "".join(
            "%s = %s\n" % kv for kv in sorted(scripts.items()))).encode()
    for name in project.get("license-files", []):
        with open(os.path.join(TOP, name), "rb") as f:
            files[os.path.basename(name)] = f.read()
    return files


def _wheel_tag():
    """py3-none-<platform>: any Python 3, no extension module interface, the
    platform of the library (sysconfig's linux-x86_64 is linux_x86_64)."""
    return "py3-none-" + re.sub(r"[-.]", "_", sysconfig.get_platform())


# ---- the hooks --------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project = _project()
    info = _dist_name(project) + ".dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    for name, data in _dist_info_files(project).items():
        with open(os.path.join(metadata_directory, info, name), "wb") as f:
            f.write(data)
    return info


def _build_package(tree, configure=True):
    """Builds the package in the CMake tree `tree`, configuring it first
    when `configure`; returns its directory."""
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
    cmds = [["cmake", "--build", tree, "--target", "quirebind_python", "--parallel", jobs]]
    if configure:
        cmds.insert(0, ["cmake", "-S", TOP, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                        "-DQUIREBIND_TESTS=OFF"])
    for cmd in cmds:
        # pip shows a failed build's output; the hook's own stdout is free text.
        print("+ " + " ".join(cmd), flush=True)
        subprocess.check_call(cmd, stdout=sys.stderr)
    return os.path.join(tree, "python", "quirebind")


def _configured_source(tree):
    """The source directory of the CMake tree `tree`, or None when it has
    not been configured."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].rstrip("\n")
    except FileNotFoundError:
        return None
    return None


def _zip_add(z, name, data, mode):
    info = zipfile.ZipInfo(name, _EPOCH)
    info.external_attr = (0o100000 | mode) << 16  # a regular file with this mode
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data)


def _record_row(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, "sha256=" + digest, str(len(data))]


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    dist = _dist_name(project)
    info = dist + ".dist-info"
    wheel = "%s-%s.whl" % (dist, _wheel_tag())
    # build-dir=DIR (pip install -C build-dir=DIR .): the wheel is made from
    # that CMake tree of this source tree, configured already (its build
    # type and options are kept) or configured there as a temporary one is,
    # and kept; repeated installs rebuild only what changed.
    given = (config_settings or {}).get("build-dir")
    tree = os.path.abspath(given) if given else tempfile.mkdtemp(prefix="quirebind-wheel-")
    configured = _configured_source(tree) if given else None
    if configured is not None and os.path.realpath(configured) != os.path.realpath(TOP):
        raise ValueError("build-dir %s is the CMake tree of %s, not of %s" % (tree, configured, TOP))
    try:
        package = _build_package(tree, configure=configured is None)
        entries = []  # (name in the wheel, bytes, mode)
        for name in sorted(os.listdir(package)):
            path = os.path.join(package, name)
            if name == "__pycache__" or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            entries.append(("quirebind/" + name, data, 0o755 if ".so" in name else 0o644))
        for name, data in sorted(_dist_info_files(project).items()):
            entries.append((info + "/" + name, data, 0o644))
        record = io.StringIO()
        writer = csv.writer(record, lineterminator="\n")
        for name, data, _ in entries:
            writer.writerow(_record_row(name, data))
        writer.writerow([info + "/RECORD", "", ""])
        os.makedirs(wheel_directory, exist_ok=True)
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w") as z:
            for name, data, mode in entries:
                _zip_add(z, name, data, mode)
            _zip_add(z, info + "/RECORD", record.getvalue().encode(), 0o644)
    finally:
        if not given:
            shutil.rmtree(tree, ignore_errors=True)
    return wheel


def _sdist_keep(info):
    parts = info.name.split("/")[1:]  # below the sdist's top directory
    if parts and _SDIST_SKIP_TOP.match(parts[0]):
        return None
    if any(_SDIST_SKIP_ANY.match(p) for p in parts):
        return None
    if info.isdir() and os.path.exists(os.path.join(TOP, *parts, "CMakeCache.txt")):
        return None
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    info.mtime = 315532800  # _EPOCH
    return info


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    dist = _dist_name(project)
    os.makedirs(sdist_directory, exist_ok=True)
    path = os.path.join(sdist_directory, dist + ".tar.gz")
    with open(path, "wb") as raw, \
            gzip.GzipFile(fileobj=raw, mode="wb", mtime=315532800, filename="") as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name in sorted(os.listdir(TOP)):
            tar.add(os.path.join(TOP, name), dist + "/" + name, filter=_sdist_keep)
        pkg_info = metadata_text(project).encode("utf-8")
        info = tarfile.TarInfo(dist + "/PKG-INFO")
        info.size, info.mode, info.mtime = len(pkg_info), 0o644, 315532800
        tar.addfile(info, io.BytesIO(pkg_info))
    return os.path.basename(path)
