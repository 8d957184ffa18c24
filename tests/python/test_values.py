"""Parameter values crossing between Python and the kit, and the checks they meet."""
import pathlib
import subprocess

import pytest

import qhost
from conftest import BUILD


@pytest.mark.parametrize("node, parameter, value", [
    ("stone-noise", "NOISESHADER_SCALE", 2.5),                        # real
    ("stone-noise", "NOISESHADER_OCTAVES", 4),                        # integer
    ("stone", "MATERIAL_USE_BUMP", False),                            # Boolean
    ("stone-noise", "NOISESHADER_COLOR1", (0.25, 0.5, 1.0)),          # colour as a tuple
    ("stone-noise", "1002", 3.0),                                     # a parameter by its ID
])
def test_values_read_back_as_written(shaders, node, parameter, value):
    n = shaders.node(node)
    n[parameter] = value
    assert n[parameter] == value
    assert type(n[parameter]) is type(value)


def test_links_are_nodes_or_none(shaders):
    stone, grey = shaders.node("stone"), shaders.node("stone-grey")
    assert stone["MATERIAL_COLOR_SHADER"] == shaders.node("stone-noise")
    stone["MATERIAL_COLOR_SHADER"] = grey
    assert stone["MATERIAL_COLOR_SHADER"] == grey
    stone["MATERIAL_COLOR_SHADER"] = None
    assert stone["MATERIAL_COLOR_SHADER"] is None


def test_file_names_are_paths(examples):
    doc = qhost.load("shader-list.scene.json")
    bitmaps = [sh for m in doc.materials for sh in m.shaders if sh.type == "Xbitmap"]
    assert bitmaps
    texture = bitmaps[0]["BITMAPSHADER_FILENAME"]
    assert isinstance(texture, pathlib.Path)
    bitmaps[0]["BITMAPSHADER_FILENAME"] = pathlib.Path("tex") / "other.png"
    assert bitmaps[0]["BITMAPSHADER_FILENAME"] == pathlib.Path("tex/other.png")


@pytest.mark.parametrize("node, parameter, value, text", [
    ("stone-noise", "NOISESHADER_SCALE", -1.0,
     "the value -1.0 is below the minimum of NOISESHADER_SCALE, 0.0"),
    ("stone-noise", "NOISESHADER_OCTAVES", 9,
     "the value 9 is above the maximum of NOISESHADER_OCTAVES, 8"),
    ("stone-noise", "NOISESHADER_OCTAVES", "three", None),
    ("stone", "MATERIAL_USE_BUMP", 0.5, None),
    ("stone", "MATERIAL_COLOR_SHADER", "stone-noise", None),
])
def test_values_the_description_refuses_raise_value_error(shaders, node, parameter, value, text):
    n = shaders.node(node)
    before = n[parameter]
    with pytest.raises(ValueError) as caught:
        n[parameter] = value
    message = str(caught.value)
    assert "\n" not in message
    if text:
        assert message == text
    assert n[parameter] == before


def test_the_same_check_as_the_loader(shaders, tmp_path):
    """The script's text is the loader's for the same value."""
    text = (pathlib.Path("shaders.scene.json").read_text()
            .replace('"NOISESHADER_SCALE": 8.0', '"NOISESHADER_SCALE": -1.0'))
    (tmp_path / "bad.scene.json").write_text(text)
    with pytest.raises(qhost.SceneError) as loaded:
        qhost.load(tmp_path / "bad.scene.json")
    with pytest.raises(ValueError) as scripted:
        shaders.node("stone-noise")["NOISESHADER_SCALE"] = -1.0
    assert loaded.value.why == str(scripted.value)
    assert loaded.value.where == "/materials/0/shaders/0/data/NOISESHADER_SCALE"
    run = subprocess.run([str(BUILD / "qhost"), "run", str(tmp_path / "bad.scene.json")],
                         capture_output=True, text=True)
    assert run.stderr.strip() == "qhost: " + str(loaded.value)


def test_an_unknown_parameter_is_a_key_error(shaders):
    with pytest.raises(KeyError, match="NOISESHADER_SCAL"):
        shaders.node("stone-noise")["NOISESHADER_SCAL"]
    with pytest.raises(KeyError):
        shaders.node("stone-noise")["NOISESHADER_SCAL"] = 1.0


def test_a_link_into_another_document_is_refused(shaders):
    with qhost.load("shaders.scene.json") as other:
        with pytest.raises(ValueError, match="same document"):
            shaders.node("stone")["MATERIAL_COLOR_SHADER"] = other.node("stone-grey")


def test_parameters_lists_every_entry(shaders):
    p = shaders.node("stone-noise").parameters
    assert p["NOISESHADER_SCALE"] == 8.0 and p["NOISESHADER_OCTAVES"] == 3
