/*
 * Scores the stars that a fitting run measured against a truth table, in units of the Cramer-Rao
 * bound and of the errors the run reported. load_truth gathers the stars, PSF, frames, pixel
 * weights and background switch. cramer_rao turns those into the smallest errors an unbiased fit
 * could reach for one star, and load_results reads the measured rows. score and find_deviants take
 * both, pair stars with rows through match, and leave plain numbers for the two format functions.
 * The bounds must be in the order of truth.stars, because both are indexed by the same k. Loaders
 * report failure by returning false with a message in error.
 */
#include "field_score.h"

#include "classes.h"
#include "field_generator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace fieldkit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// Integers have no NaN, so the smallest int serves as the marker. A cell that really held this
// value would be reported as unread.
constexpr int kUnreadInt = std::numeric_limits<int>::min();

// Fills a column with a marker that no field of a results or truth table
// reads as.
void mark_unread(TableColumn& column)
{
    // Without storage there is nothing to mark. If the column data is still null after the read,
    // has_unread reports the column as unread.
    if (allocate_column_data(column, column.ColumnLength) != 0)
        return;
    // Columns of other types get no marker, so has_unread cannot notice a gap in them.
    for (int r = 0; r < column.ColumnLength; ++r) {
        if (column.DataType == TYPE_CODE_INT)
            column.iColumnData[r] = kUnreadInt;
        else if (column.DataType == TYPE_CODE_FLOAT)
            column.fColumnData[r] = std::numeric_limits<float>::quiet_NaN();
        else if (column.DataType == TYPE_CODE_DOUBLE)
            column.dColumnData[r] = kNaN;
    }
}

// The counterpart of mark_unread, called after the read. A NaN that stands in the table as a value
// looks the same as an unread cell and also fails the column.
bool has_unread(TableColumn const& column)
{
    // Null storage is a failure only if rows were expected; a column of length zero counts as
    // fully read.
    if (column.ColumnData == nullptr)
        return column.ColumnLength > 0;
    for (int r = 0; r < column.ColumnLength; ++r) {
        if ((column.DataType == TYPE_CODE_INT && column.iColumnData[r] == kUnreadInt) ||
            (column.DataType == TYPE_CODE_FLOAT && std::isnan(column.fColumnData[r])) ||
            (column.DataType == TYPE_CODE_DOUBLE && std::isnan(column.dColumnData[r])))
            return true;
    }
    return false;
}

// A table opened with the program's reader (optional level, so that a
// failure comes back here instead of ending the process).
struct Table {
    // Owned here and replaced by each call of open(); the other methods dereference it, so open()
    // must have run first.
    std::unique_ptr<TableInputList> list;
    // The table's own copies of the column names. open() hands the reader pointers into these
    // strings, so they should not be altered while the list is in use.
    std::vector<std::string> labels;

    // Columns and types are parallel, and a column's place in them is the index later passed to
    // iget, fget and dget. With both empty the table is opened for its keywords alone and the
    // column loops do nothing.
    bool open(std::string const& path, std::vector<std::string> const& columns, std::vector<int> const& types,
              std::string* error)
    {
        labels = columns;
        std::vector<char const*> names;
        for (auto const& c : labels)
            names.push_back(c.c_str());
        list = std::make_unique<TableInputList>(path.c_str(), 0, static_cast<int>(names.size()),
                                                names.empty() ? nullptr : names.data());
        if (list->Open("r") != 0) {
            *error = "cannot read the table " + path;
            return false;
        }
        // This must come before mark_unread, which takes the number of rows to mark from
        // ColumnLength.
        list->CountAndAllocate();
        // The types are checked before any cell is touched, since the markers and the later typed
        // reads go through the pointer that belongs to the type.
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (list->TblClmn[c].DataType != types[c]) {
                *error = path + " has no column " + columns[c] + " of the expected type";
                return false;
            }
        }
        // The reader keeps the rows read before a field it cannot read and
        // says so only in verbose runs: cells that still hold their marker
        // afterwards were never read.
        for (std::size_t c = 0; c < columns.size(); ++c)
            mark_unread(list->TblClmn[c]);
        list->ReadData();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (has_unread(list->TblClmn[c])) {
                *error = "cannot read every row of column " + columns[c] + " of " + path;
                return false;
            }
        }
        return true;
    }
    int rows() const { return list->GlobalColumnLength; }
    // The keyword is looked up before it is read, so an absent one comes back as an error message
    // and leaves value as it was.
    bool text_key(char const* name, std::string* value, std::string* error)
    {
        if (!list->HaveKey(name)) {
            *error = std::string("missing keyword ") + name;
            return false;
        }
        char buf[TABLE_KEYWORD_BUFFER] = "";
        list->ReadKey(name, buf);
        *value = buf;
        return true;
    }
    // Builds on text_key and demands that the whole text be a number. On "1.5px" strtod stores 1.5
    // and stops at the p, so value has changed although the result is false; use it only after
    // true.
    bool number_key(char const* name, double* value, std::string* error)
    {
        std::string text;
        if (!text_key(name, &text, error))
            return false;
        char* end = nullptr;
        *value = std::strtod(text.c_str(), &end);
        // The first test catches text without any leading number, the empty text included; the
        // second catches leftovers, among them a trailing blank.
        if (end == text.c_str() || *end != '\0') {
            *error = std::string("keyword ") + name + " is not a number: " + text;
            return false;
        }
        return true;
    }
};

