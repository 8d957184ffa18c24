"""Shared set-up of the qhost module's tests: the module from the build tree, a private
configuration folder (the kit keeps preferences there), the example scenes."""
import os
import pathlib
import shutil
import sys
import tempfile

import pytest

SOURCE = pathlib.Path(os.environ.get("QUIVA_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = pathlib.Path(os.environ.get("QUIVA_BUILD_DIR", SOURCE / "build"))
EXAMPLES = SOURCE / "docs" / "examples"

# Before the module loads: the preferences that the plug-ins keep go into a folder of this run.
os.environ["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="qhost-pytest-config-")
sys.path.insert(0, str(BUILD / "python"))

import qhost  # noqa: E402


@pytest.fixture
def examples(tmp_path, monkeypatch):
    """A copy of docs/examples as the current folder."""
    for f in EXAMPLES.iterdir():
        shutil.copy(f, tmp_path / f.name)
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def shaders(examples):
    with qhost.load("shaders.scene.json") as doc:
        yield doc
