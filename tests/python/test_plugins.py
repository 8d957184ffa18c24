"""The module finds plug-ins as qhost finds them: its plug-in folder and $QHOST_PLUGIN_PATH."""
import json
import os
import subprocess
import sys

from conftest import BUILD


def test_plugins_are_found_and_listed_as_qhost_finds_and_lists_them(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"), XDG_CONFIG_HOME=str(tmp_path),
               QHOST_PLUGIN_PATH=f"{tmp_path}/missing:{BUILD}/test_plugins/probe_plugin")
    script = "import json, qhost; print(json.dumps(qhost.plugins()))"
    module = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                            text=True, check=True)
    program = subprocess.run([str(BUILD / "qhost"), "plugins", "--json"], env=env,
                             capture_output=True, text=True, check=True)
    listed = json.loads(module.stdout.splitlines()[-1])
    assert listed == json.loads(program.stdout)
    assert {"Link Shader", "Shader List"} <= {o["name"] for o in listed}
    # Both looked in the same folders, and said the same of those that did not serve.
    said = module.stdout + module.stderr
    assert f"{tmp_path}/missing: no such plug-in folder (in $QHOST_PLUGIN_PATH), passed over" in said
    assert "probe_plugin.so: PluginMessage(PLUGINMSG_INIT_SYS) answered false" in said