// Appends to lines, so the caller passes an empty vector. A blank line becomes an entry of its
// own, which counts when load_images compares list lengths, while a final newline adds none.
bool read_lines(std::string const& path, std::vector<std::string>* lines, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    for (std::string line; std::getline(in, line);)
        lines->push_back(line);
    return true;
}

// Reads the first plane of a FITS image as doubles; the frame too when asked.
bool read_pixels(std::string const& path, std::vector<double>* pixels, int* width, int* height, Frame* frame,
                 std::string* error)
{
    fitsfile* f = nullptr;
    // CFITSIO calls do nothing once status is positive, so the calls below can follow one another
    // and be checked together, even if the open failed and left f null.
    int status = 0;
    fits_open_file(&f, path.c_str(), READONLY, &status);
    long naxes[2] = {0, 0};
    int naxis = 0;
    fits_get_img_dim(f, &naxis, &status);
    fits_get_img_size(f, 2, naxes, &status);
    if (status == 0 && frame != nullptr)
        status = read_frame_keywords(f, frame);
    if (status == 0) {
        pixels->assign(static_cast<std::size_t>(naxes[0]) * naxes[1], 0.0);
        double nulval = 0.0;
        int anynul = 0;
        // A null value of 0 keeps NaN pixels NaN.
        fits_read_img(f, TDOUBLE, 1, static_cast<LONGLONG>(pixels->size()), &nulval, pixels->data(), &anynul,
                      &status);
    }
    // Closing has its own status: the file is closed even after a failed read, the read's status
    // survives for the test below, and a failed close does not spoil pixels already read.
    int close_status = 0;
    if (f != nullptr)
        fits_close_file(f, &close_status);
    // An image with more than two axes passes the read above but is turned down here, so width
    // times height matches the number of pixels for the callers.
    if (status != 0 || naxis != 2) {
        *error = "cannot read the image " + path;
        return false;
    }
    *width = static_cast<int>(naxes[0]);
    *height = static_cast<int>(naxes[1]);
    return true;
}

// Reduces an image, its uncertainty and its mask to one weight per pixel, the inverse variance.
// Zero means that the pixel carries no information, and add_image_information skips it. The pixel
// values themselves serve only to find the NaNs.
bool load_image(std::string const& dir, std::string const& image, std::string const& sigma, std::string const& mask,
                int mask_value, ImageWeights* out, std::string* error)
{
    std::vector<double> data, noise, words;
    int w = 0, h = 0, ws = 0, hs = 0, wm = 0, hm = 0;
    if (!read_pixels(dir + "/" + image, &data, &w, &h, &out->frame, error) ||
        !read_pixels(dir + "/" + sigma, &noise, &ws, &hs, nullptr, error) ||
        !read_pixels(dir + "/" + mask, &words, &wm, &hm, nullptr, error))
        return false;
    // The loop below uses one index for all three arrays, so their shapes must agree and not just
    // their pixel counts.
    if (ws != w || hs != h || wm != w || hm != h) {
        *error = "the uncertainty image or mask of " + image + " differs in size from it";
        return false;
    }
    out->weight.assign(data.size(), 0.0);
    for (std::size_t p = 0; p < data.size(); ++p) {
        // One shared bit is enough to mask a pixel. With mask_value 6, a word of 2 gives 2 & 6 = 2
        // and is masked, while a word of 1 gives 0 and is kept.
        bool const masked = (static_cast<long>(words[p]) & mask_value) != 0;
        // An uncertainty of 0.5 gives a weight of 4. Zero, negative and NaN uncertainties fail the
        // comparison and leave the weight at 0, which also avoids a division by zero.
        if (!masked && !std::isnan(data[p]) && noise[p] > 0.0)
            out->weight[p] = 1.0 / (noise[p] * noise[p]);
    }
    return true;
}

// The frame comes from keywords alone, hence the empty column lists. A missing or non-numeric
// keyword ends the chain with its own message and leaves the frame partly filled.
bool load_fif(std::string const& path, Frame* fif, std::string* error)
{
    Table t;
    if (!t.open(path, {}, {}, error))
        return false;
    double cdelt1 = 0, cdelt2 = 0, crota2 = 0, naxis1 = 0, naxis2 = 0;
    if (!t.number_key("CRVAL1", &fif->crval1, error) || !t.number_key("CRVAL2", &fif->crval2, error) ||
        !t.number_key("CRPIX1", &fif->crpix1, error) || !t.number_key("CRPIX2", &fif->crpix2, error) ||
        !t.number_key("CDELT1", &cdelt1, error) || !t.number_key("CDELT2", &cdelt2, error) ||
        !t.number_key("CROTA2", &crota2, error) || !t.number_key("NAXIS1", &naxis1, error) ||
        !t.number_key("NAXIS2", &naxis2, error))
        return false;
    // Turns the CDELT and CROTA2 form of the WCS into a CD matrix stored by rows: CD1_1, CD1_2,
    // CD2_1, CD2_2. For steps of -0.001 and 0.001 and a rotation of 90 degrees, the cosine is 0
    // and the sine 1, so the result is 0, -0.001, -0.001, 0 up to rounding.
    double const c = std::cos(crota2 * kPi / 180.0), s = std::sin(crota2 * kPi / 180.0);
    fif->cd[0] = cdelt1 * c;
    fif->cd[1] = -cdelt2 * s;
    fif->cd[2] = cdelt1 * s;
    fif->cd[3] = cdelt2 * c;
    fif->width = static_cast<int>(naxis1);
    fif->height = static_cast<int>(naxis2);
    return true;
}

