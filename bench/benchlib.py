"""Shared pieces of the benchmark scripts: where the programs are, the sample
fields they run on, and runs measured by the operating system."""

import math
import os
import shutil
import subprocess
import time

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default_build():
    return os.path.join(REPOSITORY, "build")


class Tools:
    """The program, the field generator and the message table of a build."""

    def __init__(self, build):
        binaries = os.path.join(os.path.abspath(build), "bin")
        self.fluxwright = os.path.join(binaries, "fluxwright")
        self.field = os.path.join(binaries, "fluxwright_field")
        self.floor = os.path.join(binaries, "fluxwright_floor")
        self.ancillary = os.path.join(REPOSITORY, "ancillary")
        for path in (self.fluxwright, self.field, self.floor):
            if not os.access(path, os.X_OK):
                raise SystemExit("no program %s: build the project first (see README.md)" % path)


def default_stopping(namelist):
    """The sample namelist less the lines that run the simplex to
    convergence: the program's own stopping rule then applies."""
    return "".join(line for line in namelist.splitlines(keepends=True)
                   if not line.strip().startswith(("Chi_Threshold", "MinimizeFtol")))


def make_field(tools, directory, options, edit=None):
    """Writes a sample field into directory unless it is there already from
    the same options, and its namelist bench.nl (the sample one, changed by
    edit when given). True when the field was written anew. A field that the
    generator refuses ends the script with its message."""
    stamp_path = os.path.join(directory, "bench.stamp")
    stamp = " ".join(options) + "\n"
    made = False
    if not (os.path.exists(stamp_path) and open(stamp_path).read() == stamp):
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        generated = subprocess.run([tools.field] + options + [directory], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        if generated.returncode != 0:
            raise SystemExit("%s (options %s)" % (generated.stderr.strip(), " ".join(options)))
        with open(stamp_path, "w") as f:
            f.write(stamp)
        made = True
    with open(os.path.join(directory, "fluxwright.nl")) as f:
        namelist = f.read()
    with open(os.path.join(directory, "bench.nl"), "w") as f:
        f.write(edit(namelist) if edit else namelist)
    return made


class Measure:
    """One finished run as the operating system counted it."""

    def __init__(self, cpu, wall, peak_kib, status):
        self.cpu = cpu            # user + system seconds
        self.wall = wall          # seconds
        self.peak_kib = peak_kib  # largest resident set, KiB
        self.status = status      # exit status


def measure(command, cwd, output=os.devnull, env=None):
    """Runs command in cwd, in env (default this process's environment), its
    standard output and error appended to output."""
    with open(output, "ab") as out:
        start = time.monotonic()
        process = subprocess.Popen(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return Measure(usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss, process.returncode)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def loglog_slope(xs, ys):
    """Exponent b of y = a x^b by least squares on the logarithms; None when
    fewer than two distinct positive points."""
    points = [(math.log(x), math.log(y)) for x, y in zip(xs, ys) if x > 0 and y > 0]
    if len({p[0] for p in points}) < 2:
        return None
    mx = sum(p[0] for p in points) / len(points)
    my = sum(p[1] for p in points) / len(points)
    sxx = sum((p[0] - mx) ** 2 for p in points)
    sxy = sum((p[0] - mx) * (p[1] - my) for p in points)
    return sxy / sxx
