#!/usr/bin/env python3
"""Writes the glTF fixture documents into a folder and, reading them back
with json and struct, the values the reader must produce (expected.json):

  grid.gltf + grid.bin  a skinned, animated grid of 100 x 100 quads
  datauri.gltf          a triangle whose buffer is a data URI
  nouri.gltf + nouri.bin  a quad whose buffer has no "uri" (the caller
                          hands nouri.bin over as "BIN")

usage: fixtures.py <folder>
"""

import base64
import json
import math
import os
import struct
import sys

FLOAT, UBYTE, USHORT, UINT = 5126, 5121, 5123, 5125


class Buffer:
    def __init__(self):
        self.data = bytearray()
        self.views = []
        self.accessors = []

    def add(self, fmt, values, count, kind, component):
        while len(self.data) % 4:
            self.data.append(0)
        start = len(self.data)
        self.data += struct.pack("<%d%s" % (len(values), fmt), *values)
        self.views.append({"buffer": 0, "byteOffset": start, "byteLength": len(self.data) - start})
        self.accessors.append({"bufferView": len(self.views) - 1, "componentType": component,
                               "count": count, "type": kind})
        return len(self.accessors) - 1


def grid(folder):
    n = 100
    b = Buffer()
    pos, nor, uv, joints, weights = [], [], [], [], []
    for y in range(n + 1):
        for x in range(n + 1):
            pos += [x * 0.5, y * 0.25, math.sin(x * 0.1) * 0.5]
            nor += [0.0, 0.0, 1.0]
            uv += [x / n, y / n]
            if x < n // 2:
                joints += [0, 0, 0, 0]
                weights += [1.0, 0.0, 0.0, 0.0]
            else:
                joints += [1, 0, 0, 0]
                weights += [0.75, 0.25, 0.0, 0.0]
    idx = []
    for y in range(n):
        for x in range(n):
            a = y * (n + 1) + x
            idx += [a, a + 1, a + n + 2, a, a + n + 2, a + n + 1]
    count = (n + 1) * (n + 1)
    p = b.add("f", pos, count, "VEC3", FLOAT)
    no = b.add("f", nor, count, "VEC3", FLOAT)
    t = b.add("f", uv, count, "VEC2", FLOAT)
    j = b.add("B", joints, count, "VEC4", UBYTE)
    w = b.add("f", weights, count, "VEC4", FLOAT)
    i = b.add("I", idx, len(idx), "SCALAR", UINT)
    times = b.add("f", [0.0, 0.5, 2.0], 3, "SCALAR", FLOAT)
    moves = b.add("f", [0, 0, 0, 0, 1, 0, 0, 3, 0], 3, "VEC3", FLOAT)
    doc = {
        "asset": {"version": "2.0"},
        "buffers": [{"uri": "grid.bin", "byteLength": len(b.data)}],
        "bufferViews": b.views, "accessors": b.accessors,
        "materials": [{"name": "ground", "emissiveFactor": [0.1, 0.2, 0.3],
                       "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.6, 0.7, 1.0],
                                                "metallicFactor": 0.25, "roughnessFactor": 0.5}}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": p, "NORMAL": no, "TEXCOORD_0": t,
                                                   "JOINTS_0": j, "WEIGHTS_0": w},
                                    "indices": i, "material": 0}]}],
        "skins": [{"joints": [1, 2], "skeleton": 1}],
        "nodes": [{"name": "grid", "mesh": 0, "skin": 0},
                  {"name": "root", "translation": [0, 0, 1], "children": [2]},
                  {"name": "arm", "translation": [2, 0, 0]}],
        "scenes": [{"nodes": [0, 1]}],
        "animations": [{"channels": [{"sampler": 0, "target": {"node": 2, "path": "translation"}}],
                        "samplers": [{"input": times, "output": moves}]}],
    }
    with open(os.path.join(folder, "grid.bin"), "wb") as f:
        f.write(b.data)
    with open(os.path.join(folder, "grid.gltf"), "w") as f:
        json.dump(doc, f)


