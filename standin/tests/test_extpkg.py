"""The package maker and the HTTPS catalog host of the extension tests,
checked against the real minisign, Python's zipfile and ssl client."""

import base64
import hashlib
import json
import os
import select
import ssl
import subprocess
import urllib.error
import urllib.request
import zipfile

import pytest

from conftest import WAIT, child_env

EXTPKG = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "extpkg")


def keypair(folder, name):
    pub, sec = os.path.join(folder, name + ".pub"), os.path.join(folder, name + ".key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return pub, sec


def mkpkg(*args):
    out = subprocess.run(["/usr/bin/python3", os.path.join(EXTPKG, "mkpkg.py")] + list(args),
                         check=True, capture_output=True, env=child_env())
    return json.loads(out.stdout)


def verify(pub, folder):
    """minisign's own verdict on the package's sums file."""
    return subprocess.run(["minisign", "-V", "-p", pub, "-m", os.path.join(folder, "SHA256SUMS.txt")],
                          capture_output=True, text=True)


@pytest.fixture(name="keys")
def fixture_keys(tmp_path):
    return keypair(str(tmp_path), "release")


def test_a_package_is_signed_and_summed(tmp_path, keys):
    pub, sec = keys
    out = str(tmp_path / "cat")
    made = mkpkg("catalog", out, "--key", sec)
    pkg = os.path.join(out, "pkg")
    v = verify(pub, pkg)
    assert v.returncode == 0, v.stderr
    assert "Trusted comment: vantel vantel.extensions.notes " + made["stamp"] in v.stdout
    with open(os.path.join(pkg, "SHA256SUMS.txt.minisig"), "rb") as f:
        lines = f.read().split(b"\n")
    assert len(lines) == 5 and lines[4] == b""  # four lines, each ending in a line feed
    assert base64.b64decode(lines[1])[:2] == b"ED"  # prehashed

    with open(os.path.join(pkg, made["zip"]), "rb") as f:
        zip_bytes = f.read()
    with open(os.path.join(pkg, "SHA256SUMS.txt")) as f:
        assert f.read() == "%s  %s\n" % (hashlib.sha256(zip_bytes).hexdigest(), made["zip"])
    with open(os.path.join(out, "extensions", "production.json")) as f:
        entry = json.load(f)["extensions"][0]
    assert entry["sha256"] == made["sha256"] == hashlib.sha256(zip_bytes).hexdigest()

    with zipfile.ZipFile(os.path.join(pkg, made["zip"])) as zf:
        assert zf.namelist() == ["SHA256SUMS", "extension.json", "bin/tool"]
        tool = zf.getinfo("bin/tool")
        assert tool.create_system == 3 and tool.external_attr >> 16 == 0o100755
        inner = zf.read("SHA256SUMS").decode()
        for name in ("extension.json", "bin/tool"):
            assert "%s  %s\n" % (hashlib.sha256(zf.read(name)).hexdigest(), name) in inner
        assert json.loads(zf.read("extension.json"))["files"] == ["bin/tool"]


def test_faults_break_what_they_name(tmp_path, keys):
    pub, sec = keys
    _, other = keypair(str(tmp_path), "other")
    cases = {
        "legacy": (0, b"Ed"),
        "sums-edited": (1, b"ED"),
        "other-key": (1, b"ED"),
        "comment-edited": (1, b"ED"),
        "ed-relabel": (1, b"Ed"),
    }
    for fault, (code, algorithm) in cases.items():
        out = str(tmp_path / fault)
        mkpkg("catalog", out, "--key", sec, "--other-key", other, "--fault", fault)
        pkg = os.path.join(out, "pkg")
        assert verify(pub, pkg).returncode == code, fault
        with open(os.path.join(pkg, "SHA256SUMS.txt.minisig"), "rb") as f:
            assert base64.b64decode(f.read().split(b"\n")[1])[:2] == algorithm, fault

    out = str(tmp_path / "dup")
    made = mkpkg("catalog", out, "--key", sec, "--fault", "duplicate", "--fault", "dotdot", "--fault", "link")
    with zipfile.ZipFile(os.path.join(out, "pkg", made["zip"])) as zf:
        names = zf.namelist()
        assert names.count("bin/tool") == 2 and "../x" in names
        assert zf.getinfo("bin/tool").external_attr >> 16 == 0o120755


class Server:
    def __init__(self, root, state, answers=()):
        argv = ["/usr/bin/python3", os.path.join(EXTPKG, "serve.py"), root, "--state", state]
        for a in answers:
            argv += ["--answer", a]
        self.state = state
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, env=child_env())
        ready, _, _ = select.select([self.proc.stdout], [], [], WAIT)
        line = self.proc.stdout.readline().decode() if ready else ""
        assert line.startswith("port "), line
        self.base = "https://127.0.0.1:%d" % int(line.split()[1])
        self.ctx = ssl.create_default_context(cafile=os.path.join(state, "cert.pem"))

    def get(self, path):
        try:
            with urllib.request.urlopen(self.base + path, context=self.ctx, timeout=WAIT) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def test_the_host_serves_files_and_set_answers(tmp_path):
    root = tmp_path / "root"
    (root / "extensions").mkdir(parents=True)
    (root / "extensions" / "production.json").write_text("{}\n")
    (tmp_path / "outside").write_text("secret")
    s = Server(str(root), str(tmp_path / "state"),
               ["/empty=204", "/gone=404", "/big=big:3000000", "/moved=redirect:/extensions/production.json"])
    try:
        assert s.get("/extensions/production.json") == (200, b"{}\n")
        assert s.get("/extensions/missing.json")[0] == 404
        assert s.get("/../outside")[0] == 404
        assert s.get("/empty") == (204, b"")
        assert s.get("/gone")[0] == 404
        status, body = s.get("/big")
        assert status == 200 and body == b"x" * 3000000
        assert s.get("/moved") == (200, b"{}\n")
        with open(os.path.join(s.state, "requests.log")) as f:
            paths = [json.loads(line)["path"] for line in f]
        assert paths[0] == "/extensions/production.json" and paths[-1] == "/extensions/production.json"
        assert "/moved" in paths
        # Without the run's certificate a client refuses the host.
        with pytest.raises(urllib.error.URLError):
            urllib.request.urlopen(s.base + "/empty", timeout=WAIT)
    finally:
        s.stop()
