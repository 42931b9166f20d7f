#ifndef TINY_RUN_H
#define TINY_RUN_H

// A tiny valid run of the program for the tests of its start, log and exit:
// two stars on two small dithered images in MJy/sr written by the field
// generator, a user list of the same stars, and the command-line options
// that run the program on them inside that directory. Also the writer of tables in the
// bar form that the tests use for their own inputs.

#include <fitsio.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "field_generator.h"
#include "field_score.h"
#include "test_files.h"

namespace fwtest {

// A table in the bar form: a name line, a type line and one row per entry,
// every cell 19 characters wide.
inline std::string table_text(std::vector<std::string> const& names, std::vector<std::string> const& types,
                              std::vector<std::vector<std::string>> const& rows)
{
    auto line = [](std::vector<std::string> const& cells, char bar) {
        std::string t;
        char cell[64];
        for (std::string const& c : cells) {
            std::snprintf(cell, sizeof cell, "%c%19s", bar, c.c_str());
            t += cell;
        }
        return t + bar + "\n";
    };
    std::string t = line(names, '|') + line(types, '|');
    for (auto const& row : rows)
        t += line(row, ' ');
    return t;
}

// Gives every image of the run's image list in `dir` the flux unit `unit`
// (BUNIT), as calibrated images carry it.
inline void set_flux_unit(std::string const& dir, std::string const& unit)
{
    std::istringstream list(read_file(dir + "/" + fieldkit::files::kImageList));
    for (std::string name; std::getline(list, name);) {
        std::string const path = dir + "/" + name;
        fitsfile* f = nullptr;
        int status = 0;
        fits_open_file(&f, path.c_str(), READWRITE, &status);
        fits_update_key(f, TSTRING, "BUNIT", const_cast<char*>(unit.c_str()), nullptr, &status);
        fits_close_file(f, &status);
        EXPECT_EQ(status, 0) << path;
    }
}

// The user list of the tiny run: the true stars with their sky and FIF
// positions.
inline constexpr char kTinyUserList[] = "users.tbl";

// Writes the tiny run into `dir` and returns the options that run it there
// (input type image_list, PRF mode, a fixed 5 x 5 fit box).
inline std::vector<std::string> tiny_run(std::string const& dir)
{
    fieldkit::FieldOptions o;
    o.stars = 2;
    o.images = 2;
    o.width = o.height = 32;
    o.prf_grid = 1;
    o.sip = false;
    o.dither = 2.0;
    o.oversample = 5;
    o.prf_extent = 9;
    o.fit_box = 5;
    o.bad_fraction = o.nan_fraction = 0.0;
    std::string error;
    EXPECT_TRUE(fieldkit::generate_field(o, dir, &error)) << error;
    fieldkit::FieldTruth truth;
    EXPECT_TRUE(fieldkit::load_truth(dir, &truth, &error)) << error;
    set_flux_unit(dir, "MJy/sr");
    std::vector<std::vector<std::string>> rows;
    char ra[40], dec[40], x[40], y[40];
    for (fieldkit::TruthStar const& s : truth.stars) {
        std::snprintf(ra, sizeof ra, "%.10f", s.ra);
        std::snprintf(dec, sizeof dec, "%.10f", s.dec);
        std::snprintf(x, sizeof x, "%.4f", s.x);
        std::snprintf(y, sizeof y, "%.4f", s.y);
        rows.push_back({std::to_string(s.srcid), ra, dec, x, y});
    }
    write_file(dir + "/" + kTinyUserList,
               table_text({"srcid", "ra", "dec", "x", "y"}, {"i", "d", "d", "r", "r"}, rows));
    namespace f = fieldkit::files;
    std::string const factor = std::to_string(o.oversample), box = std::to_string(o.fit_box);
    return {"-itype", "image_list", "-i", f::kImageList, "-id", f::kDetections, "-o", f::kResults,
            "-prfi", f::kPrfMap, "-fif", f::kFif, "-prfXre", factor, "-prfYre", factor,
            "-fitx", box, "-fity", box};
}

} // namespace fwtest

#endif
