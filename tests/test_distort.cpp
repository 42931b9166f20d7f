/*
 * Exercises the SIP distortion evaluators undistort and distort and the readers that fill a
 * DistCoeff from header text or from a FITS file. The evaluator tests set coefficients directly in
 * a record and compare the shifted position with hand-worked values or with direct_sum. The header
 * tests build cards with HeaderCards and pass them through read_header, which gathers the return
 * code, the printed messages and the filled record. The file tests write a small image and read it
 * back through the global handle ffp_FITS_In, so the file has to be open before the reader runs
 * and closed afterwards.
 */
#include "distort.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "header_cards.h"
#include "test_files.h"

namespace {

DistCoeff empty_coefficients(double crpix1, double crpix2) {
    // The empty braces zero the coefficients, and the tests rely on this: a term they do not set
    // must add nothing to a sum.
    DistCoeff coeff{};
    coeff.crpix1 = crpix1;
    coeff.crpix2 = crpix2;
    return coeff;
}

// Plain double sum over p + q <= order, the definition the evaluators follow.
double direct_sum(const double K[SIP_SIZE][SIP_SIZE], int order, double dx, double dy) {
    // The first index is the power of dx and the second the power of dy. Order 2 visits [0][0],
    // [0][1], [0][2], [1][0], [1][1] and [2][0]. std::pow(0, 0) is 1, so the constant term
    // survives at the reference pixel.
    double sum = 0.0;
    for (int p = 0; p <= order; ++p)
        for (int q = 0; q <= order - p; ++q)
            sum += K[p][q] * std::pow(dx, p) * std::pow(dy, q);
    return sum;
}

// ----------------------------------------------------------------------------
// Evaluators

TEST(SipEvaluators, MatchValuesComputedByHand) {
    DistCoeff coeff = empty_coefficients(50.0, 60.0);
    // The families get different orders and terms, so a mix-up between A and B, or between forward
    // and inverse terms, changes the result.
    coeff.A_ORDER = 3;
    coeff.A[2][0] = 2e-5;
    coeff.A[1][1] = -3e-6;
    coeff.A[0][2] = 4e-6;
    coeff.A[3][0] = 1e-8;
    coeff.B_ORDER = 2;
    coeff.B[0][0] = 0.25;
    coeff.B[1][0] = 1e-3;
    coeff.B[0][1] = -2e-3;
    coeff.AP_ORDER = 1;
    coeff.AP[1][0] = 0.5;
    coeff.BP_ORDER = 2;
    coeff.BP[1][1] = 1e-4;

    // At (70, 40): dx = 20, dy = -20.
    // A: 2e-5 * 400 + (-3e-6) * (-400) + 4e-6 * 400 + 1e-8 * 8000 = 0.01088
    // B: 0.25 + 1e-3 * 20 + (-2e-3) * (-20) = 0.31
    double x = 0.0, y = 0.0;
    // undistort adds the A sum to x and the B sum to y: 70 + 0.01088 and 40 + 0.31.
    undistort(70.0, 40.0, coeff, &x, &y);
    EXPECT_NEAR(x, 70.01088, 1e-12);
    EXPECT_NEAR(y, 40.31, 1e-12);

    // AP: 0.5 * 20 = 10; BP: 1e-4 * 20 * (-20) = -0.04
    double u = 0.0, v = 0.0;
    // distort takes the same position but adds the AP and BP sums, giving 70 + 10 and 40 - 0.04.
    // The forward terms set above must not enter.
    distort(70.0, 40.0, coeff, &u, &v);
    EXPECT_NEAR(u, 80.0, 1e-12);
    EXPECT_NEAR(v, 39.96, 1e-12);
}

TEST(SipEvaluators, ZeroTermsOrderZeroAndReferencePixel) {
    DistCoeff coeff = empty_coefficients(10.0, 20.0);
    coeff.A_ORDER = coeff.B_ORDER = coeff.AP_ORDER = coeff.BP_ORDER = 3;
    double x = 0.0, y = 0.0;
    undistort(123.25, -4.5, coeff, &x, &y);
    // Exact comparison is possible because 123.25 and -4.5 have exact binary forms and a zero sum
    // adds no rounding.
    EXPECT_EQ(x, 123.25);
    EXPECT_EQ(y, -4.5);
    distort(123.25, -4.5, coeff, &x, &y);
    EXPECT_EQ(x, 123.25);
    EXPECT_EQ(y, -4.5);

    // Order 0: a plain shift by the [0][0] terms.
    coeff.A_ORDER = coeff.B_ORDER = 0;
    coeff.A[0][0] = 0.75;
    coeff.B[0][0] = -1.5;
    undistort(3.0, 4.0, coeff, &x, &y);
    EXPECT_DOUBLE_EQ(x, 3.75);
    EXPECT_DOUBLE_EQ(y, 2.5);

    // At the reference pixel only the [0][0] terms act, whatever the order.
    coeff.A_ORDER = coeff.B_ORDER = 4;
    // The 7.0 terms would swamp the result if dx or dy were not exactly zero. The constants set
    // above still stand, so the expected position is 10 + 0.75 and 20 - 1.5.
    coeff.A[4][0] = coeff.A[1][2] = coeff.B[0][3] = coeff.B[2][1] = 7.0;
    undistort(10.0, 20.0, coeff, &x, &y);
    EXPECT_DOUBLE_EQ(x, 10.75);
    EXPECT_DOUBLE_EQ(y, 18.5);
}

TEST(SipEvaluators, EveryOrderMatchesTheDirectSum) {
    for (int order = 0; order <= SIP_MAX_ORDER; ++order) {
        DistCoeff coeff = empty_coefficients(100.0, 80.0);
        coeff.A_ORDER = coeff.B_ORDER = coeff.AP_ORDER = coeff.BP_ORDER = order;
        for (int p = 0; p <= order; ++p)
            for (int q = 0; q <= order - p; ++q) {
                // Dividing by 100 per degree keeps high powers near the size of low ones. At x =
                // 211, dx is 111 and dx^9 is about 2.6e18, but the scaled power is about 2.6, so
                // the tolerance below stays meaningful.
                const double scale = std::pow(100.0, -(p + q));
                // The factor differs when p and q are swapped: it is 2 for [1][0] and -1 for
                // [0][1]. An evaluator with exchanged indices would therefore fail.
                coeff.A[p][q] = scale * (1 + p - 2 * q) * 0.3;
                coeff.B[p][q] = scale * (2 - p + q) * 0.2;
                // The inverse terms are the forward ones negated, so using the wrong family shows
                // up as a shift of the opposite sign.
                coeff.AP[p][q] = -coeff.A[p][q];
                coeff.BP[p][q] = -coeff.B[p][q];
            }
        // 100.0 and 80.0 are the reference coordinates, so the grid includes dx = 0 and dy = 0 as
        // well as offsets of both signs.
        for (const double x : {1.0, 57.5, 100.0, 211.0})
            for (const double y : {3.0, 80.0, 160.25}) {
                const double dx = x - 100.0, dy = y - 80.0;
                double ux = 0.0, uy = 0.0, dxo = 0.0, dyo = 0.0;
                undistort(x, y, coeff, &ux, &uy);
                distort(x, y, coeff, &dxo, &dyo);
                // The tolerance grows with the size of the A sum, and the 1.0 keeps a floor of
                // 1e-12 where that sum is close to zero.
                const double tol = 1e-12 * (1.0 + std::fabs(direct_sum(coeff.A, order, dx, dy)));
                EXPECT_NEAR(ux, x + direct_sum(coeff.A, order, dx, dy), tol) << order;
                EXPECT_NEAR(uy, y + direct_sum(coeff.B, order, dx, dy), tol) << order;
                EXPECT_NEAR(dxo, x + direct_sum(coeff.AP, order, dx, dy), tol) << order;
                EXPECT_NEAR(dyo, y + direct_sum(coeff.BP, order, dx, dy), tol) << order;
            }
    }
}

TEST(SipEvaluators, OrderOutsideTheRecordIsNotEvaluated) {
    DistCoeff coeff = empty_coefficients(0.0, 0.0);
    // 10 and -1 lie just outside the 0..9 that the header reader accepts, and 1000 and -7 lie
    // further out. For each of them the evaluators must hand the coordinate back unchanged rather
    // than index the arrays by that order.
    coeff.A_ORDER = 10;
    coeff.B_ORDER = -1;
    coeff.AP_ORDER = 1000;
    coeff.BP_ORDER = -7;
    double x = 0.0, y = 0.0;
    undistort(5.0, 6.0, coeff, &x, &y);
    EXPECT_EQ(x, 5.0);
    EXPECT_EQ(y, 6.0);
    distort(5.0, 6.0, coeff, &x, &y);
    EXPECT_EQ(x, 5.0);
    EXPECT_EQ(y, 6.0);
}

// ----------------------------------------------------------------------------
// Header reader

HeaderCards sip_header(const std::string& ctype1) {
    // CTYPE2 names SIP whatever ctype1 is, so a test that varies ctype1 shows that the first axis
    // decides the outcome. The cards are returned by value for the caller to extend.
    HeaderCards h;
    h.integer("NAXIS", 2).text("CTYPE1", ctype1).text("CTYPE2", "DEC--TAN-SIP");
    h.number("CRPIX1", 128.5).number("CRPIX2", 64.25);
    return h;
}

// What one reader call leaves behind: its return code, its standard output and the record it was
// given.
struct ReadResult {
    int result;
    std::string output;
    DistCoeff coeff;
};

ReadResult read_header(const std::string& text, int (*reader)(char*, DistCoeff*) = initdata_byheader) {
    // The readers take a writable, NUL-terminated char*, so the text is copied into a buffer of
    // its own and terminated.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    ReadResult r{};
    r.coeff.A_ORDER = -99; // marks an untouched record
    // The capture has to begin before the reader prints and be collected right after it, since
    // GoogleTest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    r.result = reader(buffer.data(), &r.coeff);
    r.output = testing::internal::GetCapturedStdout();
    return r;
}

TEST(SipHeaderReader, ReadsEveryFamilyAndTheReferencePixel) {
    HeaderCards h = sip_header("RA---TAN-SIP");
    h.integer("A_ORDER", 2).number("A_2_0", 1.5e-5).number("A_1_1", -2e-6).number("A_0_2", 3e-7);
    h.integer("B_ORDER", 3).number("B_3_0", 4e-9).number("B_0_1", 1e-4);
    h.integer("AP_ORDER", 1).number("AP_1_0", -1e-4);
    h.integer("BP_ORDER", 0).number("BP_0_0", 0.125);
    const ReadResult r = read_header(h.str());
    EXPECT_EQ(r.result, 1);
    // Terms such as A_1_0 and B_2_1 are absent from this header, yet nothing is printed: a missing
    // term is silently zero, whereas a missing order is reported, as the next test shows.
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.coeff.A_ORDER, 2);
    EXPECT_EQ(r.coeff.A[2][0], 1.5e-5);
    EXPECT_EQ(r.coeff.A[1][1], -2e-6);
    EXPECT_EQ(r.coeff.A[0][2], 3e-7);
    EXPECT_EQ(r.coeff.A[1][0], 0.0);
    EXPECT_EQ(r.coeff.B_ORDER, 3);
    EXPECT_EQ(r.coeff.B[3][0], 4e-9);
    EXPECT_EQ(r.coeff.B[0][1], 1e-4);
    EXPECT_EQ(r.coeff.B[2][1], 0.0);
    EXPECT_EQ(r.coeff.AP_ORDER, 1);
    EXPECT_EQ(r.coeff.AP[1][0], -1e-4);
    // An order of 0 that is present in the header is a valid order with one constant term, not a
    // missing one.
    EXPECT_EQ(r.coeff.BP_ORDER, 0);
    EXPECT_EQ(r.coeff.BP[0][0], 0.125);
    EXPECT_EQ(r.coeff.crpix1, 128.5);
    EXPECT_EQ(r.coeff.crpix2, 64.25);
}

