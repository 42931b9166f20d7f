#!/usr/bin/env python3
"""Speed of whole fluxwright runs on sample fields of growing size.

    bench/fluxwright_bench.py [--build DIR] [--work DIR] [--keep] [--runs N] [--quick]

For every case the sample-field generator (fluxwright_field) writes a run
directory, the program fits it with the sample namelist (simplex to
convergence, Chi_Threshold 0 and MinimizeFtol 1e-7) unless the case says
otherwise, and the script prints, from the median of --runs runs:

  sources/s   result rows per second of processor time (user + system)
  1 ns s      chi-squared evaluations times the fit pixels they touch, at
              1 ns per evaluation-pixel (the counts come from a separate run
              with -d, which adds the nfunk column)
  ratio       processor time over that
  floor s     the same evaluation-pixels at the arithmetic floor: the
              program's own kernels (rendering a source's model and summing
              its chi-squared in pixel order) measured alone with data in
              cache by fluxwright_floor of the same build, in the same run,
              for the case's fit box
  ratio       processor time over the floor
  start-up    the processor time of the same run on the first 10 detections
              (reading the images, their headers and the lists), as a share
              of the whole run's
  fitting     the processor time less the start-up, over the floor
  peak MB     largest resident set of the run

then the exponent of a log-log fit of the time and the peak memory against
the number of sources, of images and the side of the fit box, and the read of
a detection table of many rows (all outside the images: reading, the loop and
the output without fitting). --quick runs tiny cases once, to check that the
benchmark works. On the 3000-source 8-image field and the 1-image field it
also runs the peer photometry programs that are installed, SExtractor with
PSFEx and photutils (peers.py says how), on the same images, and prints their
sources per second beside fluxwright's, with a line on their measurements
against the field's truth; a peer that is not installed is skipped with a
line that says so. Fields are made in --work (default BUILD/bench) and removed
after their case, with --work itself when the benchmark made it; --keep keeps
them, and a later run reuses a kept field whose options have not changed.
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys

import benchlib
import peers

ISOLATED = ["--pairs", "0"]


def side_for(stars, box, smallest=200):
    """Image side that gives each star room for its fit box: about 25 x 25
    pixels, and twice the box side squared for boxes of 13 and more (the
    generator keeps the stars apart by half a box diagonal plus the reach of
    the PSF, and refuses a field too crowded for that)."""
    spacing = max(25, 2 * box)
    return max(smallest, int((stars * spacing * spacing) ** 0.5))


def field(stars, images, box, extra=(), room_for_box=None):
    """Generator options of a field; its images have room for fit boxes of
    room_for_box (default box) pixels."""
    side = side_for(stars, room_for_box or box)
    return ["--stars", str(stars), "--images", str(images), "--fit-box", str(box),
            "--width", str(side), "--height", str(side), "--prf-extent", str(max(15, box + 8))] + list(extra)


class Case:
    def __init__(self, name, sweep, options, args=(), edit=None, x=None, with_peers=False):
        self.name = name
        self.sweep = sweep      # the sweep it belongs to, or None
        self.options = options  # generator options
        self.args = list(args)  # program arguments
        self.edit = edit        # namelist change
        self.x = x              # the swept value
        self.with_peers = with_peers  # the peers run on it too

    def directory(self, work):
        return os.path.join(work, "_".join(o.strip("-") for o in self.options))


def cases(quick):
    if quick:
        sources, images, boxes, base = [40, 80], [1, 2], [5, 7], (60, 2, 7)
        peer_sources = 40
    else:
        sources, images, boxes, base = [100, 300, 1000, 3000, 10000], [1, 2, 4, 8, 16, 32], [5, 7, 11, 15, 21], \
            (1000, 8, 11)
        peer_sources = 3000
    stars, n_images, box = base
    made = [Case("sources %d, 8 images, box 11" % s if not quick else "sources %d" % s, "sources",
                 field(s, 8 if not quick else 2, 11 if not quick else 7), x=s, with_peers=s == peer_sources)
            for s in sources]
    made += [Case("images %d, %d sources, box %d" % (i, stars, box), "images", field(stars, i, box), x=i)
             for i in images]
    # The box sweep keeps the images of the largest box, so that only the box changes.
    made += [Case("box %d, %d sources, %d images" % (b, stars, n_images), "box",
                  field(stars, n_images, b, room_for_box=max(boxes)), x=b) for b in boxes]
    one_image = 300 if quick else 10000
    made.append(Case("1 image, %d sources, box %d" % (one_image, box), None, field(one_image, 1, box),
                     with_peers=True))
    pairs = str(stars // 5)
    made.append(Case("blends: %s pairs of %d sources" % (pairs, stars), None,
                     field(stars, n_images, box, ["--pairs", pairs])))
    made.append(Case("active deblending up to 2", None, field(stars, n_images, box, ["--pairs", pairs]),
                     ["-max", "2"]))
    made.append(Case("default stopping rule", None, field(stars, n_images, box), edit=benchlib.default_stopping))
    return made


def evaluation_pixels(results_path):
    """Chi-squared evaluations times fit pixels, from a results table written
    with -d; rows of one fit (N_PS of them) count once."""
    names, total, skip = None, 0, 0
    with open(results_path) as f:
        for line in f:
            if line.startswith("|") and names is None:
                names = [n.strip() for n in line.strip().strip("|").split("|")]
                continue
            if line.startswith(("\\", "|")) or not line.strip():
                continue
            if skip:
                skip -= 1
                continue
            values = dict(zip(names, line.split()))
            n_ps = int(values["N_PS"])
            pixels = int(values["N_dof"]) + 3 * n_ps + (1 if "bckgrnd" in values else 0)
            total += int(values["nfunk"]) * pixels if int(values["N_dof"]) > 0 else 0
            skip = n_ps - 1
    return total


class Floor:
    """Nanoseconds per evaluation-pixel of the arithmetic floor by fit box
    side, measured by fluxwright_floor once per side in this run."""

    def __init__(self, tools, quick):
        self.tools = tools
        self.seconds = "0.02" if quick else "0.2"
        self.found = {}

    def parts(self, box):
        if box not in self.found:
            out = subprocess.run([self.tools.floor, "--box", str(box), "--seconds", self.seconds],
                                 capture_output=True, text=True, check=True).stdout
            self.found[box] = {line.split()[0]: float(line.split()[1]) for line in out.splitlines()[1:]}
        return self.found[box]

    def ns(self, box):
        return self.parts(box)["floor"]


def fit_box_of(case):
    options = case.options
    return int(options[options.index("--fit-box") + 1])


def count_rows(results_path):
    with open(results_path) as f:
        return sum(1 for line in f if line.strip() and not line.startswith(("\\", "|")))


@contextlib.contextmanager
def made_for(directory, keep):
    """The directory for the block: removed at its end, also when the block
    fails, if it was not there before and keep is false."""
    existed = os.path.exists(directory)
    try:
        yield directory
    finally:
        if not existed and not keep:
            shutil.rmtree(directory, ignore_errors=True)


def failed(what, directory, keep):
    return SystemExit("%s %s" % (what, "in %s" % directory if keep else "(--keep keeps its files)"))


# Detections of the start-up run: few enough that their fits take no time.
STARTUP_ROWS = 10


def first_rows(source, destination, rows):
    """Writes the header and the first `rows` rows of a detection table."""
    with open(source) as f, open(destination, "w") as out:
        for line in f:
            if line.startswith(("\\", "|")):
                out.write(line)
            elif line.strip() and rows > 0:
                out.write(line)
                rows -= 1


def cpu_of(command, directory, runs, what, keep):
    """Median processor time of `runs` runs of command; the script ends
    when one fails."""
    measures = []
    for _ in range(runs):
        m = benchlib.measure(command, directory)
        if m.status != 0:
            raise failed("%s: the program ended with status %d" % (what, m.status), directory, keep)
        measures.append(m)
    return benchlib.median([m.cpu for m in measures]), max(m.peak_kib for m in measures) / 1024.0


def run_case(tools, directory, case, runs, keep):
    benchlib.make_field(tools, directory, case.options, case.edit)
    command = [tools.fluxwright, "-n", "bench.nl", "-a", tools.ancillary, "-o", "bench_results.tbl"] + case.args
    cpu, peak = cpu_of(command, directory, runs, case.name, keep)
    rows = count_rows(os.path.join(directory, "bench_results.tbl"))
    # The start-up: the same run with the first few detections, which reads
    # every image, its header and the lists as the whole run does.
    first_rows(os.path.join(directory, "detections.tbl"), os.path.join(directory, "bench_startup.tbl"),
               STARTUP_ROWS)
    startup, _ = cpu_of(command[:5] + ["-id", "bench_startup.tbl", "-o", "bench_startup_results.tbl"] + case.args,
                        directory, runs, case.name + " (start-up)", keep)
    debug = benchlib.measure(command[:5] + ["-o", "bench_counts.tbl", "-d"] + case.args, directory)
    if debug.status != 0:
        raise failed("%s: the counting run ended with status %d" % (case.name, debug.status), directory, keep)
    return {
        "rows": rows,
        "cpu": cpu,
        "startup": startup,
        "peak": peak,
        "pixels": evaluation_pixels(os.path.join(directory, "bench_counts.tbl")),
    }


def table_read(tools, directory, rows_list, runs, keep):
    """Runs a one-image field over detection tables of many rows that all lie
    outside the image: the table is read, every row goes through the loop
    and into the results table, nothing is fitted."""
    benchlib.make_field(tools, directory, ["--stars", "20", "--images", "1"])
    with open(os.path.join(directory, "detections.tbl")) as f:
        header = [line for line in f if line.startswith(("\\", "|"))]
    found = []
    for rows in rows_list:
        name = "detections_%d.tbl" % rows
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.writelines(header)
                for i in range(rows):
                    f.write("%19d %19.4f %19.4f %19.4e \n" % (i + 1, -5000.0 - i % 1000, -5000.0 - i // 1000 % 1000,
                                                            100.0))
        command = [tools.fluxwright, "-n", "bench.nl", "-a", tools.ancillary, "-id", name, "-o", "bench_results.tbl"]
        measures = [benchlib.measure(command, directory) for _ in range(runs)]
        if any(m.status != 0 for m in measures):
            raise failed("table read of %d rows: the program failed" % rows, directory, keep)
        found.append((rows, benchlib.median([m.cpu for m in measures]), max(m.peak_kib for m in measures) / 1024.0))
    return found


def exponent_text(xs, ys):
    b = benchlib.loglog_slope(xs, ys)
    return "n/a" if b is None else "%.2f" % b


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=benchlib.default_build(), help="build directory [%(default)s]")
    parser.add_argument("--work", help="directory of the fields [BUILD/bench]")
    parser.add_argument("--keep", action="store_true", help="keep the fields instead of removing them")
    parser.add_argument("--runs", type=int, default=3, help="runs of each case, of which the median counts [3]")
    parser.add_argument("--quick", action="store_true", help="tiny cases, run once")
    options = parser.parse_args()
    tools = benchlib.Tools(options.build)
    runs = 1 if options.quick else max(1, options.runs)
    work = os.path.abspath(options.work or os.path.join(options.build, "bench"))
    with made_for(work, options.keep):
        os.makedirs(work, exist_ok=True)
        benchmark(tools, work, runs, options.quick, options.keep)
    return 0


def ratio_of(cpu, floor):
    return cpu / floor if floor > 0 else float("nan")


def run_peers(installed, directory, case, runs, quick):
    """The installed peers' results on the case's field; a peer that fails
    is left out, with a line that says why."""
    found = []
    for peer in installed:
        try:
            found.append((peer, peer.run(directory, fit_box_of(case), runs, quick)))
        except peers.PeerFailed as e:
            print("%s on %s failed: %s" % (peer.name, case.name, e))
    return found


def print_peers(measured):
    print("\npeers on the same images (sources/s: measurements over all images / images, per second of processor "
          "time; ratio: peer / fluxwright):")
    print("%-40s %-20s %10s %9s %11s %7s" % ("case", "program", "sources/s", "CPU s", "fluxwright", "ratio"))
    for case, own, peer, r in measured:
        rate = r.rows / r.images / r.cpu
        print("%-40s %-20s %10.1f %9.3f %11.0f %7.3f" % (case.name, peer.name, rate, r.cpu, own, rate / own))
        print("    %d measurements on %d image%s%s; %s" % (r.rows, r.images, "s" if r.images > 1 else "",
                                                         "; " + r.note if r.note else "", r.check))


def benchmark(tools, work, runs, quick, keep):
    installed = peers.find()
    floor = Floor(tools, quick)
    parts = floor.parts(11 if not quick else 7)
    print("arithmetic floor, ns per evaluation-pixel (box %d, 8 images): %.3f (rendering %.3f, chi-squared %.3f; "
          "the flux solution's sums, left out, %.3f)\n" % (11 if not quick else 7, parts["floor"], parts["render"],
                                                            parts["chi2"], parts["flux"]))
    print("%-40s %8s %10s %9s %9s %7s %9s %7s %8s %7s %9s" % (
        "case", "sources", "sources/s", "CPU s", "1 ns s", "ratio", "floor s", "ratio", "start-up", "fitting",
        "peak MB"))
    results, measured = [], []
    for case in cases(quick):
        with made_for(case.directory(work), keep) as directory:
            r = run_case(tools, directory, case, runs, keep)
            r["floor"] = r["pixels"] * 1e-9
            r["kernel"] = r["pixels"] * floor.ns(fit_box_of(case)) * 1e-9
            results.append((case, r))
            print("%-40s %8d %10.0f %9.3f %9.3f %7.1f %9.3f %7.1f %7.0f%% %7.1f %9.1f" % (
                case.name, r["rows"], r["rows"] / r["cpu"], r["cpu"], r["floor"], ratio_of(r["cpu"], r["floor"]),
                r["kernel"], ratio_of(r["cpu"], r["kernel"]), 100 * r["startup"] / r["cpu"],
                ratio_of(r["cpu"] - r["startup"], r["kernel"]), r["peak"]))
            sys.stdout.flush()
            if case.with_peers:
                measured += [(case, r["rows"] / r["cpu"], peer, p)
                             for peer, p in run_peers(installed, directory, case, runs, quick)]
    if measured:
        print_peers(measured)

    print("\ngrowth (exponent b of a fit figure = a x^b):")
    print("%-28s %8s %8s %8s %10s" % ("against", "CPU s", "1 ns s", "ratio", "peak MB"))
    for sweep, label in (("sources", "sources"), ("images", "images"), ("box", "box side")):
        points = [(c.x, r) for c, r in results if c.sweep == sweep]
        xs = [p[0] for p in points]
        print("%-28s %8s %8s %8s %10s" % (
            "%s %s-%s" % (label, min(xs), max(xs)),
            exponent_text(xs, [p[1]["cpu"] for p in points]),
            exponent_text(xs, [p[1]["floor"] for p in points]),
            exponent_text(xs, [p[1]["cpu"] / p[1]["floor"] for p in points if p[1]["floor"] > 0]),
            exponent_text(xs, [p[1]["peak"] for p in points])))

    rows_list = [1000, 3000] if quick else [100000, 1000000]
    with made_for(os.path.join(work, "table_read"), keep) as directory:
        reads = table_read(tools, directory, rows_list, runs, keep)
    print("\ndetection table outside the images (read, loop and results table, no fit):")
    for rows, cpu, peak in reads:
        print("  %8d rows: %7.2f s CPU, %8.1f MB peak, %6.2f us and %5.2f KB per row" % (
            rows, cpu, peak, cpu / rows * 1e6, peak * 1024 / rows))
    print("  growth: CPU time ~ rows^%s, peak memory ~ rows^%s" % (
        exponent_text([r[0] for r in reads], [r[1] for r in reads]),
        exponent_text([r[0] for r in reads], [r[2] for r in reads])))


if __name__ == "__main__":
    sys.exit(main())