def triangle(folder):
    b = Buffer()
    p = b.add("f", [0, 0, 0, 1, 0, 0, 0, 2, 0], 3, "VEC3", FLOAT)
    i = b.add("H", [0, 1, 2], 3, "SCALAR", USHORT)
    doc = {
        "buffers": [{"uri": "data:application/octet-stream;base64," + base64.b64encode(b.data).decode(),
                     "byteLength": len(b.data)}],
        "bufferViews": b.views, "accessors": b.accessors,
        "materials": [{"name": "glass", "alphaMode": "BLEND", "doubleSided": True,
                       "pbrMetallicRoughness": {"baseColorFactor": [0.9, 0.9, 1.0, 0.5]}}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": p}, "indices": i, "material": 0}]}],
        "nodes": [{"name": "tri", "mesh": 0, "scale": [2, 2, 2]}],
        "scenes": [{"nodes": [0]}],
    }
    with open(os.path.join(folder, "datauri.gltf"), "w") as f:
        json.dump(doc, f)


def nouri(folder):
    b = Buffer()
    p = b.add("f", [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], 4, "VEC3", FLOAT)
    i = b.add("B", [0, 1, 2, 0, 2, 3], 6, "SCALAR", UBYTE)
    doc = {
        "buffers": [{"byteLength": len(b.data)}],
        "bufferViews": b.views, "accessors": b.accessors,
        "meshes": [{"primitives": [{"attributes": {"POSITION": p}, "indices": i}]}],
        "nodes": [{"name": "quad", "mesh": 0, "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1]}],
        "scenes": [{"nodes": [0]}],
    }
    with open(os.path.join(folder, "nouri.bin"), "wb") as f:
        f.write(b.data)
    with open(os.path.join(folder, "nouri.gltf"), "w") as f:
        json.dump(doc, f)


# ---- reading the documents back

def read(doc, data, index):
    acc = doc["accessors"][index]
    view = doc["bufferViews"][acc["bufferView"]]
    comps = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}[acc["type"]]
    fmt = {FLOAT: "f", UBYTE: "B", USHORT: "H", UINT: "I"}[acc["componentType"]]
    size = struct.calcsize("<" + fmt)
    start = view.get("byteOffset", 0) + acc.get("byteOffset", 0)
    stride = view.get("byteStride", 0) or comps * size
    return [struct.unpack_from("<%d%s" % (comps, fmt), data, start + k * stride) for k in range(acc["count"])]


def load(folder, name):
    with open(os.path.join(folder, name)) as f:
        doc = json.load(f)
    uri = doc["buffers"][0].get("uri")
    if uri is None:
        data = open(os.path.join(folder, name.replace(".gltf", ".bin")), "rb").read()
    elif uri.startswith("data:"):
        data = base64.b64decode(uri.split(",", 1)[1])
    else:
        data = open(os.path.join(folder, uri), "rb").read()
    return doc, data


def local(node):
    if "matrix" in node:
        m = node["matrix"]
        return [[m[r * 4 + c] for c in range(4)] for r in range(4)]
    t = node.get("translation", [0, 0, 0])
    s = node.get("scale", [1, 1, 1])
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    rot = [[1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0],
           [2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0],
           [2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0],
           [t[0], t[1], t[2], 1]]
    return [[rot[r][c] * (s[r] if r < 3 else 1) for c in range(4)] for r in range(4)]


def mul(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def expected(folder):
    out = {}
    for name in ("grid.gltf", "datauri.gltf", "nouri.gltf"):
        doc, data = load(folder, name)
        e = {"meshes": {}, "nodes": {}, "materials": {}, "joints": {}, "tracks": []}
        globals_ = {}

        def walk(i, parent):
            g = mul(local(doc["nodes"][i]), parent)
            globals_[i] = g
            for c in doc["nodes"][i].get("children", []):
                walk(c, g)
        ident = [[1 if r == c else 0 for c in range(4)] for r in range(4)]
        for r in doc["scenes"][0]["nodes"]:
            walk(r, ident)
        for i, node in enumerate(doc["nodes"]):
            e["nodes"][node["name"]] = [v for row in globals_[i] for v in row]
            if "mesh" in node:
                prim = doc["meshes"][node["mesh"]]["primitives"][0]
                idx = [v[0] for v in read(doc, data, prim["indices"])]
                pos = read(doc, data, prim["attributes"]["POSITION"])
                used = sorted(set(idx))
                e["meshes"][node["name"]] = {
                    "triangles": len(idx) // 3,
                    "vertices": len(used),
                    "min": [min(pos[k][a] for k in used) for a in range(3)],
                    "max": [max(pos[k][a] for k in used) for a in range(3)],
                }
                if "JOINTS_0" in prim:
                    joints = read(doc, data, prim["JOINTS_0"])
                    weights = read(doc, data, prim["WEIGHTS_0"])
                    skin = doc["skins"][node["skin"]]
                    for p, nodeIndex in enumerate(skin["joints"]):
                        verts, ws = [], []
                        for v in range(len(weights)):
                            for k in range(4):
                                if joints[v][k] == p and weights[v][k] > 0:
                                    verts.append(v)
                                    ws.append(weights[v][k])
                                    break
                        e["joints"][doc["nodes"][nodeIndex]["name"]] = {"vertices": verts, "weights": ws}
        for m in doc.get("materials", []):
            pbr = m.get("pbrMetallicRoughness", {})
            c = pbr.get("baseColorFactor", [1, 1, 1, 1])
            e["materials"][m["name"]] = {
                "diffuse": (list(c) + [1, 1, 1, 1][len(c):])[:4],
                "metallic": pbr.get("metallicFactor", 1.0),
                "roughness": pbr.get("roughnessFactor", 1.0),
                "emissive": list(m.get("emissiveFactor", [0, 0, 0])) + [1.0],
                "opacity": m.get("alphaMode") == "BLEND",
                "doubleSided": m.get("doubleSided", False),
            }
        for a in doc.get("animations", []):
            for ch in a["channels"]:
                times = [v[0] for v in read(doc, data, a["samplers"][ch["sampler"]]["input"])]
                e["tracks"].append({"node": doc["nodes"][ch["target"]["node"]]["name"],
                                    "duration": times[-1], "times": [t / times[-1] for t in times]})
        out[name] = e
    with open(os.path.join(folder, "expected.json"), "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    grid(folder)
    triangle(folder)
    nouri(folder)
    expected(folder)