// Takes the PSF from the keywords of the truth table, which must already be open. The lobe
// keywords are required for the "gauss" kind as well.
bool load_psf(Table& t, PsfMap* map, int* fit_box, std::string* error)
{
    std::string kind;
    double grid = 0, box = 0;
    Psf& p = map->psf;
    if (!t.text_key("psf_kind", &kind, error) || !t.number_key("psf_sigma", &p.sigma, error) ||
        !t.number_key("lobe_fraction", &p.lobe_fraction, error) || !t.number_key("lobe_dx", &p.lobe_dx, error) ||
        !t.number_key("lobe_dy", &p.lobe_dy, error) || !t.number_key("lobe_sigma", &p.lobe_sigma, error) ||
        !t.number_key("prf_grid", &grid, error) || !t.number_key("width_step", &map->width_step, error) ||
        !t.number_key("fit_box", &box, error))
        return false;
    if (kind != "gauss" && kind != "lobe") {
        *error = "unknown psf_kind " + kind;
        return false;
    }
    p.kind = kind == "lobe" ? PsfKind::Lobe : PsfKind::Gaussian;
    // The cast drops the fraction, so a prf_grid of 0.9 becomes 0 and is rejected by the range
    // test below.
    map->grid = static_cast<int>(grid);
    *fit_box = static_cast<int>(box);
    if (map->grid < 1 || *fit_box < 1 || p.sigma <= 0.0 || p.lobe_sigma <= 0.0) {
        *error = "the truth table's PSF keywords are out of range";
        return false;
    }
    return true;
}

// Whether the run's namelist switches the background fit on: the value of
// Background_Fit in its FLUXWRIGHT group (from the line whose first word is
// "&FLUXWRIGHT" to the next '&'), read as the program reads it.
bool read_background_fit(std::string const& path, bool* fitted, std::string* error)
{
    // Binary mode keeps the bytes as they are; a carriage return before a newline is handled below
    // as blank space.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string const opening = "&FLUXWRIGHT";
    std::size_t group = std::string::npos;
    // Walks the text line by line until the group is found. Here line is the offset of a line's
    // start, and group becomes the offset just after the opening word.
    for (std::size_t line = 0; line < text.size() && group == std::string::npos;) {
        std::size_t const eol = std::min(text.find('\n', line), text.size());
        std::size_t const word = text.find_first_not_of(" \t\r", line);
        // The test word < eol comes first: it rejects blank lines and keeps compare within the
        // text. The character after the word must be blank or the line's end, so "&FLUXWRIGHT2"
        // does not match.
        if (word < eol && text.compare(word, opening.size(), opening) == 0 &&
            (word + opening.size() == eol || std::isspace(static_cast<unsigned char>(text[word + opening.size()]))))
            group = word + opening.size();
        line = eol + 1;
    }
    // The search starts after the opening word, so that word's own '&' cannot be taken for the
    // closing one.
    std::size_t const close = group == std::string::npos ? std::string::npos : text.find('&', group);
    if (close == std::string::npos) {
        *error = path + " has no " + opening + " group closed by '&'";
        return false;
    }
    // A copy of the group alone, so settings in other groups are not seen; it is not const because
    // the parser is given a pointer to writable characters.
    std::string body = text.substr(group, close - group);
    char const* labels[3] = {"Background_Fit", "back", "FWRBCKFT"}; // the program's
    INTEGER background(labels);
    background.parse_namelist(body.data());
    *fitted = background.set && background.value != 0;
    return true;
}

// Line i of the three list files describes one image together with its uncertainty and mask, so
// their order matters. Names are taken relative to dir.
bool load_images(std::string const& dir, Table& t, FieldTruth* truth, std::string* error)
{
    std::string image_list, sigma_list, mask_list;
    double mask_value = 0;
    if (!t.text_key("image_list", &image_list, error) || !t.text_key("sigma_list", &sigma_list, error) ||
        !t.text_key("mask_list", &mask_list, error) || !t.number_key("mask_value", &mask_value, error))
        return false;
    std::vector<std::string> images, sigmas, masks;
    if (!read_lines(dir + "/" + image_list, &images, error) || !read_lines(dir + "/" + sigma_list, &sigmas, error) ||
        !read_lines(dir + "/" + mask_list, &masks, error))
        return false;
    // The counts must agree before the loop indexes the lists together, and the non-zero count
    // makes images[0] valid below.
    if (images.empty() || sigmas.size() != images.size() || masks.size() != images.size()) {
        *error = "the image, sigma and mask lists must have the same, non-zero number of lines";
        return false;
    }
    truth->images.resize(images.size());
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!load_image(dir, images[i], sigmas[i], masks[i], static_cast<int>(mask_value), &truth->images[i], error))
            return false;
    // The PSF map takes its extent from the first image, and place() uses that one map for the
    // other images too.
    truth->psf.width = truth->images[0].frame.width;
    truth->psf.height = truth->images[0].frame.height;
    return true;
}

