#!/usr/bin/env python3
"""Checks that the folders of src/ form layers, as the build declares them.

For every folder it takes the compile command of one of the folder's own sources (from the build's
compile_commands.json) and preprocesses, with exactly those flags, a file that includes one header
of each other folder. A folder reaches another when that include resolves. The check fails when
two folders reach each other, when a bottom layer reaches more than it may, or when an
include fails for any other reason than the folder being out of reach. It prints the graph.

usage: check_layers.py BUILD_DIR SOURCE_DIR
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

# The bottom layers and all they may see: the utilities stand alone, and the core's mechanism
# (command records, decoding, the dispatcher, events) sits on the utilities only.
BOTTOM_REACHES = {"util": set(), "core": {"util"}}

# Flags of a compile command that name its output, its dependency file or its source.
DROPPED_WITH_VALUE = {"-o", "-MT", "-MF", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD"}


def folder_of(path, source_root):
    relative = os.path.relpath(os.path.realpath(path), source_root)
    parts = relative.split(os.sep)
    return parts[0] if len(parts) == 2 and not parts[1].endswith("_test.cpp") else None


def preprocess_command(entry):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in DROPPED_WITH_VALUE:
            skip = True
        elif word not in DROPPED and not word.endswith(entry["file"]):
            kept.append(word)
    return kept, entry["directory"]


def one_header(folder_path):
    headers = sorted(name for name in os.listdir(folder_path) if name.endswith(".h"))
    return headers[0] if headers else None


def probe(command, directory, include, scratch):
    probe_file = os.path.join(scratch, include.replace("/", "_") + ".cpp")
    with open(probe_file, "w") as out:
        out.write(f'#include "{include}"\n')
    run = subprocess.run(command + ["-E", "-o", os.devnull, "-x", "c++", probe_file],
                         cwd=directory, capture_output=True, text=True)
    if run.returncode == 0:
        return "reaches", ""
    if f"{include}: No such file" in run.stderr:
        return "blocked", ""
    return "broken", run.stderr.strip().splitlines()[0] if run.stderr.strip() else "no message"


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    source_root = os.path.realpath(os.path.join(source_dir, "src"))
    with open(os.path.join(build_dir, "compile_commands.json")) as commands_file:
        entries = json.load(commands_file)

    commands = {}
    for entry in entries:
        folder = folder_of(os.path.join(entry["directory"], entry["file"]), source_root)
        if folder and folder not in commands:
            commands[folder] = preprocess_command(entry)
    headers = {folder: one_header(os.path.join(source_root, folder)) for folder in commands}
    headers = {folder: header for folder, header in headers.items() if header}

    failures = []
    reaches = {folder: set() for folder in commands}
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        jobs = {}
        for folder, (command, directory) in commands.items():
            for other, header in headers.items():
                if other != folder:
                    include = f"{other}/{header}"
                    jobs[pool.submit(probe, command, directory, include, scratch)] = (folder, other)
        for job, (folder, other) in jobs.items():
            outcome, message = job.result()
            if outcome == "reaches":
                reaches[folder].add(other)
            elif outcome == "broken":
                failures.append(f"{folder} including {other}/{headers[other]}: {message}")

    for folder in sorted(reaches):
        print(f"{folder} -> {' '.join(sorted(reaches[folder])) or 'none'}")
    for folder in sorted(reaches):
        for other in sorted(reaches[folder]):
            if folder < other and folder in reaches[other]:
                failures.append(f"{folder} and {other} reach each other")
    for folder, allowed in BOTTOM_REACHES.items():
        extra = reaches.get(folder, set()) - allowed
        if extra:
            failures.append(f"{folder} reaches {' '.join(sorted(extra))}, "
                            f"beyond {' '.join(sorted(allowed)) or 'nothing'}")
    if len(commands) < 2:
        failures.append(f"found compile commands for {len(commands)} folders in {build_dir}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