// The inverse terms are optional in SIP headers: without them distort
// inverts the forward terms, instead of leaving the distortion out (a
// pixel at the corners here).
TEST(SipHeaderReader, MissingInverseOrdersInvertTheForwardTerms) {
    HeaderCards h = sip_header("RA---TAN-SIP");
    h.integer("A_ORDER", 2).number("A_2_0", 1e-5).number("A_1_1", -4e-6);
    h.integer("B_ORDER", 2).number("B_0_2", 2e-5).number("B_2_0", 3e-6);
    const ReadResult r = read_header(h.str());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.output,
              "Error reading keyword [AP_ORDER]\nError reading keyword [BP_ORDER]\n");
    // The missing orders repeat the last order read, with all terms zero.
    EXPECT_EQ(r.coeff.AP_ORDER, 2);
    EXPECT_EQ(r.coeff.AP[2][0], 0.0);
    // The pixels are one far from the reference pixel, the reference pixel itself, where the shift
    // is zero, and one on the opposite side.
    for (const auto& [x, y] : {std::pair{300.0, -20.0}, {128.5, 64.25}, {-40.0, 250.0}}) {
        double u = 0.0, v = 0.0, xb = 0.0, yb = 0.0;
        // undistort applies the forward terms, so coming back to the start within 1e-9 shows that
        // distort solved their inverse.
        distort(x, y, r.coeff, &u, &v);
        undistort(u, v, r.coeff, &xb, &yb);
        EXPECT_NEAR(xb, x, 1e-9);
        EXPECT_NEAR(yb, y, 1e-9);
        // Confirms that the round trip covered a real distortion. Here dx = 171.5 and dy = -84.25,
        // so the forward terms give about 0.35 in x and 0.23 in y, a shift of about 0.42 pixel.
        if (x == 300.0) {
            EXPECT_GT(std::hypot(u - x, v - y), 0.2);
        }
    }

    // With inverse orders given, AP and BP are applied as they stand.
    h.integer("AP_ORDER", 1).number("AP_1_0", 0.5).integer("BP_ORDER", 1);
    const ReadResult given = read_header(h.str());
    double u = 0.0, v = 0.0;
    distort(300.0, -20.0, given.coeff, &u, &v);
    // AP_1_0 adds half of dx = 171.5, giving 385.75. BP has an order but no terms, so y must stay
    // exactly at -20; inverting the B terms would have moved it.
    EXPECT_EQ(u, 300.0 + 0.5 * (300.0 - 128.5));
    EXPECT_EQ(v, -20.0);
}