// Where a fitted star lies in one image and how its pixels there change
// with its FIF position.
struct Placement {
    double lx = 0.0, ly = 0.0;                       // local position
    double jxx = 0.0, jyx = 0.0, jxy = 0.0, jyy = 0.0; // d(local x, y) / d(FIF x, y)
    Psf psf;
    int ix1 = 0, iy1 = 0; // first column and row of its fit box
    bool inside = false;  // its pixel lies in the image
};

// Local position of a FIF position in an image, through the sky.
bool fif_to_local(FieldTruth const& truth, Frame const& frame, double x, double y, double* lx, double* ly)
{
    double ra = 0.0, dec = 0.0;
    truth.fif.linear_to_sky(x, y, &ra, &dec);
    return frame.sky_to_local(ra, dec, lx, ly);
}

// The star's placement in an image; false when it has no position there.
bool place(FieldTruth const& truth, Frame const& frame, TruthStar const& s, Placement* p)
{
    // On false the placement is only partly filled and must not be used.
    if (!fif_to_local(truth, frame, s.x, s.y, &p->lx, &p->ly))
        return false;
    // The Jacobian comes from central differences with a step of 0.01 FIF pixel, so the sky
    // projections need no analytic derivatives. If the local x is 100.02 at +h and 99.98 at -h,
    // jxx is 0.04 / 0.02 = 2.
    constexpr double h = 0.01;
    double xp = 0, yp = 0, xm = 0, ym = 0, xq = 0, yq = 0, xn = 0, yn = 0;
    // The four neighbouring positions must project as well; if one fails, the star counts as
    // having no position in the image.
    if (!fif_to_local(truth, frame, s.x + h, s.y, &xp, &yp) || !fif_to_local(truth, frame, s.x - h, s.y, &xm, &ym) ||
        !fif_to_local(truth, frame, s.x, s.y + h, &xq, &yq) || !fif_to_local(truth, frame, s.x, s.y - h, &xn, &yn))
        return false;
    p->jxx = (xp - xm) / (2 * h);
    p->jyx = (yp - ym) / (2 * h);
    p->jxy = (xq - xn) / (2 * h);
    p->jyy = (yq - yn) / (2 * h);
    p->psf = truth.psf.region_psf(truth.psf.region_at(p->lx, p->ly));
    // The box as the program places it: centred on the star's pixel.
    int const ilx = static_cast<int>(std::floor(p->lx)), ily = static_cast<int>(std::floor(p->ly));
    // The pixel's centre is at ilx + 0.5. With lx = 10.3 and a box of 5, 10.5 - 2.5 = 8 and the
    // box covers columns 8 to 12. An even box of 4 gives 8.5, rounded down to 8, so it covers 8 to
    // 11 and reaches one pixel further to the left.
    p->ix1 = static_cast<int>(std::floor(ilx + 0.5 - truth.fit_box / 2.0));
    p->iy1 = static_cast<int>(std::floor(ily + 0.5 - truth.fit_box / 2.0));
    p->inside = ilx >= 0 && ilx < frame.width && ily >= 0 && ily < frame.height;
    return true;
}

// A star and its pair companion, then one background level.
constexpr int kMaxParameters = 7;
using Fisher = double[kMaxParameters][kMaxParameters];

// The stars fitted together, the star first, and whether a background is
// fitted with them. The parameters are x, y, flux of each member in turn,
// then the background.
struct JointFit {
    // Points into truth.stars or at the caller's star; nothing is owned, so those must outlive the
    // fit and the star vector must not be resized meanwhile.
    std::vector<TruthStar const*> members;
    bool background = false;
    // Ranges from 3 for a lone star to 7 for a pair with background, which is the size of the
    // Fisher matrix.
    int parameters() const { return 3 * static_cast<int>(members.size()) + (background ? 1 : 0); }
};

// The star and the first other star of its close pair.
JointFit fit_of(FieldTruth const& truth, TruthStar const& star)
{
    JointFit fit;
    fit.members.push_back(&star);
    // A blendid of 0 means no pair. If no star with another srcid shares the blendid, the star is
    // treated as fitted alone. Taking at most one companion keeps the parameters within
    // kMaxParameters.
    if (star.blendid != 0) {
        auto const other = std::find_if(truth.stars.begin(), truth.stars.end(), [&star](TruthStar const& t) {
            return t.blendid == star.blendid && t.srcid != star.srcid;
        });
        if (other != truth.stars.end())
            fit.members.push_back(&*other);
    }
    fit.background = truth.background_fit;
    return fit;
}

