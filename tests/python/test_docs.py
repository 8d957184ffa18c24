"""docs/python.md: its Python examples run in turn as one script in a copy of docs/examples."""
import re

from conftest import SOURCE


def test_the_documented_examples_run(examples, capsys):
    text = (SOURCE / "docs" / "python.md").read_text()
    blocks = re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)
    assert len(blocks) >= 6
    scope = {}
    for block in blocks:
        exec(compile(block, "docs/python.md", "exec"), scope)
    out = capsys.readouterr().out
    assert "Stone Noise Xnoise stone-noise materials/Stone/shaders/Noise" in out
    assert "frame 1 done" in out


def test_the_readmes_example_runs(monkeypatch):
    monkeypatch.chdir(SOURCE)
    text = (SOURCE / "README.md").read_text()
    blocks = re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)
    assert blocks
    scope = {}
    for block in blocks:
        exec(compile(block, "README.md", "exec"), scope)
    assert scope["pixels"].shape == (240, 320, 3)