TEST(SipHeaderReader, ResultsAndMessagesForEachKindOfHeader) {
    struct Case {
        const char* name;
        std::string header;
        int result;
        const char* output;
    };
    // Appended to the cases without CRPIX1 or CRPIX2 so that no missing-order messages mix with
    // the line under test.
    const std::string orders =
        HeaderCards().integer("A_ORDER", 1).integer("B_ORDER", 1).integer("AP_ORDER", 1)
            .integer("BP_ORDER", 1).str();
    // Both plain TAN cases are silent but differ in result: -1 when quoted, 0 when unquoted. The
    // out-of-range cases also lack B_ORDER and the inverse orders, yet expect one message, so
    // reading must end at the first bad order.
    const Case cases[] = {
        {"quoted plain TAN", sip_header("RA---TAN").str(), -1, ""},
        {"unquoted 8-character word", HeaderCards().raw("CTYPE1", "RA---TAN").str(), 0, ""},
        {"no CTYPE1", HeaderCards().number("CRPIX1", 1.0).str(), -1,
         "Error reading keyword [CTYPE1]\n"},
        {"no CRPIX1",
         HeaderCards().text("CTYPE1", "RA---TAN-SIP").number("CRPIX2", 1.0).str() + orders, -1,
         "Error reading CRPIX1\n"},
        {"no CRPIX2",
         HeaderCards().text("CTYPE1", "RA---TAN-SIP").number("CRPIX1", 1.0).str() + orders, -1,
         "Error reading CRPIX2\n"},
        {"order above 9", sip_header("RA---TAN-SIP").integer("A_ORDER", 10).str(), -1,
         "SIP order 10 of keyword [A_ORDER] outside 0..9: distortion ignored\n"},
        {"negative order", sip_header("RA---TAN-SIP").integer("A_ORDER", -3).str(), -1,
         "SIP order -3 of keyword [A_ORDER] outside 0..9: distortion ignored\n"},
    };
    for (const Case& c : cases) {
        const ReadResult r = read_header(c.header);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.output, c.output) << c.name;
        // A result of 0 also means that the record was left alone, so the -99 set by read_header
        // must still be there. After -1 nothing is checked about its contents.
        if (c.result == 0) {
            EXPECT_EQ(r.coeff.A_ORDER, -99) << c.name << ": record touched";
        }
    }
}