// Adds the Fisher information of one image to fisher; true when the fit
// uses the image: every member has a position in it and one lies in it.
bool add_image_information(FieldTruth const& truth, ImageWeights const& image, JointFit const& fit, Fisher& fisher)
{
    Frame const& frame = image.frame;
    std::vector<Placement> at(fit.members.size());
    bool used = false;
    // All members are placed before fisher is touched, so a false result leaves the matrix
    // unchanged.
    for (std::size_t m = 0; m < at.size(); ++m) {
        if (!place(truth, frame, *fit.members[m], &at[m]))
            return false;
        used = used || at[m].inside;
    }
    if (!used)
        return false;
    int const box = truth.fit_box;
    auto in_a_box = [&at, box](int qx, int qy) {
        return std::any_of(at.begin(), at.end(), [=](Placement const& p) {
            return qx >= p.ix1 && qx < p.ix1 + box && qy >= p.iy1 && qy < p.iy1 + box;
        });
    };
    // The boxes' bounding rectangle, clipped to the image.
    int x0 = frame.width, x1 = 0, y0 = frame.height, y1 = 0;
    // Starts from an empty rectangle and grows it box by box. It only limits the loops: between
    // two boxes that lie apart it holds pixels of neither, and in_a_box drops those.
    for (Placement const& p : at) {
        x0 = std::min(x0, std::max(p.ix1, 0));
        y0 = std::min(y0, std::max(p.iy1, 0));
        x1 = std::max(x1, std::min(p.ix1 + box, frame.width));
        y1 = std::max(y1, std::min(p.iy1 + box, frame.height));
    }
    int const n = fit.parameters();
    for (int qy = y0; qy < y1; ++qy) {
        for (int qx = x0; qx < x1; ++qx) {
            double const w = image.weight[static_cast<std::size_t>(qy) * frame.width + qx];
            if (w <= 0.0 || !in_a_box(qx, qy))
                continue;
            // The derivatives of the modelled pixel value by each parameter. Both members
            // contribute at a pixel even if it lies in the box of just one, because their light
            // overlaps there.
            double g[kMaxParameters] = {};
            for (std::size_t m = 0; m < at.size(); ++m) {
                Placement const& p = at[m];
                double const flux = fit.members[m]->flux;
                double gx = 0.0, gy = 0.0;
                p.psf.pixel_gradient(qx, qy, p.lx, p.ly, &gx, &gy);
                // The PSF gradient is in local coordinates, while the bound is wanted for FIF
                // positions; the Jacobian from place() converts it by the chain rule.
                g[3 * m] = flux * (gx * p.jxx + gy * p.jyx);
                g[3 * m + 1] = flux * (gx * p.jxy + gy * p.jyy);
                // The model is linear in flux, so this derivative is the share of the star's light
                // in the pixel.
                g[3 * m + 2] = p.psf.pixel_flux(qx, qy, p.lx, p.ly);
            }
            // A constant level adds equally to each pixel, hence the derivative 1. It takes the
            // last slot, index 3 for a lone star and 6 for a pair, and that slot is shared by all
            // images.
            if (fit.background)
                g[n - 1] = 1.0;
            // Independent Gaussian pixels add their information, so the sum runs on over pixels
            // and, through the caller's matrix, over images.
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b)
                    fisher[a][b] += w * g[a] * g[b];
        }
    }
    return true;
}

// The first k diagonal elements of the inverse of the symmetric n x n
// matrix a, through its Cholesky factor L (the inverse's element i, i is
// the squared length of L^-1 e_i). False when a is not positive definite.
bool inverse_diagonal(Fisher const& a, int n, int k, double* diagonal)
{
    // For a = [[4, 2], [2, 2]] the factor is l00 = 2, l10 = 1, l11 = 1. Solving for i = 0 gives y
    // = (0.5, -0.5) and a sum of 0.5, the inverse's first element. Taking 1 / 4 instead would
    // ignore the correlation between the parameters.
    Fisher l = {};
    for (int j = 0; j < n; ++j) {
        double d = a[j][j];
        for (int c = 0; c < j; ++c)
            d -= l[j][c] * l[j][c];
        // Written as a negation so that NaN fails too. A parameter that no pixel constrains has a
        // zero on the diagonal and ends here, before the square root and the division.
        if (!(d > 0.0) || !std::isfinite(d))
            return false;
        l[j][j] = std::sqrt(d);
        for (int r = j + 1; r < n; ++r) {
            double v = a[r][j];
            for (int c = 0; c < j; ++c)
                v -= l[r][c] * l[j][c];
            l[r][j] = v / l[j][j];
        }
    }
    // Solves L y = e_i from the top down. The entries of y before i are zero, so both loops can
    // start at i. k must not exceed n.
    for (int i = 0; i < k; ++i) {
        double y[kMaxParameters] = {};
        double sum = 0.0;
        for (int r = i; r < n; ++r) {
            double v = r == i ? 1.0 : 0.0;
            for (int c = i; c < r; ++c)
                v -= l[r][c] * y[c];
            y[r] = v / l[r][r];
            sum += y[r] * y[r];
        }
        diagonal[i] = sum;
    }
    return true;
}

// Mean and sample standard deviation, dividing by n - 1. For 1 and 3 the mean is 2 and the sd is
// sqrt(2). No values give NaN for both, and a single value gives a mean but a NaN sd; cell()
// prints NaN as a dash.
Moments moments(std::vector<double> const& v)
{
    Moments m;
    m.n = static_cast<int>(v.size());
    if (m.n < 1) {
        m.mean = m.sd = kNaN;
        return m;
    }
    double sum = 0.0;
    for (double x : v)
        sum += x;
    m.mean = sum / m.n;
    if (m.n < 2) {
        m.sd = kNaN;
        return m;
    }
    double ss = 0.0;
    for (double x : v)
        ss += (x - m.mean) * (x - m.mean);
    m.sd = std::sqrt(ss / (m.n - 1));
    return m;
}

