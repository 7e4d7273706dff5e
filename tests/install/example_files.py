"""The files of the examples' tests (ExampleTest.cmake):

  python3 example_files.py tone SOUND.wav     writes a sound for first-sound:
                                              0.25 s of 440 Hz, 16-bit mono
  python3 example_files.py house PICTURE.png  checks the picture first-scene
                                              saves of its house: 640x480,
                                              the house the right way up, its
                                              red roof above its light walls
  python3 example_files.py same-commands OURS THEIRS FOLDER FILE...
      checks that the build THEIRS, a project with the engine as its
      sub-project in its folder FOLDER, compiles each object of the engine
      as the engine's own build OURS does: the same files, by the same
      commands but for where the build lies; and that the FILEs (libraries
      of the engine, relative to the engine's build folder) are made of
      those objects only
  python3 example_files.py made-by-all GRAPH KIND:NAME...
      checks that the build whose target `all` the graph GRAPH shows
      (`ninja -t graph all`) links exactly the programs and libraries
      given (program:first-scene, library:libfw_rtl.a, ...)
  python3 example_files.py compile-as COMMANDS PROGRAM SOURCE COMPILER
      compiles SOURCE for its diagnostics only (-fsyntax-only) by the
      command the build's compile_commands.json COMMANDS gives the file
      ending in PROGRAM (its flags, include folders and warnings), with
      COMPILER in place of the build's compiler
"""

import json
import math
import os
import re
import shlex
import struct
import subprocess
import sys
import wave

from PIL import Image


def write_tone(path):
    rate = 48000
    frames = rate // 4
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate)))
                                 for i in range(frames)))
    return None


def check_house(path):
    picture = Image.open(path).convert("RGBA")
    if picture.size != (640, 480):
        return f"{path}: {picture.size[0]}x{picture.size[1]}, not 640x480"
    width, height = picture.size
    pixels = picture.load()
    opaque = 0
    roof = []
    walls = []
    for y in range(height):
        for x in range(width):
            r, g, b, a = pixels[x, y]
            if a == 0:
                continue
            opaque += 1
            if r > 60 and r > 2 * g and r > 2 * b:
                roof.append(y)
            elif r > 90 and g > 80 and b > 60 and r - b < 80:
                walls.append(y)
    least = width * height // 100
    if opaque == 0:
        return f"{path}: every pixel is transparent"
    if len(roof) < least or len(walls) < least:
        return f"{path}: {len(roof)} roof and {len(walls)} wall pixels, each should be at least {least}"
    roof_middle = sum(roof) / len(roof)
    walls_middle = sum(walls) / len(walls)
    if roof_middle >= walls_middle:
        return f"{path}: the roof (around row {roof_middle:.0f}) is not above the walls (around row {walls_middle:.0f})"
    print(f"{path}: {len(roof)} roof pixels around row {roof_middle:.0f} above {len(walls)} wall pixels "
          f"around row {walls_middle:.0f}")
    return None


