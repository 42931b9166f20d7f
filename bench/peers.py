#!/usr/bin/env python3
"""The peer photometry programs that the speed benchmark runs beside
fluxwright on the same sample fields, where they are installed:

  SExtractor + PSFEx  per image, a first SExtractor pass writes an LDAC
                      catalogue of vignettes, PSFEx builds a PSF model from
                      it and a second SExtractor pass fits that model to every
                      detection, with the uncertainty image as its weight map
                      (commands source-extractor, or sex, and psfex)
  photutils           forced fits per image at the detection table's
                      positions, mapped into the image through its WCS, with
                      the field's PRF of the star's region, fluxes free
                      (python3-photutils: a Python with photutils)

None of them is needed to build, test or benchmark fluxwright: a peer that is
not found is skipped. Their configuration is written into the field's
directory from the packages' own defaults. A peer's figures count every one
of its processes, user + system time; one source is one star measured on
every image of the field, as in fluxwright's results, so its sources are its
measurements over the number of images.

The benchmark imports this file (standard library only); run as a script by a
Python with numpy and astropy, it is the part of the peers that needs them:

    peers.py score DIRECTORY CATALOGUE...    SExtractor's catalogues against truth.tbl
    peers.py photutils DIRECTORY BOX STARS   photutils fits of at most STARS stars per image
"""

import math
import os
import shutil
import subprocess
import sys

import benchlib

# Peers run on one thread, as fluxwright does.
ONE_THREAD = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")


class PeerFailed(Exception):
    pass


class Result:
    def __init__(self, rows, images, cpu, check, note=""):
        self.rows = rows      # measurements over all images
        self.images = images
        self.cpu = cpu        # user + system seconds of every process
        self.check = check    # one line on the measurements against truth
        self.note = note


def header_values(path):
    """The keywords of a table's header lines (\\type name = value)."""
    values = {}
    with open(path) as f:
        for line in f:
            if line.startswith("\\") and "=" in line:
                name, value = line[1:].split("=", 1)
                values[name.split()[-1]] = value.strip().strip("'\"")
    return values


def listed(directory, list_name):
    with open(os.path.join(directory, list_name)) as f:
        return [line.strip() for line in f if line.strip()]


def python_with(modules):
    """A Python interpreter that imports every module: this one, the one on
    PATH or the system's (where the Debian packages install them)."""
    seen = []
    for python in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if python and python not in seen and os.access(python, os.X_OK):
            seen.append(python)
            if subprocess.run([python, "-c", "import " + ", ".join(modules)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return python
    return None


def measured(command, directory, log, what):
    """Runs command in directory under the environment of one thread, its
    output appended to log; its processor seconds."""
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(command)).encode())
    m = benchlib.measure(command, directory, log, ONE_THREAD)
    if m.status != 0:
        raise PeerFailed("%s ended with status %d (see %s, kept with --keep)" % (what, m.status, log))
    return m.cpu


