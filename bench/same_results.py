#!/usr/bin/env python3
"""Runs two fluxwright builds on the same sample fields and compares every
output they write: results table, output detection map, quality summary,
standard output and log (less the lines that carry the date or the run time).
A speed change must leave all of them byte-identical.

    bench/same_results.py OLD_BINARY NEW_BINARY [--build DIR] [--work DIR] [--keep] [--jobs N]

The fields cover the paths of the fitting engine: many images and one, SIP
and plain headers, every fit box size, blends and active deblending, a fitted
background, outlier images, PRF variances, the default stopping rule and the
debug output. --jobs runs that many cases at once (each in its own
directory). Fields are made in --work (default BUILD/same-results), which is
removed at the end when the script made it, unless --keep or a case
differs (the fields then stay for a look). Exit status 0 when every case
matches, 1 otherwise.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

import benchlib

# name: (generator options, program arguments, namelist edit, PRF variances)
CASES = {
    "sample": ([], [], None, False),
    "8 images 11x11": (["--stars", "400", "--images", "8", "--fit-box", "11", "--width", "500",
                        "--height", "500"], [], None, False),
    "1 image": (["--stars", "300", "--images", "1"], [], None, False),
    "box 5": (["--stars", "200", "--fit-box", "5"], [], None, False),
    "box 21": (["--stars", "150", "--fit-box", "21", "--prf-extent", "29", "--oversample", "10"],
               [], None, False),
    "plain TAN, gauss": (["--sip", "off", "--psf", "gauss", "--seed", "7"], [], None, False),
    "pairs": (["--stars", "200", "--pairs", "40", "--seed", "3"], [], None, False),
    "active deblending": (["--stars", "200", "--pairs", "30", "--seed", "4"], ["-max", "3"], None, False),
    "background": (["--seed", "5"], ["-back", "1"], None, False),
    "blends, background": (["--stars", "150", "--pairs", "30", "--seed", "6"], ["-back", "1", "-max", "2"],
                           None, False),
    "outliers": (["--outlier", "cosmic", "--images", "5", "--seed", "8"], ["-chi_out", "3"], None, False),
    "outliers, deblending": (["--outlier", "cosmic", "--pairs", "20", "--seed", "9"],
                             ["-chi_out", "2", "-max", "2"], None, False),
    "PRF variances": (["--stars", "150", "--seed", "10"], [], None, True),
    "PRF variances, blends": (["--stars", "150", "--pairs", "30", "--seed", "11"], ["-max", "2", "-back", "1"],
                              None, True),
    "default stopping": (["--seed", "12"], [], benchlib.default_stopping, False),
    "debug output": (["--stars", "60", "--pairs", "10", "--seed", "13"], ["-d", "-max", "2"], None, False),
}

# Lines that differ from run to run whatever the program computes.
VOLATILE = ("\\char Date-Time = ", "Processing time: ", "Current date/time: ")


def add_prf_variances(directory):
    """Names each PRF image again as its own variance in the PRF map."""
    path = os.path.join(directory, "prf_map.tbl")
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    names = [line.split("=")[1].strip() for line in lines if line.startswith("\\char PRF_Filename_")]
    extra = ["\\char HaveSigma = T\n"] + [
        "\\char PRFSigma_Filename_%d = %s\n" % (k + 1, name) for k, name in enumerate(names)]
    first_column_line = next(k for k, line in enumerate(lines) if line.startswith("|"))
    with open(path, "w") as f:
        f.writelines(lines[:first_column_line] + extra + lines[first_column_line:])


def outputs(directory, stdout):
    """Every output of a run, less its volatile lines, by name."""
    found = {"stdout": stdout}
    for name in sorted(os.listdir(directory)):
        if name.startswith("out_"):
            with open(os.path.join(directory, name), "rb") as f:
                found[name] = f.read()
    for name, text in found.items():
        kept = [line for line in text.splitlines(keepends=True)
                if not line.decode("latin-1").lstrip().startswith(VOLATILE)]
        found[name] = b"".join(kept)
    return found


def run(binary, directory, args, ancillary):
    for name in os.listdir(directory):
        if name.startswith("out_"):
            os.remove(os.path.join(directory, name))
    command = [binary, "-n", "bench.nl", "-a", ancillary, "-o", "out_results.tbl", "-log", "out_log.txt",
               "-odetmap", "out_detmap.txt", "-qa", "out_qa.txt"] + args
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, outputs(directory, done.stdout)


def compare(name, tools, options):
    """Runs both builds on the field of case name; its report line and
    whether every output matched."""
    field_options, args, edit, variances = CASES[name]
    directory = os.path.join(options.work, name.replace(" ", "_").replace(",", ""))
    if benchlib.make_field(tools, directory, field_options, edit) and variances:
        add_prf_variances(directory)
    old_code, old = run(os.path.abspath(options.old), directory, args, tools.ancillary)
    new_code, new = run(os.path.abspath(options.new), directory, args, tools.ancillary)
    bad = [key for key in sorted(set(old) | set(new)) if old.get(key) != new.get(key)]
    if old_code != new_code:
        bad.append("exit status %d != %d" % (old_code, new_code))
    rows = old.get("out_results.tbl", b"").count(b"\n")
    return "%-24s %s" % (name, "same (%d lines of results)" % rows if not bad else "DIFFERS: " + ", ".join(bad)), not bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--build", default=benchlib.default_build())
    parser.add_argument("--work", help="directory of the fields [BUILD/same-results]")
    parser.add_argument("--keep", action="store_true", help="keep the fields instead of removing them")
    parser.add_argument("--jobs", type=int, default=1)
    options = parser.parse_args()
    options.work = options.work or os.path.join(options.build, "same-results")
    tools = benchlib.Tools(options.build)
    differing = 0
    made = not os.path.exists(options.work)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for line, same in pool.map(lambda name: compare(name, tools, options), CASES):
            print(line, flush=True)
            differing += 0 if same else 1
    if differing or options.keep:
        print("the fields are in %s" % options.work)
    elif made:
        shutil.rmtree(options.work, ignore_errors=True)
    print("%d passed, %d failed" % (len(CASES) - differing, differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
