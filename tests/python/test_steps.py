"""Every step of an action file has its Python form: the documented examples, translated line
by line into method calls, run as `qhost run` runs them."""
import json
import re

import pytest

import qhost
from conftest import SOURCE, EXAMPLES

# The action files of docs/examples that run to the end, with the scene each runs on.
RUNS = [
    ("shaders.scene.json", "shaders.actions.json"),
    ("shaders.scene.json", "interface.actions.json"),
    ("demo.scene.json", "render.actions.json"),
    ("multipass.scene.json", "multipass.actions.json"),
    ("shader-list.scene.json", "window.actions.json"),
    ("shader-list.scene.json", "window-menu.actions.json"),
]


def documented_actions():
    text = (SOURCE / "docs" / "actions.md").read_text()
    return sorted(set(re.findall(r"^### (\w+)(?: and (\w+))?", text, re.M)[i][j]
                      for i in range(len(re.findall(r"^### ", text, re.M)))
                      for j in (0, 1)) - {""})


def test_every_documented_action_is_a_method():
    actions = documented_actions()
    assert {"set", "press", "menu", "choose", "window", "window_menu", "undo", "redo"} <= set(actions)
    for action in actions:
        assert callable(getattr(qhost.Document, action)), action


def run_translated(doc, steps):
    for step in steps:
        members = {k: v for k, v in step.items() if k != "action"}
        if step["action"] == "render":
            doc.step("render", **members)             # doc.render is the render with arrays
        else:
            getattr(doc, step["action"])(**members)


@pytest.mark.parametrize("scene, actions", RUNS)
def test_the_examples_translate_line_by_line(examples, scene, actions):
    steps = json.loads((EXAMPLES / actions).read_text())
    # The outside requests are the process's: the run starts with none, as a new qhost does.
    qhost.clear_requests()
    with qhost.load(scene) as doc:
        run_translated(doc, steps)
        # The window is the process's, as the host's is: it keeps its check box for the next
        # document, so the next test starts it as a new process would.
        doc.window("open")
        doc.window("tick", value=False)
        doc.window("close")


def test_a_failed_expectation_raises_as_qhost_reports_it(examples):
    steps = json.loads((EXAMPLES / "failing-expect.actions.json").read_text())
    with qhost.load("shaders.scene.json") as doc, pytest.raises(qhost.Error) as caught:
        run_translated(doc, steps)
    assert str(caught.value) == ("expect: expected NOISESHADER_SCALE of stone-noise to be 3.0, "
                                 "seen 2.5")


def test_positional_values_follow_the_steps_members(shaders):
    noise = shaders.node("stone-noise")
    shaders.set(noise, "NOISESHADER_SCALE", 2.0)
    assert noise["NOISESHADER_SCALE"] == 2.0
    made = shaders.insert("Xcolor", "materials/Stone/shaders", name="Red", key="red")
    assert made.name == "Red" and made == shaders.node("red")
    with pytest.raises(qhost.Error) as caught:         # a node is named as an action file names it
        shaders.expect(made, "COLORSHADER_COLOR", [0.0, 0.0, 1.0])
    assert str(caught.value).startswith("expect: expected COLORSHADER_COLOR of red to be")
    with pytest.raises(qhost.Error) as caught:
        shaders.expect(shaders.node("Stone/Grey"), "COLORSHADER_COLOR", [0.0, 0.0, 1.0])
    assert " of stone-grey to be" in str(caught.value)
    shaders.undo()
    assert not made.alive
    with pytest.raises(qhost.Error, match="at most"):
        shaders.undo(1)


def test_an_action_file_runs_on_the_document(examples):
    with qhost.load("shaders.scene.json") as doc:
        doc.run("shaders.actions.json")
        with pytest.raises(qhost.Error, match=r"failing-expect.actions.json: /4 \(expect\)"):
            doc.run("failing-expect.actions.json")
