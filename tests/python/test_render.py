"""Renders from Python: into files or into NumPy arrays, with progress, and stopped by Ctrl-C."""
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import numpy
import pytest

import qhost
from conftest import BUILD


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def test_an_in_memory_render_writes_nothing_and_answers_arrays(examples, tmp_path):
    doc = qhost.load("multipass.scene.json")
    before = listing(examples)
    result = doc.render(frames=range(0, 2), size=(24, 16), out=None)
    assert listing(examples) == before                    # not a picture, pass file or record
    assert [f.number for f in result.frames] == [0, 1] and result.files == []
    frame = result.frames[0]
    assert frame.files == []
    assert frame.picture.dtype == numpy.float32 and frame.picture.shape == (16, 24, 3)
    assert frame.passes and all(a.dtype == numpy.float32 and a.shape == (16, 24, 3)
                                for a in frame.passes.values())
    assert frame.picture.max() > 0


def test_the_arrays_hold_what_the_files_hold(examples):
    doc = qhost.load("multipass.scene.json")
    memory = doc.render(frames=0, size=(24, 16), out=None).frames[0]
    written = doc.render(frames=0, size=(24, 16), out="out").frames[0]
    assert written.files and all(f.exists() for f in written.files)
    assert numpy.array_equal(memory.picture, written.picture)
    assert memory.passes.keys() == written.passes.keys()
    exr = [f for f in written.files if f.suffix == ".exr"]
    assert exr                                            # the passes as files, beside the picture


def test_a_render_changes_nothing_in_the_document(examples, tmp_path):
    doc = qhost.load("demo.scene.json")
    # The scene hook's registry keeps each link's change count, which depends on how many nodes
    # the process made before; the first execution brings it up to date, before the render does.
    doc.execute()
    doc.save(tmp_path / "a.scene.json")
    doc.render(frames=range(0, 2), size=(16, 12), out=None)
    doc.save(tmp_path / "b.scene.json")
    assert (tmp_path / "a.scene.json").read_bytes() == (tmp_path / "b.scene.json").read_bytes()


def test_progress_is_reported_per_frame_and_the_kit_is_busy_meanwhile(examples):
    doc = qhost.load("demo.scene.json")
    seen = []

    def progress(frame):
        seen.append(frame.number)
        with pytest.raises(qhost.Error, match="a render is running"):
            doc.node("noise")

    doc.render(frames=range(0, 6, 2), size=(16, 12), progress=progress)
    assert seen == [0, 2, 4]
    assert doc.node("noise").name == "Noise"              # free again afterwards


def test_an_exception_in_the_callback_stops_the_render(examples):
    doc = qhost.load("demo.scene.json")

    def progress(frame):
        raise RuntimeError("enough")

    # The render runs ahead of the callback, by as many frames as finish while the calling thread
    # gets to it (tens of these small ones on a busy machine): the range is far longer than that.
    with pytest.raises(RuntimeError, match="enough"):
        doc.render(frames=range(0, 10000), size=(16, 12), out="out", progress=progress)
    written = listing(examples / "out")
    assert any("0000" in f for f in written)
    assert not any("9999" in f for f in written)


def test_other_threads_run_while_a_render_runs(examples):
    """The render leaves the GIL: a thread's pure-Python work ends before the render does."""
    doc = qhost.load("demo.scene.json")
    finished = []

    def count():                                # bytecode, which needs the GIL all along
        n = 0
        for i in range(1_500_000):
            n += i
        finished.append(time.monotonic())

    worker = threading.Thread(target=count)
    worker.start()
    doc.render(frames=range(0, 8), size=(320, 240), threads=1, out=None)
    render_ended = time.monotonic()
    worker.join()
    assert finished and finished[0] < render_ended


@pytest.mark.parametrize("options, text", [
    ({"frames": range(5, 1)}, "holds no frame"),
    ({"frames": range(5, 1, -1)}, "counts upwards"),
    ({"frames": "3:1"}, "frames:"),
    ({"size": (0, 10)}, "at least 1 x 1"),
    ({"threads": -1}, "threads"),
])
def test_render_options_are_checked(examples, options, text):
    doc = qhost.load("demo.scene.json")
    with pytest.raises(ValueError, match=text):
        doc.render(**options)


# Renders frames and reports each finished one on a line; the test sends Ctrl-C after the first.
# The frames are many more than finish while the signal travels on a busy machine.
CHILD = r"""
import pathlib, sys
import qhost
doc = qhost.load("demo.scene.json")
try:
    doc.render(frames=range(0, 400), size=(320, 240), threads=1, out="out",
               progress=lambda f: print("done", f.number, flush=True))
except KeyboardInterrupt:
    print("interrupted", flush=True)
doc.node("noise")
print("usable", flush=True)
"""


def test_ctrl_c_stops_at_the_next_row_and_raises_after_the_clean_up(examples):
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env, cwd=examples)
    lines = []
    for line in child.stdout:
        lines.append(line.strip())
        if line.startswith("done"):
            child.send_signal(signal.SIGINT)
            break
    rest, err = child.communicate(timeout=120)
    lines += rest.splitlines()
    assert child.returncode == 0, err
    assert "interrupted" in lines and lines[-1] == "usable"
    done = [int(l.split()[1]) for l in lines if l.startswith("done")]
    written = listing(examples / "out")
    pictures = sorted(int(f[5:9]) for f in written if f.startswith("demo_") and f.endswith(".png"))
    # The frames before the stop are complete (a frame may finish while the signal travels);
    # the stopped frame and those after it wrote nothing.
    assert done and pictures == list(range(len(pictures))) and done[-1] < len(pictures) < 400
    assert not any(f"{n:04d}." in f for f in written for n in range(len(pictures), 400)), written


# A sphere coloured by a texture that is not there, reached through a link shader.
WOOD = """{"version": 1,
  "materials": [{"type": "Mmaterial", "name": "Wood", "key": "wood",
    "data": {"MATERIAL_COLOR_SHADER": {"link": "link"}},
    "shaders": [
      {"type": "Xbitmap", "name": "Wood Map", "key": "map",
       "data": {"BITMAPSHADER_FILENAME": "tex/wood.png"}},
      {"type": "xlink", "name": "Wood Link", "key": "link",
       "data": {"XLINK_SHADER": {"link": "map"}}}]}],
  "objects": [
    {"type": "Ocamera", "name": "Camera", "data": {"CAMERA_POSITION": [0.0, 0.0, -3.0]}},
    {"type": "Olight", "name": "Light", "data": {"LIGHT_POSITION": [2.0, 3.0, -4.0]}},
    {"type": "Osphere", "name": "Ball", "data": {"SPHERE_MATERIAL": {"link": "wood"}}}]}"""


def test_a_frame_that_fails_raises_render_error_with_what_was_done(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "wood.scene.json").write_text(WOOD)
    doc = qhost.load("wood.scene.json")
    with pytest.raises(qhost.RenderError) as caught:
        doc.render(frames=range(0, 3), size=(16, 12), out="out")
    assert str(caught.value).startswith(
        'the shader "Wood Link" of the material "Wood" could not prepare for frame 0')
    assert caught.value.result.frames == [] and not (tmp_path / "out" / "wood_0000.png").exists()

    with pytest.raises(qhost.RenderError) as caught:
        doc.render(frames=range(0, 3), size=(16, 12), out="out", write_failed_frames=True)
    assert sorted(p.name for p in (tmp_path / "out").glob("*.png")) == [
        "wood_0000.png", "wood_0001.png", "wood_0002.png"]