// The measured row of a star: same detection id, nearest the true position.
ResultRow const* match(TruthStar const& s, std::vector<ResultRow> const& rows)
{
    ResultRow const* best = nullptr;
    double best_d = 0.0;
    for (ResultRow const& r : rows) {
        // A row needs positive reported errors, since score_group divides by them; the negated
        // form also rejects NaN. The status column is not consulted.
        if (r.detid != s.srcid || !(r.dx > 0.0 && r.dy > 0.0 && r.dflux > 0.0))
            continue;
        double const d = std::hypot(r.x - s.x, r.y - s.y);
        // On equal distances the earlier row stays. Two stars are matched independently, so
        // nothing here marks a row as taken.
        if (best == nullptr || d < best_d) {
            best = &r;
            best_d = d;
        }
    }
    return best;
}

// The members are indices into truth.stars and bounds alike. The caller must pass stars with a
// usable bound, since their errors are divided by it.
TercileScore score_group(std::string const& name, std::vector<int> const& members, FieldTruth const& truth,
                         std::vector<Bound> const& bounds, std::vector<ResultRow> const& rows)
{
    TercileScore t;
    t.name = name;
    t.stars = static_cast<int>(members.size());
    t.snr_lo = t.snr_hi = kNaN;
    std::vector<double> ex, ey, ef, px, py, pf;
    for (int k : members) {
        TruthStar const& s = truth.stars[k];
        Bound const& b = bounds[k];
        // NaN stands for "no value yet", so the first member sets both ends. The range is updated
        // before the match and thus covers stars that were not found.
        if (std::isnan(t.snr_lo) || b.snr < t.snr_lo)
            t.snr_lo = b.snr;
        if (std::isnan(t.snr_hi) || b.snr > t.snr_hi)
            t.snr_hi = b.snr;
        ResultRow const* r = match(s, rows);
        if (r == nullptr)
            continue;
        ++t.found;
        // Errors in units of the bound: an offset of 0.03 with sx = 0.01 counts as 3. An sd near 1
        // means that the scatter comes close to the theoretical limit.
        ex.push_back((r->x - s.x) / b.sx);
        ey.push_back((r->y - s.y) / b.sy);
        ef.push_back((r->flux - s.flux) / b.sflux);
        // The same errors in units of what the run reported. An sd well above 1 means that the
        // reported errors are too small for the real scatter.
        px.push_back((r->x - s.x) / r->dx);
        py.push_back((r->y - s.y) / r->dy);
        pf.push_back((r->flux - s.flux) / r->dflux);
    }
    t.ex = moments(ex);
    t.ey = moments(ey);
    t.eflux = moments(ef);
    t.px = moments(px);
    t.py = moments(py);
    t.pflux = moments(pf);
    return t;
}

// Formats one number, or a right-aligned dash for NaN. The width applies to the dash alone, so it
// must agree with the width written in format for the columns to line up.
std::string cell(double v, char const* format, int width)
{
    char buf[64];
    if (std::isnan(v))
        std::snprintf(buf, sizeof buf, "%*s", width, "-");
    else
        std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

} // namespace

bool load_truth(std::string const& dir, FieldTruth* truth, std::string* error)
{
    std::string const path = dir + "/truth.tbl";
    Table t;
    // The order of these names fixes the column numbers used by iget and dget below; a change here
    // must be made there and in the type list too.
    if (!t.open(path, {"srcid", "x", "y", "ra", "dec", "flux", "blendid"},
                {TYPE_CODE_INT, TYPE_CODE_DOUBLE, TYPE_CODE_DOUBLE, TYPE_CODE_DOUBLE, TYPE_CODE_DOUBLE,
                 TYPE_CODE_DOUBLE, TYPE_CODE_INT},
                error))
        return false;
    std::string fif;
    // The chain stops at the first failure, whose message is the one returned. The fif keyword has
    // to be read before load_fif can build its path. After a failure truth may be partly filled.
    if (!load_psf(t, &truth->psf, &truth->fit_box, error) || !t.text_key("fif_file", &fif, error) ||
        !load_fif(dir + "/" + fif, &truth->fif, error) || !load_images(dir, t, truth, error) ||
        !read_background_fit(dir + "/" + files::kNamelist, &truth->background_fit, error))
        return false;
    truth->stars.clear();
    for (int r = 0; r < t.rows(); ++r) {
        TruthStar s;
        s.srcid = t.list->iget(0, r);
        s.x = t.list->dget(1, r);
        s.y = t.list->dget(2, r);
        s.ra = t.list->dget(3, r);
        s.dec = t.list->dget(4, r);
        s.flux = t.list->dget(5, r);
        s.blendid = t.list->iget(6, r);
        truth->stars.push_back(s);
    }
    if (truth->stars.empty()) {
        *error = path + " holds no stars";
        return false;
    }
    return true;
}

