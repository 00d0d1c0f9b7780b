"""Checks scripts/dev/layout on a small tree and the codemodel CMake would
write for it. Run: /usr/bin/python3 -m pytest -q scripts/dev/layout_test.py"""
import json
import os
import subprocess
import sys

import pytest

LAYOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layout")

# Components: alpha links beta, beta links gamma (the reply names direct
# links only, so that reaching gamma from alpha takes the closure); gamma
# and gadget share lib/c; alpha's tests also link delta; delta links the
# header-only hdr_only, which only CMake's target graph knows; beta is
# compiled through a unity unit.
FILES = {
    "lib/a/alpha.h": "#pragma once\n",
    "lib/a/alpha.cc": '#include "lib/a/alpha.h"\n',
    "lib/a/alpha_test.cc": '#include "lib/a/alpha.h"\n#include <gtest/gtest.h>\n',
    "lib/a/alpha_testutil.h": "#pragma once\n\n\n",
    "lib/b/beta.h": "#pragma once\n",
    "lib/b/beta.cc": '#include "lib/b/beta.h"\n',
    "lib/c/gamma.h": "#pragma once\n",
    "lib/c/gamma.cc": '#include "lib/c/gamma.h"\n',
    "lib/c/gamma_util.h": '#pragma once\n#include "lib/c/gamma.h"\n',
    "lib/c/gadget.h": "#pragma once\n",
    "lib/c/gadget.cc": '#include "gadget.h"\n',
    "lib/d/delta.h": "#pragma once\n",
    "lib/d/delta.cc": '#include "lib/d/delta.h"\n',
    "lib/h/only.h": "#pragma once\n",
    "lib/h/CMakeLists.txt": "vantel_component(hdr_only PREFIXES only)\n",
}
TARGETS = {  # name: (type, folder, sources, direct dependencies)
    "alpha": ("STATIC_LIBRARY", "lib/a", ["lib/a/alpha.cc"], ["beta"]),
    "alpha_test": ("EXECUTABLE", "lib/a", ["lib/a/alpha_test.cc"], ["alpha", "delta"]),
    "beta": ("STATIC_LIBRARY", "lib/b", ["BUILD/lib/b/unity/beta_0.cc"], ["gamma"]),
    "gamma": ("STATIC_LIBRARY", "lib/c", ["lib/c/gamma.cc"], []),
    "gadget": ("STATIC_LIBRARY", "lib/c", ["lib/c/gadget.cc"], []),
    "delta": ("STATIC_LIBRARY", "lib/d", ["lib/d/delta.cc"], []),
}
GRAPH = """digraph "fake" {
    "node0" [ label = "delta", shape = octagon ];
    "node1" [ label = "hdr_only", shape = pentagon ];
    "node0" -> "node1"  // delta -> hdr_only
    "node2" [ label = "PkgConfig::RE2", shape = pentagon ];
    "node0" -> "node2"  // delta -> PkgConfig::RE2
}
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_tree(tmp, files=FILES, targets=TARGETS):
    src, build = str(tmp / "src"), str(tmp / "build")
    for rel, text in files.items():
        write(os.path.join(src, rel), text)
    write(os.path.join(build, "CMakeCache.txt"), "")
    write(os.path.join(build, "lib/b/unity/beta_0.cc"), '// Generated.\n#include "lib/b/beta.cc"\n')
    reply = os.path.join(build, ".cmake/api/v1/reply")
    entries = []
    for name, (kind, folder, sources, deps) in targets.items():
        entries.append({"name": name, "id": name + "::@x", "jsonFile": f"target-{name}.json"})
        write(os.path.join(reply, f"target-{name}.json"), json.dumps({
            "name": name, "id": name + "::@x", "type": kind, "paths": {"source": folder, "build": folder},
            "sources": [{"path": s.replace("BUILD", build)} for s in sources],
            "dependencies": [{"id": d + "::@x"} for d in deps]}))
    folders = sorted({t[1] for t in targets.values()} | {"lib/h"})
    write(os.path.join(reply, "codemodel-v2-1.json"), json.dumps({
        "paths": {"source": src, "build": build},
        "configurations": [{"directories": [{"source": d} for d in folders], "targets": entries}]}))
    write(os.path.join(reply, "index-1.json"), json.dumps(
        {"reply": {"codemodel-v2": {"jsonFile": "codemodel-v2-1.json"}}}))
    write(os.path.join(build, ".cmake/layout/targets.dot"), GRAPH)
    write(os.path.join(build, ".cmake/layout/reply"), "index-1.json\n")
    return src, build


def run(build, *args):
    p = subprocess.run([sys.executable, LAYOUT, build, *args], capture_output=True, text=True)
    return p.returncode, p.stdout


CASES = [  # (file, include added as its last line, offence or None)
    ("lib/a/alpha.cc", '"lib/b/beta.h"', None),
    ("lib/a/alpha.cc", '"lib/c/gamma.h"', None),  # through beta
    ("lib/c/gamma.cc", '"lib/a/alpha.h"', "includes lib/a/alpha.h of alpha, which gamma does not link"),
    ("lib/b/beta.cc", '"lib/a/alpha.h"', "includes lib/a/alpha.h of alpha, which beta does not link"),
    ("lib/a/alpha.h", '"lib/d/delta.h"', "includes lib/d/delta.h of delta, which alpha does not link"),
    ("lib/a/alpha.cc", '"lib/d/delta.h"', "includes lib/d/delta.h of delta, which alpha does not link"),
    ("lib/a/alpha_test.cc", '"lib/d/delta.h"', None),  # a test dependency
    ("lib/a/alpha_testutil.h", '"lib/d/delta.h"', None),  # a test header keeps to the test's links
    ("lib/a/alpha_test.cc", '"lib/c/gadget.h"', "includes lib/c/gadget.h of gadget, which alpha_test does not link"),
    # gamma_util.h has no .cc: it is gamma's by its name, not gadget's.
    ("lib/b/beta.cc", '"lib/c/gamma_util.h"', None),
    ("lib/d/delta.cc", '"lib/c/gamma_util.h"', "includes lib/c/gamma_util.h of gamma, which delta does not link"),
    ("lib/d/delta.cc", '"lib/h/only.h"', None),
    ("lib/c/gadget.cc", '"lib/h/only.h"', "includes lib/h/only.h of hdr_only, which gadget does not link"),
    ("lib/c/gadget.cc", '"../a/alpha.h"', "includes lib/a/alpha.h of alpha, which gadget does not link"),
    ("lib/c/gamma.cc", "<lib/a/alpha.h>", None),  # angle includes are the system's
    ("lib/c/gamma.cc", '"zlib.h"', None),  # not in the tree
]


@pytest.mark.parametrize("file,include,offence", CASES)
def test_include(tmp_path, file, include, offence):
    files = dict(FILES)
    files[file] += f"#include {include}\n"
    _, build = make_tree(tmp_path, files)
    rc, out = run(build)
    line = files[file].count("\n")
    if offence is None:
        assert rc == 0, out
        assert "does not link" not in out
    else:
        assert rc == 1, out
        assert f"{file}:{line}: {offence}\n" in out
        allow = tmp_path / "allow"
        allow.write_text(f"# being fixed\n{file}:{offence.split()[1]}\n")
        assert run(build, "--allow", str(allow))[0] == 0


def test_sizes(tmp_path):
    files = dict(FILES)
    targets = dict(TARGETS)
    many = [f"cli/big/big_{i}.cc" for i in range(61)]
    files.update({f: "int x;\n" for f in many})
    targets["big"] = ("STATIC_LIBRARY", "cli/big", many, [])
    _, build = make_tree(tmp_path, files, targets)
    rc, out = run(build)
    rows = {line.split()[0]: line.split()[1:] for line in out.splitlines() if line.strip()}
    # alpha.h, alpha.cc, alpha_test.cc and the test header, whose lines are tests'.
    assert rows["alpha"] == ["lib/a", "4", "2", "5"]
    assert rows["gamma"] == ["lib/c", "3", "4", "0"]
    assert rows["hdr_only"] == ["lib/h", "1", "1", "0"]
    assert rc == 0 and "  cli/big: 61 files, 61 lines" in out
    assert run(build, "--strict-size")[0] == 1


def test_entry_folder_size(tmp_path):
    # The program's entry holds at most 30 files, however small.
    for n, strict_rc in ((30, 0), (31, 1)):
        files = dict(FILES)
        targets = dict(TARGETS)
        entry = [f"cli/cmd/vantel/cmd_{i}.cc" for i in range(n)]
        files.update({f: "int x;\n" for f in entry})
        targets["vantel_cmd"] = ("STATIC_LIBRARY", "cli/cmd/vantel", entry, [])
        _, build = make_tree(tmp_path / str(n), files, targets)
        rc, out = run(build)
        assert rc == 0, out
        assert ("cli/cmd/vantel holds 31 files, over 30" in out) == (n == 31), out
        assert run(build, "--strict-size")[0] == strict_rc


@pytest.mark.parametrize("extra,offence", [
    ({"cli/internal/keys/CMakeLists.txt": "", "cli/internal/keys/key_parse/key_parse.h": "#pragma once\n"}, None),
    # A component standing in cli/internal itself, not in a subsystem folder.
    ({"cli/internal/key_parse/key_parse.h": "#pragma once\n"}, "cli/internal/key_parse"),
    # A folder without its list of components.
    ({"cli/internal/keys/key_parse/key_parse.h": "#pragma once\n"}, "cli/internal/keys"),
])
def test_internal_folders_are_subsystems(tmp_path, extra, offence):
    files = dict(FILES)
    files.update(extra)
    _, build = make_tree(tmp_path, files)
    rc, out = run(build)
    if offence is None:
        assert rc == 0, out
        assert "not a subsystem folder" not in out
    else:
        assert rc == 1, out
        assert f"not a subsystem folder of components:\n  {offence}\n" in out


@pytest.mark.parametrize("lines,rc", [(400, 0), (401, 1)])
def test_map_length(tmp_path, lines, rc):
    files = dict(FILES)
    files["docs/ARCHITECTURE.md"] = "line\n" * lines
    _, build = make_tree(tmp_path, files)
    got, out = run(build)
    assert got == rc, out
    assert ("docs/ARCHITECTURE.md holds 401 lines, over 400" in out) == (rc == 1), out


@pytest.mark.parametrize("file,text,offence", [
    # A hook's default that answers for a part not built.
    ("cli/app/x/x.cc", 'return "/x: not available in this build";\n', "cli/app/x/x.cc:2"),
    ("docs/ARCHITECTURE.md", "an unfilled hook answers not available in this build\n", "docs/ARCHITECTURE.md:2"),
    # A test holding the answer absent, and another wording.
    ("cli/app/x/x_test.cc", 'EXPECT_EQ(out.find("not available in this build"), npos);\n', None),
    ("cli/app/x/x.cc", 'return "x: not available on this platform";\n', None),
])
def test_stand_in_answers(tmp_path, file, text, offence):
    files = dict(FILES)
    files[file] = "// first line\n" + text
    _, build = make_tree(tmp_path, files)
    rc, out = run(build)
    if offence is None:
        assert rc == 0, out
        assert "answered by a hook left unfilled" not in out
    else:
        assert rc == 1, out
        assert f"answered by a hook left unfilled (every feature is built):\n  {offence}\n" in out


@pytest.mark.parametrize("file,include,offence", [
    ("cli/app/x/x.cc", "cli/internal/keys/k/k.h", None),
    ("cli/verbs/v/v.cc", "base/error.h", None),
    ("core/screen/model.cc", "headless-term/cell.h", None),  # the screen model stands on the emulator
    ("cli/cmd/vantel/main.cc", "cli/verbs/v/v.h", None),
    ("cli/app/x/x.cc", "cli/verbs/v/v.h", "cli/app and cli/verbs stand side by side"),
    ("cli/verbs/v/v_tmux_test.cc", "cli/app/testutil/rig.h", "cli/verbs and cli/app stand side by side"),
    ("cli/internal/routes/r/r.cc", "cli/app/x/x.h", "cli/app stands above cli/internal"),
    ("core/protocol/frame.cc", "core/screen/model.h", "core/screen stands above core"),
    ("core/protocol/frame.cc", "headless-term/cell.h", "headless-term stands above core"),
    ("base/files.cc", "cli/internal/keys/k/k.h", "cli/internal stands above base"),
    ("standin/harness.h", "cli/app/x/x.h", None),  # the stand-ins stand outside the layers
])
def test_layers(tmp_path, file, include, offence):
    files = dict(FILES)
    files[file] = f'// first line\n#include "{include}"\n'
    _, build = make_tree(tmp_path, files)
    rc, out = run(build)
    if offence is None:
        assert rc == 0, out
        assert "run up the layers" not in out
    else:
        assert rc == 1, out
        assert f"run up the layers or across the front-ends:\n  {file}:2: {include} ({offence})\n" in out
