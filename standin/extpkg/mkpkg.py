#!/usr/bin/python3
"""Builds signed extension packages and catalogs for the tests.

A catalog folder holds what a download host serves: the channel's list
(extensions/<channel>.json) and, per package, the zip, its signed sums file
SHA256SUMS.txt and that file's minisign signature, the signature made by the
real minisign with a test key.

    mkpkg.py catalog OUT --key SECKEY [--fault NAME]... [options]
    mkpkg.py zip OUT LAYOUT.json

With --merge the package is added to the list already in OUT (replacing an
entry of the same name in its place) and its files go to pkg/<name>-<version>/, so one
folder serves several packages.

The zip form writes one archive from a JSON list of entries, for the zip
reader's own tests:
    {"name": "a", "data": "text" | "hex": "cafe" | "size": N,
     "mode": 0o644, "system": 3, "attr": <raw external attributes>,
     "stored": true, "method": "bzip2", "zip64": true, "bad_crc": true}
with top-level options in an object form {"entries": [...], "zip64_end": true,
"stream": true}.

Faults (--fault, any number) are named after what they break; see FAULTS.
"""

import argparse
import base64
import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile

S_IFREG = 0o100000
S_IFLNK = 0o120000
MIB16 = 16 << 20

FAULTS = {
    "sums-edited": "SHA256SUMS.txt changed after it was signed",
    "other-key": "signed with --other-key",
    "comment-edited": "the trusted comment changed after signing",
    "ed-relabel": "a prehashed signature labelled Ed",
    "two-newlines": "the signature file ends in two line feeds",
    "other-stamp": "the signature names another stamp than the entry",
    "zip-byte": "one byte of the zip flipped after it was summed",
    "link": "the tool is a symbolic link entry",
    "dotdot": "an entry named ../x",
    "duplicate": "the tool twice in the zip",
    "big": "a payload file of 16 MiB and one byte",
    "exact16": "a payload file of exactly 16 MiB",
    "unlisted-manifest": "extension.json left out of the inner sums",
    "entry-version": "the entry says 1.2.1 for a 1.2.0 manifest",
    "legacy": "signed in the legacy (not prehashed) form",
    "bad-crc": "the tool's stored CRC-32 is wrong",
    "macho": "the tool is a Mach-O file",
    "blank-stamp": "the entry's stamp holds a space",
    "cr-key": "the entry's zip key holds a carriage return",
}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Unseekable(io.RawIOBase):
    """A write-only stream without seek: zipfile then writes data descriptors."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def entry_body(e):
    if "body" in e:
        return e["body"]
    if "hex" in e:
        return bytes.fromhex(e["hex"])
    if "size" in e:
        return (e.get("fill", "x").encode() * (e["size"] // max(1, len(e.get("fill", "x"))) + 1))[: e["size"]]
    if "random" in e:
        return os.urandom(e["random"])
    return e.get("data", "").encode()


def build_zip(entries, zip64_end=False, stream=False):
    """The bytes of a zip of entries (dicts as in the module's doc)."""
    warnings.filterwarnings("ignore", "Duplicate name", UserWarning)  # duplicates are made on purpose
    out = Unseekable() if stream else io.BytesIO()
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    if zip64_end:
        zipfile.ZIP_FILECOUNT_LIMIT = 0  # writes the zip64 end records whatever the count
    try:
        with zipfile.ZipFile(out, "w") as zf:
            for e in entries:
                info = zipfile.ZipInfo(e["name"], date_time=(2024, 1, 2, 3, 4, 6))
                info.create_system = e.get("system", 3)
                if "attr" in e:
                    info.external_attr = e["attr"]
                else:
                    mode = e.get("mode", 0o644)
                    kind = S_IFLNK if e.get("link") else S_IFREG
                    info.external_attr = ((kind | mode) & 0xFFFF) << 16
                info.compress_type = zipfile.ZIP_STORED if e.get("stored") else zipfile.ZIP_DEFLATED
                if e.get("method") == "bzip2":
                    info.compress_type = zipfile.ZIP_BZIP2
                body = entry_body(e)
                with zf.open(info, "w", force_zip64=bool(e.get("zip64"))) as w:
                    w.write(body)
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit
    data = bytearray(out.buf if stream else out.getvalue())
    if zip64_end:
        # Mark the classic end record as overflowing, so a reader must take
        # the zip64 one.
        end = data.rfind(b"PK\x05\x06")
        struct.pack_into("<HHII", data, end + 8, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    for e in entries:
        if e.get("bad_crc"):
            corrupt_crc(data, e["name"].encode())
    return bytes(data)


def corrupt_crc(data, name):
    """Flips a bit of the CRC-32 the local and central headers of name record."""
    # (signature, offset of the name's length, header size, offset of the CRC)
    for sig, name_len_at, size, crc_at in ((b"PK\x03\x04", 26, 30, 14), (b"PK\x01\x02", 28, 46, 16)):
        pos = data.find(sig)
        while pos >= 0:
            n = struct.unpack_from("<H", data, pos + name_len_at)[0]
            if bytes(data[pos + size : pos + size + n]) == name:
                data[pos + crc_at] ^= 1
            pos = data.find(sig, pos + 4)


def sums_text(files):
    return "".join("%s  %s\n" % (sha256(body), name) for name, body in files)


def minisign_sign(key, message, comment, legacy=False):
    """The signature file minisign writes for message under key."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "m")
        with open(path, "wb") as f:
            f.write(message)
        argv = ["minisign", "-S", "-s", key, "-m", path, "-t", comment, "-x", path + ".minisig"]
        if legacy:
            argv.insert(2, "-l")
        subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(path + ".minisig", "rb") as f:
            return f.read()


def relabel(sig, algorithm):
    """The signature file with line 2's algorithm bytes replaced."""
    lines = sig.split(b"\n")
    raw = base64.b64decode(lines[1])
    lines[1] = base64.b64encode(algorithm + raw[2:])
    return b"\n".join(lines)


def from_folder(folder):
    """The manifest bytes and payload of a fixture folder: its extension.json
    as written, and every file the manifest names (files, then hook files)
    with the mode it has there."""
    with open(os.path.join(folder, "extension.json"), "rb") as f:
        manifest_json = f.read()
    manifest = json.loads(manifest_json)
    names = list(manifest.get("files", []))
    for hook in manifest.get("hooks", {}).values():
        if hook["file"] not in names:
            names.append(hook["file"])
    payload = []
    for n in names:
        path = os.path.join(folder, n)
        with open(path, "rb") as f:
            body = f.read()
        payload.append({"name": n, "body": body, "mode": os.stat(path).st_mode & 0o777})
    return manifest, manifest_json, payload


def package(args):
    faults = set(args.fault)
    unknown = faults - set(FAULTS)
    if unknown:
        sys.exit("mkpkg: unknown fault " + ", ".join(sorted(unknown)))
    if args.source:
        manifest, manifest_json, payload = from_folder(args.source)
        args.name, args.version = manifest["name"], manifest["version"]
    name, version = args.name, args.version
    component = "vantel.extensions." + name
    stamp = args.stamp
    if not args.source:
        manifest, manifest_json, payload = default_package(args, faults)
    write_package(args, faults, name, version, component, stamp, manifest, manifest_json, payload)


def default_package(args, faults):
    """The notes package: one tool and, as asked, large payload files."""
    manifest = {
        "name": args.name,
        "version": args.version,
        "min_vantel": "0.1.0",
        "target": "linux-amd64",
        "install_root": "~/.local/bin",
        "files": ["bin/tool"],
    }
    tool = b"#!/bin/sh\necho notes\n"
    if "macho" in faults:
        tool = bytes.fromhex("cffaedfe07000001") + b"\0" * 24
    payload = [{"name": "bin/tool", "body": tool, "mode": int(args.tool_mode, 8)}]
    if "big" in faults or "exact16" in faults:
        size = MIB16 + (1 if "big" in faults else 0)
        payload.append({"name": "data/big", "body": b"\0" * size, "mode": 0o644})
    left = args.payload_size
    i = 0
    while left > 0:
        n = min(left, MIB16 - 1)
        payload.append({"name": "data/blob-%d" % i, "body": os.urandom(n), "mode": 0o644})
        left -= n
        i += 1
    manifest["files"] = [p["name"] for p in payload]
    return manifest, (json.dumps(manifest, indent=2) + "\n").encode(), payload


def write_package(args, faults, name, version, component, stamp, manifest, manifest_json, payload):
    inner = [("extension.json", manifest_json)] + [(p["name"], p["body"]) for p in payload]
    listed = [f for f in inner if not ("unlisted-manifest" in faults and f[0] == "extension.json")]
    entries = [{"name": "SHA256SUMS", "data": sums_text(listed)}, {"name": "extension.json", "data": manifest_json.decode()}]
    for p in payload:
        e = {"name": p["name"], "body": p["body"], "mode": p["mode"]}
        if p["name"] == "bin/tool" and not args.source:
            e["system"] = args.tool_system
            e["stored"] = "bad-crc" in faults
            e["bad_crc"] = "bad-crc" in faults
            e["link"] = "link" in faults
        entries.append(e)
    if "duplicate" in faults:
        entries.append(dict(entries[2]))
    if "dotdot" in faults:
        entries.append({"name": "../x", "data": "x"})
    zip_bytes = build_zip(entries)

    zip_name = "%s-%s.zip" % (name, version)
    outer = sums_text([(zip_name, zip_bytes)]).encode()
    signed_stamp = "another-stamp" if "other-stamp" in faults else stamp
    key = args.other_key if "other-key" in faults else args.key
    sig = minisign_sign(key, outer, "vantel %s %s" % (component, signed_stamp), legacy="legacy" in faults)
    if "sums-edited" in faults:
        outer += ("%s  %s\n" % ("0" * 64, "extra.zip")).encode()
    if "comment-edited" in faults:
        sig = sig.replace(b"trusted comment: vantel", b"trusted comment: vantel ", 1)
    if "ed-relabel" in faults:
        sig = relabel(sig, b"Ed")
    if "two-newlines" in faults:
        sig += b"\n"
    signed_digest = sha256(zip_bytes)
    if "zip-byte" in faults:
        flipped = bytearray(zip_bytes)
        flipped[len(flipped) // 2] ^= 0xFF
        zip_bytes = bytes(flipped)

    # Merged into a list of several packages, each package has a folder of
    # its own.
    key_dir = "pkg/%s-%s" % (name, version) if args.merge else "pkg"
    pkg = os.path.join(args.out, key_dir)
    os.makedirs(pkg, exist_ok=True)
    os.makedirs(os.path.join(args.out, "extensions"), exist_ok=True)
    for fname, body in ((zip_name, zip_bytes), ("SHA256SUMS.txt", outer), ("SHA256SUMS.txt.minisig", sig),
                        ("extension.json", manifest_json)):
        with open(os.path.join(pkg, fname), "wb") as f:
            f.write(body)
    entry = {
        "name": name,
        "component": component,
        "version": "1.2.1" if "entry-version" in faults else version,
        "stamp": "a b" if "blank-stamp" in faults else stamp,
        "min_vantel": manifest["min_vantel"],
        "zip": key_dir + "/" + ("notes\r.zip" if "cr-key" in faults else zip_name),
        "sha256": signed_digest,
        "sha256sums": key_dir + "/SHA256SUMS.txt",
        "minisig": key_dir + "/SHA256SUMS.txt.minisig",
        "manifest": key_dir + "/extension.json",
    }
    for member in ("api", "min_ravudid"):
        if member in manifest:
            entry[member] = manifest[member]
    list_path = os.path.join(args.out, "extensions", args.channel + ".json")
    entries = [entry]
    if args.merge and os.path.exists(list_path):
        with open(list_path) as f:
            kept = json.load(f)["extensions"]
        names = [e["name"] for e in kept]
        if name in names:
            kept[names.index(name)] = entry
            entries = kept
        else:
            entries = kept + [entry]
    doc = {"channel": args.channel, "updated": "2024-01-02T03:04:05Z", "extensions": entries}
    text = json.dumps(doc, indent=2) + "\n"
    if args.pad_list:
        if len(text) > args.pad_list:
            sys.exit("mkpkg: the list is already %d bytes" % len(text))
        text = text[:-1] + " " * (args.pad_list - len(text)) + "\n"
    with open(list_path, "w") as f:
        f.write(text)
    print(json.dumps({"zip": zip_name, "sha256": entry["sha256"], "stamp": stamp}))


def main(argv):
    p = argparse.ArgumentParser(prog="mkpkg.py")
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("catalog")
    c.add_argument("out")
    c.add_argument("--key", required=True, help="the minisign secret key that signs")
    c.add_argument("--other-key", help="the key of the other-key fault")
    c.add_argument("--fault", action="append", default=[], choices=sorted(FAULTS))
    c.add_argument("--name", default="notes")
    c.add_argument("--version", default="1.2.0")
    c.add_argument("--stamp", default="20240102-abc123")
    c.add_argument("--channel", default="production")
    c.add_argument("--tool-mode", default="0755")
    c.add_argument("--tool-system", type=int, default=3)
    c.add_argument("--payload-size", type=int, default=0, help="bytes of random payload files besides the tool")
    c.add_argument("--pad-list", type=int, default=0, help="pad the list with blanks to this many bytes")
    c.add_argument("--merge", action="store_true",
                   help="add the package to the list in OUT (replacing one of its name), in a folder of its own")
    c.add_argument("--from", dest="source", help="a fixture folder: its extension.json and the files it names")
    z = sub.add_parser("zip")
    z.add_argument("out")
    z.add_argument("layout")
    args = p.parse_args(argv)
    if args.cmd == "catalog":
        if "other-key" in args.fault and not args.other_key:
            sys.exit("mkpkg: the other-key fault needs --other-key")
        package(args)
    else:
        with open(args.layout) as f:
            layout = json.load(f)
        if isinstance(layout, list):
            layout = {"entries": layout}
        with open(args.out, "wb") as f:
            f.write(build_zip(layout["entries"], layout.get("zip64_end", False), layout.get("stream", False)))


if __name__ == "__main__":
    main(sys.argv[1:])
