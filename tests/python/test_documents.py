"""Documents: several at once with their own undo, nodes that cannot dangle, errors as
exceptions with qhost's texts."""
import filecmp
import json

import pytest

import qhost


def saved(doc, path):
    doc.save(path)
    return path.read_bytes()


def test_undo_gives_back_exactly_what_was_there(shaders, tmp_path):
    before = saved(shaders, tmp_path / "before.scene.json")
    noise = shaders.node("stone-noise")
    with shaders.undo_step():
        noise["NOISESHADER_SCALE"] = 1.5
        noise["NOISESHADER_OCTAVES"] = 6
        shaders.delete("stone-grey")
    shaders.undo()                                   # the whole block is one step
    assert saved(shaders, tmp_path / "after.scene.json") == before
    shaders.redo()
    assert noise["NOISESHADER_SCALE"] == 1.5 and noise["NOISESHADER_OCTAVES"] == 6


def test_each_document_has_its_own_undo(examples):
    a = qhost.load("shaders.scene.json")
    b = qhost.load("shaders.scene.json")
    a.node("stone-noise")["NOISESHADER_SCALE"] = 1.0
    b.node("stone-noise")["NOISESHADER_SCALE"] = 2.0
    b.node("stone-noise")["NOISESHADER_SCALE"] = 3.0
    a.undo()
    assert a.node("stone-noise")["NOISESHADER_SCALE"] == 8.0
    assert b.node("stone-noise")["NOISESHADER_SCALE"] == 3.0
    b.undo()
    assert b.node("stone-noise")["NOISESHADER_SCALE"] == 2.0
    with pytest.raises(qhost.Error, match="there is nothing to undo"):
        a.undo()


def test_a_deleted_node_raises_and_comes_back_with_undo(shaders):
    grey = shaders.node("stone-grey")
    shaders.delete(grey)
    assert not grey.alive
    for use in (lambda: grey.name, lambda: grey["COLORSHADER_COLOR"], lambda: grey.path,
                lambda: grey.shaders, lambda: grey.__setitem__("COLORSHADER_COLOR", (1, 1, 1))):
        with pytest.raises(qhost.DeletedNodeError):
            use()
    assert "no longer in the document" in repr(grey)
    shaders.undo()
    assert grey.alive and grey.name == "Grey"


def test_a_closed_document_raises(examples):
    doc = qhost.load("shaders.scene.json")
    noise = doc.node("stone-noise")
    doc.close()
    assert doc.closed
    with pytest.raises(qhost.Error, match="closed"):
        noise["NOISESHADER_SCALE"]
    with pytest.raises(qhost.Error, match="closed"):
        doc.materials


def test_scene_errors_carry_where_and_why(examples):
    with pytest.raises(qhost.SceneError) as caught:
        qhost.load("bad-link.scene.json")
    e = caught.value
    assert str(e) == ('bad-link.scene.json: /materials/1/shaders/0/data/XLINK_SHADER/link: '
                      'no node has the key "stone-nose"')
    assert e.file == "bad-link.scene.json"
    assert e.where == "/materials/1/shaders/0/data/XLINK_SHADER/link"
    assert e.why == 'no node has the key "stone-nose"'


def test_a_syntax_error_is_placed_by_line_and_column(tmp_path):
    (tmp_path / "broken.scene.json").write_text('{"version": 1,\n  "materials": [}\n')
    with pytest.raises(qhost.SceneError) as caught:
        qhost.load(str(tmp_path / "broken.scene.json"))
    assert caught.value.where.startswith("line 2")
    with pytest.raises(qhost.SceneError, match="cannot"):
        qhost.load(str(tmp_path / "missing.scene.json"))


def test_nodes_by_key_path_and_the_lists_names(shaders):
    grey = shaders.node("stone-grey")
    assert shaders.node("materials/Stone/shaders/Layers/children/Grey") == grey
    assert shaders.node("Stone/Grey") == shaders.node("Stone/Layers/Grey") == grey
    assert (grey.name, grey.type, grey.key) == ("Grey", "Xcolor", "stone-grey")
    assert [c.name for c in shaders.node("stone-layers").children] == ["Grey"]
    with pytest.raises(KeyError, match="no node has the key"):
        shaders.node("stone-gery")


def test_steps_answer_with_qhosts_texts(shaders):
    with pytest.raises(qhost.Error) as caught:
        shaders.press("stone-noise", "NOISESHADER_SCAL")
    assert "\n" not in str(caught.value) and str(caught.value).startswith("press: ")
    with pytest.raises(qhost.Error, match="has no member"):
        shaders.set(node="stone-noise", parameter="NOISESHADER_SCALE", value=1, colour=2)


def test_describe_and_plugins_as_data(shaders):
    listing = qhost.describe()
    assert {"type": "xlink", "kind": "shader"}.items() <= next(
        t for t in listing if t["type"] == "xlink").items()
    scale = next(p for p in shaders.describe("Xnoise")["parameters"]
                 if p["symbol"] == "NOISESHADER_SCALE")
    assert scale["min"] == 0.0 and scale["default"] == 4.0
    with pytest.raises(KeyError, match="no node type is named"):
        qhost.describe("Xnose")
    kinds = {(p["name"], p["kind"]) for p in qhost.plugins()}
    assert ("Link Shader", "shader") in kinds


def test_the_shader_list_and_its_batch(examples):
    doc = qhost.load("shader-list.scene.json")
    rows = doc.shader_list()
    assert rows[0]["name"] == "Materials" and {"depth", "channel", "link", "missing"} <= rows[0].keys()
    before = doc.shader_list()
    report = doc.list_do(["fold-all"], dry_run=True)
    assert report["dry_run"] and report["folded"]
    assert doc.shader_list() == before
    with pytest.raises(qhost.Error, match='does not know "fold-al"'):
        doc.list_do(["fold-al"])