def helper_line(python, arguments, directory, log):
    """The one line that this file, run as a script by python, prints."""
    command = [python, os.path.abspath(__file__)] + arguments
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True, env=ONE_THREAD)
    with open(log, "a") as out:
        out.write("$ %s\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    if done.returncode != 0:
        raise PeerFailed("%s ended with status %d (see %s, kept with --keep)" % (arguments[0], done.returncode, log))
    return done.stdout.strip().splitlines()[-1]


def configured(defaults, values):
    """A configuration file's text: the package's defaults with the values of
    the given keywords replaced, or added where absent."""
    left = dict(values)
    lines = []
    for line in defaults.splitlines():
        words = line.split(None, 1)
        if words and words[0] in left:
            line = "%-16s %s" % (words[0], left.pop(words[0]))
        lines.append(line)
    return "\n".join(lines + ["%-16s %s" % item for item in left.items()]) + "\n"


class SExtractorPSFEx:
    name = "SExtractor + PSFEx"

    def __init__(self):
        self.sextractor = shutil.which("source-extractor") or shutil.which("sex")
        self.psfex = shutil.which("psfex")
        self.python = python_with(["numpy", "astropy"])

    def missing(self):
        absent = [name for name, path in (("source-extractor (or sex)", self.sextractor), ("psfex", self.psfex))
                  if not path]
        return " and ".join(absent) + " not on PATH (apt-get install source-extractor psfex)" if absent else None

    def defaults(self, option, program=None):
        """What the program prints with option: its default configuration."""
        command = [program or self.sextractor, option]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise PeerFailed("%s ended with status %d" % (" ".join(command), done.returncode))
        return done.stdout

    def parameters(self, names):
        """A catalogue's parameter file, each name checked against the
        package's list of them."""
        known = {line.lstrip("#").split()[0] for line in self.defaults("-dp").splitlines() if line.strip("# \n")}
        unknown = [name for name in names if name.split("(")[0] not in known]
        if unknown:
            raise PeerFailed("%s knows no parameter %s" % (self.sextractor, ", ".join(unknown)))
        return "\n".join(names) + "\n"

    def configure(self, folder, box):
        """Writes the two passes' configurations and PSFEx's into folder.
        PSFEx samples its model at half pixels over the fit box; the aperture
        that scales it to a flux is the fit box."""
        vignette = 2 * box + 1
        files = {
            "pass1.param": self.parameters(["VIGNET(%d,%d)" % (vignette, vignette), "X_IMAGE", "Y_IMAGE",
                                            "FLUX_APER(1)", "FLUXERR_APER(1)", "FLUX_RADIUS", "ELONGATION",
                                            "FLAGS", "SNR_WIN"]),
            "pass2.param": self.parameters(["NUMBER", "XPSF_IMAGE", "YPSF_IMAGE", "FLUX_PSF", "FLUXERR_PSF",
                                            "FLAGS"]),
        }
        common = {"WEIGHT_TYPE": "MAP_RMS", "FILTER": "N", "PHOT_APERTURES": str(box), "VERBOSE_TYPE": "QUIET"}
        sex = self.defaults("-d")
        for n, catalogue in ((1, "FITS_LDAC"), (2, "ASCII_HEAD")):
            files["pass%d.sex" % n] = configured(sex, dict(common, CATALOG_TYPE=catalogue,
                                                           PARAMETERS_NAME=os.path.join(folder, "pass%d.param" % n)))
        files["psfex.conf"] = configured(self.defaults("-d", self.psfex), {
            "PSF_SAMPLING": "0.5", "PSF_SIZE": "%d,%d" % (vignette, vignette), "CHECKPLOT_TYPE": "NONE",
            "CHECKIMAGE_TYPE": "NONE", "WRITE_XML": "N", "VERBOSE_TYPE": "QUIET", "NTHREADS": "1"})
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)

    def run(self, directory, box, runs, quick):
        folder = os.path.join(directory, "peer_sextractor")
        os.makedirs(folder, exist_ok=True)
        self.configure(folder, box)
        log = os.path.join(folder, "log.txt")
        images = listed(directory, "images.lst")
        sigmas = listed(directory, "sigmas.lst")
        cpus, psfex_cpu = [], 0.0
        for _ in range(runs):
            cpu = 0.0
            for image, sigma in zip(images, sigmas):
                stem = os.path.join(folder, os.path.splitext(os.path.basename(image))[0])
                cpu += measured([self.sextractor, image, "-c", os.path.join(folder, "pass1.sex"),
                                 "-CATALOG_NAME", stem + ".ldac", "-WEIGHT_IMAGE", sigma], directory, log,
                                "the first SExtractor pass on " + image)
                psf = measured([self.psfex, stem + ".ldac", "-c", os.path.join(folder, "psfex.conf")], directory,
                               log, "PSFEx on " + image)
                cpu += psf
                psfex_cpu += psf
                cpu += measured([self.sextractor, image, "-c", os.path.join(folder, "pass2.sex"),
                                 "-CATALOG_NAME", stem + ".cat", "-WEIGHT_IMAGE", sigma, "-PSF_NAME", stem + ".psf"],
                                directory, log, "the second SExtractor pass on " + image)
            cpus.append(cpu)
        catalogues = [os.path.join(folder, os.path.splitext(os.path.basename(i))[0] + ".cat") for i in images]
        rows = sum(len(psf_fluxes(c)) for c in catalogues)
        check = helper_line(self.python, ["score", directory] + catalogues, directory, log) if self.python else \
            "not checked against the truth: no Python with numpy and astropy"
        return Result(rows, len(images), benchlib.median(cpus), check,
                      "PSFEx %.0f%% of the time" % (100.0 * psfex_cpu / sum(cpus)))