TEST(SipHeaderReader, KeywordIsReadFromItsFirstOccurrence) {
    HeaderCards h;
    // The keyword search matches text inside a COMMENT card too, so this 0.5 is taken and the
    // proper A_1_0 card with 0.25 further down is not reached.
    h.card("COMMENT A_1_0   = 0.5 given first inside a comment card");
    h.text("CTYPE1", "RA---TAN-SIP").number("CRPIX1", 1.0).number("CRPIX2", 2.0);
    h.integer("A_ORDER", 1).number("A_1_0", 0.25);
    h.integer("B_ORDER", 1).integer("AP_ORDER", 1).integer("BP_ORDER", 1);
    const ReadResult r = read_header(h.str());
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.coeff.A[1][0], 0.5);
}

TEST(SipHeaderReader, SedReaderNeedsAnAngleAxis) {
    HeaderCards angle;
    angle.raw("CTYPE1", "'ANGLE").number("CRPIX1", 3.0).number("CRPIX2", 4.0);
    angle.integer("A_ORDER", 1).number("A_1_0", 0.5).integer("B_ORDER", 1);
    angle.integer("AP_ORDER", 1).integer("BP_ORDER", 1);
    const ReadResult r = read_header(angle.str(), initdata_byheader_SED);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.coeff.A[1][0], 0.5);
    // The axis type that the SED reader turns away is the one initdata_byheader requires, so the
    // two readers are not interchangeable.
    EXPECT_EQ(read_header(sip_header("RA---TAN-SIP").str(), initdata_byheader_SED).result, -1);
}

