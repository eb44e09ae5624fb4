#!/usr/bin/env python3
"""Builds the client's wheel (quorvin-VERSION-py3-none-any.whl) with the
standard library alone, so that it needs no network and no build tools.

    python3 python/build_wheel.py OUTPUT_FOLDER

The name, version and description are pyproject.toml's (the version the
package's __version__); the files are the package's .py files."""

import base64
import hashlib
import pathlib
import re
import sys
import tomllib
import zipfile

HERE = pathlib.Path(__file__).resolve().parent


def _digest(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode()


def version():
    text = (HERE / "quorvin" / "__init__.py").read_text(encoding="utf-8")
    match = re.search(r'^__version__ = "([^"]+)"$', text, re.MULTILINE)
    if not match:
        raise SystemExit("quorvin/__init__.py has no __version__")
    return match.group(1)


def build(output):
    project = tomllib.loads((HERE / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    name, ver = project["name"], version()
    dist_info = f"{name}-{ver}.dist-info"
    metadata = "\n".join([
        "Metadata-Version: 2.1",
        f"Name: {name}",
        f"Version: {ver}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
        f"License: {project['license']['text']}",
        "Description-Content-Type: text/markdown",
        "",
        (HERE / project["readme"]).read_text(encoding="utf-8"),
    ])
    wheel = "\n".join([
        "Wheel-Version: 1.0",
        "Generator: quorvin build_wheel.py",
        "Root-Is-Purelib: true",
        "Tag: py3-none-any",
        "",
    ])
    files = [(f"quorvin/{path.name}", path.read_bytes())
             for path in sorted((HERE / "quorvin").glob("*.py"))]
    files += [(f"{dist_info}/METADATA", metadata.encode()),
              (f"{dist_info}/WHEEL", wheel.encode())]
    record = "".join(f"{path},{_digest(data)},{len(data)}\n" for path, data in files)
    record += f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))

    output.mkdir(parents=True, exist_ok=True)
    target = output / f"{name}-{ver}-py3-none-any.whl"
    partial = target.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in files:
            # A fixed time: the same tree gives the same wheel.
            info = zipfile.ZipInfo(path, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    partial.replace(target)
    return target


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    print(build(pathlib.Path(sys.argv[1])))