def catalogue_rows(path):
    """The rows of an ASCII_HEAD catalogue as dictionaries by column name."""
    names, rows = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                names.append(line.split()[2])
            elif line.strip():
                rows.append(dict(zip(names, (float(v) for v in line.split()))))
    return rows


def psf_fluxes(path):
    """The rows of a catalogue that have a PSF flux."""
    return [row for row in catalogue_rows(path) if row["FLUX_PSF"] != 0 and abs(row["FLUX_PSF"]) < 1e29]


class Photutils:
    name = "photutils"

    def __init__(self):
        self.python = python_with(["numpy", "astropy", "photutils.psf"])

    def missing(self):
        return None if self.python else "no Python imports photutils (apt-get install python3-photutils)"

    def run(self, directory, box, runs, quick):
        """Fits at most 800 stars over all images (100 with quick), since
        photutils fits tens per second; its fitting time is then scaled to
        every star of the images."""
        log = os.path.join(directory, "peer_photutils.txt")
        n_images = len(listed(directory, "images.lst"))
        limit = max(1, (100 if quick else 800) // n_images)
        command = [self.python, os.path.abspath(__file__), "photutils", directory, str(box), str(limit)]
        cpus = []
        for _ in range(runs):
            with open(log, "w") as out:
                out.write("$ %s\n" % " ".join(command))
            m = benchlib.measure(command, directory, log, ONE_THREAD)
            with open(log) as f:
                lines = f.read().splitlines()
            if m.status != 0:
                raise PeerFailed("the photutils fits ended with status %d (see %s, kept with --keep)" % (m.status, log))
            fitted, stars, fit_cpu = (float(v) for v in lines[-2].split())
            if not fitted:
                raise PeerFailed("photutils found no star in the images (see %s, kept with --keep)" % log)
            cpus.append(m.cpu + fit_cpu * (stars / fitted - 1))
        note = "" if fitted == stars else "%d of them fitted, the fitting time scaled to all" % fitted
        return Result(int(stars), n_images, benchlib.median(cpus), lines[-1], note)


def find():
    """The peers that are installed; prints a line for each that is not."""
    found = []
    for peer in (SExtractorPSFEx(), Photutils()):
        why = peer.missing()
        if why:
            print("%s skipped: %s" % (peer.name, why))
        else:
            found.append(peer)
    return found


# The parts below run under a Python with numpy and astropy (and photutils).

def field_truth(directory):
    import numpy
    names = None
    with open(os.path.join(directory, "truth.tbl")) as f:
        for line in f:
            if line.startswith("|"):
                names = [n.strip() for n in line.strip().strip("|").split("|")]
                break
    table = numpy.loadtxt(os.path.join(directory, "truth.tbl"), comments=("\\", "|"), ndmin=2)
    return {name: table[:, i] for i, name in enumerate(names)}


def image_wcs(path):
    import warnings
    from astropy.io import fits
    from astropy.wcs import WCS
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        header = fits.getheader(path)
        return WCS(header), (header["NAXIS1"], header["NAXIS2"])


def score(directory, catalogues):
    """Matches each catalogue's PSF positions with the true stars mapped into
    its image (within a pixel) and prints the share matched and the median
    |flux ratio - 1|."""
    import numpy
    truth = field_truth(directory)
    inside, ratios = 0, []
    for image, catalogue in zip(listed(directory, "images.lst"), catalogues):
        wcs, (nx, ny) = image_wcs(os.path.join(directory, image))
        x, y = wcs.all_world2pix(truth["ra"], truth["dec"], 1)
        cells = {}
        for row in psf_fluxes(catalogue):
            cells.setdefault((round(row["XPSF_IMAGE"]), round(row["YPSF_IMAGE"])), []).append(row)
        for xi, yi, flux in zip(x, y, truth["flux"]):
            if not (0.5 <= xi <= nx + 0.5 and 0.5 <= yi <= ny + 0.5):
                continue
            inside += 1
            near = [row for dx in (-1, 0, 1) for dy in (-1, 0, 1)
                    for row in cells.get((round(xi) + dx, round(yi) + dy), [])
                    if math.hypot(row["XPSF_IMAGE"] - xi, row["YPSF_IMAGE"] - yi) < 1]
            if near:
                ratios.append(near[0]["FLUX_PSF"] / flux)
    median = numpy.median(numpy.abs(numpy.array(ratios) - 1)) if ratios else float("nan")
    print("matched %.1f%% of the stars in the images within a pixel, median |flux ratio - 1| %.3f" % (
        100.0 * len(ratios) / max(1, inside), median))


def photutils_fits(directory, box, limit):
    """Forced PSF fits, flux free, at the detections' positions: the common
    frame (fif.tbl) to the sky and the sky to each image through its WCS. The
    model of a star is the PRF of its region (prf_map.tbl). photutils 1.6
    fits without weights. Prints the stars fitted, the stars in the images
    and the processor seconds of the fits, then a line on the fluxes against
    truth."""
    import time
    import warnings
    import numpy
    from astropy.io import fits
    from astropy.table import QTable
    from astropy.wcs import WCS
    from photutils.psf import BasicPSFPhotometry, DAOGroup, FittableImageModel
    from astropy.modeling.fitting import LevMarLSQFitter
    warnings.simplefilter("ignore")

    def path(name):
        return os.path.join(directory, name)

    truth = field_truth(directory)
    info = header_values(path("truth.tbl"))
    fif = header_values(path(info["fif_file"]))
    frame = WCS(naxis=2)
    frame.wcs.ctype = ["RA---" + fif["PROJTYPE"], "DEC--" + fif["PROJTYPE"]]
    frame.wcs.crval = [float(fif["CRVAL1"]), float(fif["CRVAL2"])]
    frame.wcs.crpix = [float(fif["CRPIX1"]), float(fif["CRPIX2"])]
    frame.wcs.cdelt = [float(fif["CDELT1"]), float(fif["CDELT2"])]
    frame.wcs.crota = [0.0, float(fif["CROTA2"])]
    detections = numpy.loadtxt(path("detections.tbl"), comments=("\\", "|"), ndmin=2)
    ra, dec = frame.wcs_pix2world(detections[:, 1], detections[:, 2], 1)
    true_flux = dict(zip(truth["srcid"].astype(int), truth["flux"]))

    regions = []
    prf_map = path("prf_map.tbl")
    names = header_values(prf_map)
    for row in numpy.loadtxt(prf_map, comments=("\\", "|"), ndmin=2).astype(int):
        model = FittableImageModel(fits.getdata(path(names["PRF_Filename_%d" % row[0]])),
                                   oversampling=int(info["oversample"]))
        model.x_0.fixed = model.y_0.fixed = True
        regions.append((row[1:], model))

    fitted, stars, fit_cpu, ratios = 0, 0, 0.0, []
    mask_value = int(info["mask_value"])
    for image, mask in zip(listed(directory, info["image_list"]), listed(directory, info["mask_list"])):
        data = fits.getdata(path(image)).astype(float)
        bad = (fits.getdata(path(mask)).astype(int) & mask_value) != 0
        x, y = WCS(fits.getheader(path(image))).all_world2pix(ra, dec, 0)
        ny, nx = data.shape
        chosen = numpy.nonzero((x > -0.5) & (x < nx - 0.5) & (y > -0.5) & (y < ny - 0.5))[0]
        stars += len(chosen)
        chosen = chosen[:limit]
        fitted += len(chosen)
        start = time.process_time()
        for (size_x, size_y, first_x, first_y), model in regions:
            here = chosen[(x[chosen] + 1 >= first_x) & (x[chosen] + 1 < first_x + size_x)
                          & (y[chosen] + 1 >= first_y) & (y[chosen] + 1 < first_y + size_y)]
            if not len(here):
                continue
            guesses = QTable({"x_0": x[here], "y_0": y[here], "flux_0": detections[here, 3],
                              "group_id": numpy.arange(1, len(here) + 1)})
            photometry = BasicPSFPhotometry(DAOGroup(1.0), None, model, box, fitter=LevMarLSQFitter(),
                                            aperture_radius=box / 2)
            result = photometry(data, mask=bad, init_guesses=guesses)
            ratios += [f / true_flux[int(i)] for f, i in zip(result["flux_fit"], detections[here, 0])]
        fit_cpu += time.process_time() - start
    print("%d %d %.6f" % (fitted, stars, fit_cpu))
    print("median |flux ratio - 1| %.3f over %d fits" % (numpy.median(numpy.abs(numpy.array(ratios) - 1)), fitted))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "score":
        score(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 5 and sys.argv[1] == "photutils":
        photutils_fits(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(__doc__)