// Sums the information of the images that cover the star, inverts the matrix and takes the roots
// of the first three variances. These belong to x, y and flux of the star itself, because fit_of
// puts it first.
Bound cramer_rao(FieldTruth const& truth, TruthStar const& star)
{
    JointFit const fit = fit_of(truth, star);
    Fisher fisher = {};
    Bound b;
    for (ImageWeights const& image : truth.images)
        if (add_image_information(truth, image, fit, fisher))
            ++b.images;
    // Only three diagonal elements are asked for, but the inversion covers the companion and
    // background too, so their uncertainty widens the star's bound.
    double variance[3] = {};
    // Pixels that are masked or too few can leave the matrix singular even though images is above
    // zero. Callers therefore test both the image count and the NaN.
    if (b.images == 0 || !inverse_diagonal(fisher, fit.parameters(), 3, variance)) {
        b.sx = b.sy = b.sflux = b.snr = kNaN;
        return b;
    }
    b.sx = std::sqrt(variance[0]);
    b.sy = std::sqrt(variance[1]);
    b.sflux = std::sqrt(variance[2]);
    // A flux of 100 with a bound of 5 gives an SNR of 20. It is the theoretical value, not one
    // taken from the measured rows.
    b.snr = star.flux / b.sflux;
    return b;
}

bool load_results(std::string const& path, std::vector<ResultRow>* rows, std::string* error)
{
    std::vector<std::string> columns = {"detid",   "x",          "y",      "flux", "delta_x",
                                        "delta_y", "delta_flux", "status", "badim"};
    std::vector<int> types = {TYPE_CODE_INT,   TYPE_CODE_FLOAT, TYPE_CODE_FLOAT, TYPE_CODE_FLOAT, TYPE_CODE_FLOAT,
                              TYPE_CODE_FLOAT, TYPE_CODE_FLOAT, TYPE_CODE_INT,   TYPE_CODE_INT};
    // The badim column is there only when the run rejected outlier images.
    Table t;
    std::string ignored;
    // A failure of this first try, whatever its cause, leads to the second try without badim; the
    // message of the second is the one that the caller sees.
    bool const with_badim = t.open(path, columns, types, &ignored);
    if (!with_badim) {
        // badim is last in both lists, so dropping it leaves the column numbers 0 to 7 unchanged.
        columns.pop_back();
        types.pop_back();
        if (!t.open(path, columns, types, error))
            return false;
    }
    // Cleared only once a table is open, so a failed load leaves the caller's rows as they were.
    rows->clear();
    for (int r = 0; r < t.rows(); ++r) {
        ResultRow row;
        row.detid = t.list->iget(0, r);
        row.x = t.list->fget(1, r);
        row.y = t.list->fget(2, r);
        row.flux = t.list->fget(3, r);
        row.dx = t.list->fget(4, r);
        row.dy = t.list->fget(5, r);
        row.dflux = t.list->fget(6, r);
        row.status = t.list->iget(7, r);
        // Without the column the count is 0, so score() puts no star into its "outlier" group.
        row.badim = with_badim ? t.list->iget(8, r) : 0;
        rows->push_back(row);
    }
    return true;
}

// Splits the stars with a usable bound into isolated and paired ones and scores them by group. The
// remainder goes to uncovered, including stars that lie on an image but whose bound is NaN.
std::vector<TercileScore> score(FieldTruth const& truth, std::vector<Bound> const& bounds,
                                std::vector<ResultRow> const& rows, int* uncovered)
{
    std::vector<int> isolated, paired;
    for (std::size_t k = 0; k < truth.stars.size(); ++k)
        if (bounds[k].images > 0 && !std::isnan(bounds[k].snr))
            (truth.stars[k].blendid != 0 ? paired : isolated).push_back(static_cast<int>(k));
    *uncovered = static_cast<int>(truth.stars.size() - isolated.size() - paired.size());
    // The NaN SNRs were left out above, as the comparison would not give a valid ordering with
    // them. Equal SNRs keep the order of the truth table.
    std::stable_sort(isolated.begin(), isolated.end(),
                     [&bounds](int a, int b) { return bounds[a].snr < bounds[b].snr; });
    std::vector<TercileScore> scores;
    char const* names[3] = {"low", "mid", "high"};
    std::size_t const n = isolated.size();
    for (int t = 0; t < 3; ++t) {
        // Integer division gives thirds that meet without gap or overlap: 10 stars split into 0-3,
        // 3-6 and 6-10, so 3, 3 and 4 stars. With fewer than three stars some parts are empty and
        // are still scored, with NaN statistics.
        std::vector<int> const part(isolated.begin() + static_cast<long>(n * t / 3),
                                    isolated.begin() + static_cast<long>(n * (t + 1) / 3));
        scores.push_back(score_group(names[t], part, truth, bounds, rows));
    }
    // Here "all" means the isolated stars; pairs get their own line because their fit is harder.
    scores.push_back(score_group("all", isolated, truth, bounds, rows));
    if (!paired.empty())
        scores.push_back(score_group("pairs", paired, truth, bounds, rows));
    // This group cuts across the others: it takes isolated and paired stars whose matched row has
    // a positive badim, so these stars are scored twice or more.
    std::vector<int> rejecting;
    for (std::size_t k = 0; k < truth.stars.size(); ++k) {
        ResultRow const* r = bounds[k].images > 0 && !std::isnan(bounds[k].snr) ? match(truth.stars[k], rows) : nullptr;
        if (r && r->badim > 0)
            rejecting.push_back(static_cast<int>(k));
    }
    if (!rejecting.empty())
        scores.push_back(score_group("outlier", rejecting, truth, bounds, rows));
    return scores;
}

