"""The script that the module's issue shows, run as written on the demo scene."""
import shutil

import numpy

from conftest import EXAMPLES


def test_the_snippet_runs_as_written(tmp_path, monkeypatch, capsys):
    shutil.copy(EXAMPLES / "demo.scene.json", tmp_path / "shot.scene.json")
    monkeypatch.chdir(tmp_path)

    import qhost
    doc = qhost.load("shot.scene.json")           # the scene file's checks; qhost.SceneError with .where
    for mat in doc.materials:
        for sh in mat.shaders:                     # the shader trees, as the shader list shows them
            print(mat.name, sh.name, sh.type, sh.key, sh.path)
    noise = doc.node("noise")                      # by key or by path ("Source/Noise")
    noise["NOISESHADER_SCALE"] = 8.0               # by symbol, checked against the description
    with doc.undo_step():                          # one undo step for several edits
        ...
    doc.execute()                                  # the scene hooks' pass
    print(doc.describe("xlink"))                   # what `qhost describe` answers, as data
    rows = doc.shader_list(search="Noise")         # the shader list's rows, as `list --json`
    report = doc.list_do(["bake-all", "delete-missing-textures"], dry_run=True)
    result = doc.render(frames=range(1001, 1011), size=(640, 360), out="out", threads=0)
    for frame in result.frames: print(frame.number, frame.files, frame.seconds)
    pixels = result.frames[0].picture              # a NumPy array, float32, linear, H x W x C
    doc.save("out/shot.scene.json")

    printed = capsys.readouterr().out
    assert "Source Noise Xnoise noise materials/Source/shaders/Noise" in printed
    assert doc.node("Source/Noise") == noise
    assert noise["NOISESHADER_SCALE"] == 8.0
    assert "'type': 'xlink'" in printed
    assert any(r["found"] and r["name"] == "Noise" for r in rows)
    assert report["dry_run"] is True and [c["command"] for c in report["commands"]] == [
        "bake-all", "delete-missing-textures"]
    assert [f.number for f in result.frames] == list(range(1001, 1011))
    assert all(f.exists() for frame in result.frames for f in frame.files)
    assert (tmp_path / "out" / "demo_1001.png").exists() or any(
        "1001" in f.name for f in result.frames[0].files)
    assert pixels.dtype == numpy.float32 and pixels.shape[:2] == (360, 640)
    assert pixels.max() > 0
    assert (tmp_path / "out" / "shot.scene.json").exists()