// ----------------------------------------------------------------------------
// File reader

class SipFileReader : public testing::Test {
protected:
    // Writes an empty primary image whose header holds the given keywords.
    void write_file(const std::vector<std::pair<const char*, double>>& numbers,
                    const char* ctype1) {
        // CFITSIO calls do nothing once status is nonzero, so the single check after closing
        // covers every step before it.
        int status = 0;
        fitsfile* f = nullptr;
        fits_create_file(&f, path_.c_str(), &status);
        long axes[2] = {10, 10};
        fits_create_img(f, FLOAT_IMG, 2, axes, &status);
        fits_update_key_str(f, "CTYPE1", ctype1, nullptr, &status);
        // Orders are written as floating-point cards as well, so the reader must accept a real
        // value for an order. The -15 asks for up to 15 significant digits, enough for the short
        // decimals used here to read back exactly.
        for (const auto& [key, value] : numbers)
            fits_update_key_dbl(f, key, value, -15, nullptr, &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
    }

    // Opens the written file, reads its coefficients into *coeff and closes
    // it; the reader's result, or -100 when the file did not open.
    int read_written_file(DistCoeff* coeff) {
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        // -100 is distinct from the reader results -1, 0 and 1, so a failed open cannot pass for
        // one of them.
        if (openfitsfile(name.data()) != 0)
            return -100;
        // The result is held until the file is closed, so the global handle is not left open for
        // the next test.
        const int result = initdata_byfile(ffp_FITS_In, coeff);
        closefitsfile();
        return result;
    }

    // Must be declared before path_, whose initializer calls dir_; members are initialized in
    // declaration order.
    fwtest::TempDir dir_;
    std::string const path_ = dir_.file("sip.fits");
};

TEST_F(SipFileReader, AgreesWithTheHeaderReader) {
    write_file({{"CRPIX1", 5.5}, {"CRPIX2", 6.5}, {"A_ORDER", 2}, {"A_2_0", 1e-5},
                {"A_0_1", 2e-3}, {"B_ORDER", 1}, {"B_1_0", -3e-3}, {"AP_ORDER", 1},
                {"AP_1_0", 4e-3}, {"BP_ORDER", 1}, {"BP_0_1", -5e-3}},
               "RA---TAN-SIP");
    DistCoeff coeff{};
    // Asserted rather than expected, because comparing coefficients after a failed read would only
    // add noise.
    ASSERT_EQ(read_written_file(&coeff), 1);
    EXPECT_EQ(coeff.A_ORDER, 2);
    EXPECT_EQ(coeff.A[2][0], 1e-5);
    EXPECT_EQ(coeff.A[0][1], 2e-3);
    EXPECT_EQ(coeff.B[1][0], -3e-3);
    EXPECT_EQ(coeff.AP[1][0], 4e-3);
    EXPECT_EQ(coeff.BP[0][1], -5e-3);
    EXPECT_EQ(coeff.crpix1, 5.5);
    EXPECT_EQ(coeff.crpix2, 6.5);
}

TEST_F(SipFileReader, PlainAxisAndMissingFile) {
    write_file({{"CRPIX1", 1.0}}, "RA---TAN");
    DistCoeff coeff{};
    // The file reader reports a plain TAN axis as 0, while the header reader gives -1 for the same
    // quoted value.
    EXPECT_EQ(read_written_file(&coeff), 0);

    // A writable array, because openfitsfile takes a non-const char*.
    char missing[] = "/nonexistent/sip.fits";
    testing::internal::CaptureStdout();
    EXPECT_EQ(openfitsfile(missing), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error openning file /nonexistent/sip.fits\n");
}

} // namespace