// Lists stars that have a bound but no matching row, and stars with at least one error beyond the
// limit. Stars without a bound are left out, as there is nothing to compare them with.
std::vector<Deviant> find_deviants(FieldTruth const& truth, std::vector<Bound> const& bounds,
                                   std::vector<ResultRow> const& rows, double limit)
{
    std::vector<Deviant> deviants;
    for (std::size_t k = 0; k < truth.stars.size(); ++k) {
        TruthStar const& s = truth.stars[k];
        Bound const& b = bounds[k];
        if (b.images == 0 || std::isnan(b.snr))
            continue;
        Deviant d;
        d.srcid = s.srcid;
        d.x = s.x;
        d.y = s.y;
        d.flux = s.flux;
        // These stay NaN for a star without a row, which is how format_deviants shows it as not
        // measured.
        d.ex = d.ey = d.eflux = kNaN;
        if (ResultRow const* r = match(s, rows)) {
            d.ex = (r->x - s.x) / b.sx;
            d.ey = (r->y - s.y) / b.sy;
            d.eflux = (r->flux - s.flux) / b.sflux;
            // The star is skipped only if all three errors are within the limit. With a limit of
            // 5, errors of 1, -6 and 0 put it on the list.
            if (std::fabs(d.ex) <= limit && std::fabs(d.ey) <= limit && std::fabs(d.eflux) <= limit)
                continue;
        }
        deviants.push_back(d);
    }
    return deviants;
}

std::string format_scores(std::vector<TercileScore> const& scores, int uncovered, bool background_fit)
{
    std::string out;
    char line[256];
    // The 42 characters of the middle heading are three blocks of 14, the width of one mean and sd
    // pair below. Widths here, in the column headings and in the rows must be changed together.
    std::snprintf(line, sizeof line, "%-44s%-42s%s\n", "", "error / Cramer-Rao bound", "error / reported");
    out += line;
    std::snprintf(line, sizeof line, "%-7s %15s %6s %5s %6s", "tercile", "SNR range", "stars", "found", "compl");
    out += line;
    for (char const* axis : {"x", "y", "F"}) {
        std::snprintf(line, sizeof line, "  %6s %5s", (std::string(axis) + " mean").c_str(),
                      (std::string(axis) + " sd").c_str());
        out += line;
    }
    out += "  ";
    for (char const* axis : {"x", "y", "F"}) {
        std::snprintf(line, sizeof line, " %5s", (std::string(axis) + " sd").c_str());
        out += line;
    }
    out += "\n";
    for (TercileScore const& t : scores) {
        char head[96];
        // The two SNR fields and the dash between them fill 7 + 1 + 7 = 15 characters, matching
        // the heading. Completeness is found over stars, 0.750 for 45 of 60, and a dash for an
        // empty group, which avoids dividing by zero.
        std::snprintf(head, sizeof head, "%-7s %7s-%-7s %6d %5d %6s", t.name.c_str(),
                      cell(t.snr_lo, "%.1f", 1).c_str(), cell(t.snr_hi, "%.1f", 1).c_str(), t.stars, t.found,
                      cell(t.stars > 0 ? static_cast<double>(t.found) / t.stars : kNaN, "%6.3f", 6).c_str());
        out += head;
        for (Moments const* m : {&t.ex, &t.ey, &t.eflux})
            out += "  " + cell(m->mean, "%+6.2f", 6) + " " + cell(m->sd, "%5.2f", 5);
        out += "  ";
        // Of the errors over reported errors only the sd is printed; their means are computed in
        // score_group but do not appear here.
        for (Moments const* m : {&t.px, &t.py, &t.pflux})
            out += " " + cell(m->sd, "%5.2f", 5);
        out += "\n";
    }
    if (uncovered > 0)
        out += std::to_string(uncovered) + " stars lie on no image and are not scored\n";
    if (background_fit)
        out += "the bounds include the background level that the run fits (Background_Fit)\n";
    return out;
}

std::string format_deviants(std::vector<Deviant> const& deviants, double limit)
{
    // No deviants give an empty text, without a heading, so the result can be printed as it is.
    if (deviants.empty())
        return "";
    char line[160];
    // Both heading lines share the one buffer: 142 characters plus the printed limit. Longer
    // headings need a larger buffer, as snprintf would cut off the end and with it the newline.
    std::snprintf(line, sizeof line,
                  "stars not measured or off by more than %g bounds (errors / Cramer-Rao bound):\n"
                  "%7s %9s %9s %10s %8s %8s %8s\n",
                  limit, "srcid", "true x", "true y", "true flux", "x", "y", "F");
    std::string out = line;
    for (Deviant const& d : deviants) {
        std::snprintf(line, sizeof line, "%7d %9.3f %9.3f %10.3f %8s %8s %8s\n", d.srcid, d.x, d.y, d.flux,
                      cell(d.ex, "%+8.1f", 8).c_str(), cell(d.ey, "%+8.1f", 8).c_str(),
                      cell(d.eflux, "%+8.1f", 8).c_str());
        out += line;
    }
    return out;
}

} // namespace fieldkit