def same_commands(ours, theirs, folder, files):
    def commands(build):
        # By the object each makes (the argument of -o, relative to the build).
        with open(os.path.join(build, "compile_commands.json")) as f:
            entries = json.load(f)
        result = {}
        for entry in entries:
            words = shlex.split(entry["command"])
            result[words[words.index("-o") + 1]] = entry
        return result

    def target_folder(output):
        # <folder>/CMakeFiles/<target>.dir/...: the objects of one target.
        at = output.find(".dir/")
        return output[:at + 4] if at >= 0 and "CMakeFiles/" in output else None

    def as_ours(text):
        return text.replace(os.path.join(theirs, folder), ours).replace(" " + folder + "/", " ")

    ours_commands = commands(ours)
    prefix = folder + "/"
    engine = {output[len(prefix):]: entry for output, entry in commands(theirs).items()
              if output.startswith(prefix)}
    targets = {target_folder(output) for output in engine}
    mine = {output for output in ours_commands if target_folder(output) in targets}
    if mine != set(engine):
        return (f"the engine's objects differ: only in {ours}: {sorted(mine - set(engine))}, "
                f"only in {theirs}: {sorted(set(engine) - mine)}")
    for output, entry in engine.items():
        own = ours_commands[output]
        if as_ours(entry["file"]) != own["file"] or as_ours(entry["command"]) != own["command"]:
            return f"{output} is compiled otherwise:\n{entry['command']}\nnot\n{own['command']}"
        # Unity batches and precompiled headers are files of the build (and
        # may name others).
        if own["file"].startswith(ours + "/"):
            with open(own["file"]) as a, open(entry["file"]) as b:
                if a.read() != as_ours(b.read()):
                    return f"{entry['file']} differs from {own['file']}"
    for file in files:
        # A library's objects are those of its target, lib<target>.a or
        # <target>.so in the folder above CMakeFiles.
        name = os.path.basename(file)
        target = name[3:-2] if name.endswith(".a") else name[:-3]
        if f"{os.path.dirname(file)}/CMakeFiles/{target}.dir".lstrip("/") not in targets:
            return f"{file} is not made of objects compiled in {theirs}"
    print(f"{len(engine)} objects of the engine compiled alike")
    return None


def made_by_all(graph, expected):
    labels = {}
    steps = {}
    made = set()
    with open(graph) as f:
        for line in f:
            node = re.match(r'"(\w+)" \[label="([^"]*)"(, shape=ellipse)?\]$', line)
            edge = re.match(r'"(\w+)" -> "(\w+)"$', line)
            if node:
                labels[node[1]] = node[2]
                if node[3]:
                    steps[node[1]] = node[2]
            elif edge:
                made.add((edge[1], edge[2]))
    kinds = {"EXECUTABLE": "program", "STATIC_LIBRARY": "library", "SHARED_LIBRARY": "library",
             "MODULE_LIBRARY": "library"}
    linked = set()
    for step, output in made:
        rule = re.match(r"C(XX)?_(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)_LINKER__",
                        steps.get(step, ""))
        if rule:
            linked.add(f"{kinds[rule[2]]}:{os.path.basename(labels[output])}")
    if linked != set(expected):
        return (f"all links {' '.join(sorted(linked - set(expected)))} beyond what it should and lacks "
                f"{' '.join(sorted(set(expected) - linked))}")
    print(f"all links {' '.join(sorted(linked))}")
    return None


def compile_as(commands, program, source, compiler):
    with open(commands) as f:
        entries = [entry for entry in json.load(f) if entry["file"].endswith(program)]
    if len(entries) != 1:
        return f"{commands} has {len(entries)} commands compiling a file ending in {program}"
    entry = entries[0]
    words = shlex.split(entry["command"])
    # The command's own source, object and dependency file go; the rest is
    # what the program is compiled with.
    arguments = [compiler]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif word not in ("-c", "-MD", "-MMD", entry["file"]) and not word.endswith(program):
            arguments.append(word)
    arguments += ["-fsyntax-only", source]
    run = subprocess.run(arguments, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True)
    if run.returncode != 0 or run.stdout.strip():
        return f"{shlex.join(arguments)}\nexited with {run.returncode}:\n{run.stdout}"
    print(f"{compiler} compiles {source} without a word: {shlex.join(arguments[1:])}")
    return None


if __name__ == "__main__":
    command, path = sys.argv[1:3]
    if command == "made-by-all":
        error = made_by_all(path, sys.argv[3:])
    elif command == "same-commands":
        error = same_commands(path, sys.argv[3], sys.argv[4], sys.argv[5:])
    elif command == "compile-as":
        error = compile_as(path, sys.argv[3], sys.argv[4], sys.argv[5])
    elif command == "tone":
        error = write_tone(path)
    else:
        error = check_house(path)
    if error:
        print(error, file=sys.stderr)
        sys.exit(1)
