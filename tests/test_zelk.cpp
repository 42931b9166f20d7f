#include "two_plane.h"
#include "redefine_pointing.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "header_cards.h"

namespace {

// ============================================================================
// Independent reference: the FITS world coordinate formulas for zenithal
// projections (gnomonic TAN, orthographic SIN, zenithal equal-area ZEA) with
// the SIP polynomial convention, evaluated with unit vectors on the sphere.

constexpr double RAD = 3.14159265358979323846 / 180.0;

struct Vec {
    double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec unit(double lon, double lat) {
    return {std::cos(lat * RAD) * std::cos(lon * RAD), std::cos(lat * RAD) * std::sin(lon * RAD),
            std::sin(lat * RAD)};
}
// Local east and north at a sky position: the intermediate x and y axes.
Vec east(double lon) { return {-std::sin(lon * RAD), std::cos(lon * RAD), 0.0}; }
Vec north(double lon, double lat) {
    return {-std::sin(lat * RAD) * std::cos(lon * RAD), -std::sin(lat * RAD) * std::sin(lon * RAD),
            std::cos(lat * RAD)};
}

struct Sip {
    int order = 0;
    double A[10][10] = {}, B[10][10] = {};
    int inverse_order = 0;
    double AP[10][10] = {}, BP[10][10] = {};
};

double poly(const double K[10][10], int order, double u, double v) {
    double sum = 0.0;
    for (int p = 0; p <= order; ++p)
        for (int q = 0; q <= order - p; ++q)
            sum += K[p][q] * std::pow(u, p) * std::pow(v, q);
    return sum;
}

// A frame as a test describes it; cd in the header's axis order.
struct Frame {
    double lon, lat;
    double crpix1, crpix2;
    double cd[4];
    int naxis1, naxis2;
    bool lat_first = false;
    std::string proj = "TAN";
    bool has_sip = false;
    Sip sip;
};

// A frame of the given scale (arcsec per pixel) and rotation (degrees),
// east to the left when rotation is 0.
Frame make_frame(double lon, double lat, double scale, double rotation, int naxis1, int naxis2,
                 double crpix1, double crpix2) {
    const double s = scale / 3600.0, c = std::cos(rotation * RAD), n = std::sin(rotation * RAD);
    Frame f;
    f.lon = lon, f.lat = lat, f.crpix1 = crpix1, f.crpix2 = crpix2;
    const double cd[4] = {-s * c, s * n, s * n, s * c};
    std::memcpy(f.cd, cd, sizeof cd);
    f.naxis1 = naxis1, f.naxis2 = naxis2;
    return f;
}

// The same frame written with latitude on axis 1.
Frame latitude_first(Frame f) {
    f.lat_first = true;
    const double cd[4] = {f.cd[2], f.cd[3], f.cd[0], f.cd[1]};
    std::memcpy(f.cd, cd, sizeof cd);
    return f;
}

// Intermediate world coordinates (degrees, east and north) of a pixel.
void intermediate(const Frame& f, double px, double py, double* x, double* y) {
    double u = px - f.crpix1, v = py - f.crpix2;
    if (f.has_sip) {
        const double du = poly(f.sip.A, f.sip.order, u, v);
        const double dv = poly(f.sip.B, f.sip.order, u, v);
        u += du;
        v += dv;
    }
    const double i1 = f.cd[0] * u + f.cd[1] * v, i2 = f.cd[2] * u + f.cd[3] * v;
    *x = f.lat_first ? i2 : i1;
    *y = f.lat_first ? i1 : i2;
}

Vec pixel_to_sky(const Frame& f, double px, double py) {
    double x = 0.0, y = 0.0;
    intermediate(f, px, py, &x, &y);
    const Vec r0 = unit(f.lon, f.lat);
    const Vec t = (x * RAD) * east(f.lon) + (y * RAD) * north(f.lon, f.lat);
    const double r = std::sqrt(dot(t, t));
    if (r == 0.0)
        return r0;
    const double rho = f.proj == "TAN" ? std::atan(r) : f.proj == "SIN" ? std::asin(r)
                                                                          : 2.0 * std::asin(r / 2.0);
    return std::cos(rho) * r0 + (std::sin(rho) / r) * t;
}

// Pixel of a sky position in a TAN or SIN frame, SIP inverse (AP, BP)
// included. False when the point has no image.
bool sky_to_pixel(const Frame& f, const Vec& s, double* px, double* py) {
    const Vec r0 = unit(f.lon, f.lat);
    const double d = dot(s, r0);
    if (d <= 0.0)
        return false;
    const Vec t = f.proj == "TAN" ? (1.0 / d) * s - r0 : s - d * r0;
    const double x = dot(t, east(f.lon)) / RAD, y = dot(t, north(f.lon, f.lat)) / RAD;
    const double i1 = f.lat_first ? y : x, i2 = f.lat_first ? x : y;
    const double det = f.cd[0] * f.cd[3] - f.cd[1] * f.cd[2];
    double u = (f.cd[3] * i1 - f.cd[1] * i2) / det;
    double v = (-f.cd[2] * i1 + f.cd[0] * i2) / det;
    if (f.has_sip) {
        const double du = poly(f.sip.AP, f.sip.inverse_order, u, v);
        const double dv = poly(f.sip.BP, f.sip.inverse_order, u, v);
        u += du;
        v += dv;
    }
    *px = f.crpix1 + u;
    *py = f.crpix2 + v;
    return true;
}

// Least-squares fit of the inverse polynomials AP, BP (of the given order) to
// the forward terms A, B over the frame and a margin around it.
void fit_inverse(Frame* f, int order) {
    const double scale = std::max(f->naxis1, f->naxis2);
    std::vector<std::pair<int, int>> terms;
    for (int p = 0; p <= order; ++p)
        for (int q = 0; q <= order - p; ++q)
            terms.emplace_back(p, q);
    const std::size_t n = terms.size();
    std::vector<double> normal(n * n, 0.0), rhs_x(n, 0.0), rhs_y(n, 0.0), basis(n);
    for (int i = -4; i <= 44; ++i)
        for (int j = -4; j <= 44; ++j) {
            const double u = (f->naxis1 * i / 40.0) - f->crpix1;
            const double v = (f->naxis2 * j / 40.0) - f->crpix2;
            const double U = u + poly(f->sip.A, f->sip.order, u, v);
            const double V = v + poly(f->sip.B, f->sip.order, u, v);
            for (std::size_t k = 0; k < n; ++k)
                basis[k] = std::pow(U / scale, terms[k].first) * std::pow(V / scale, terms[k].second);
            for (std::size_t a = 0; a < n; ++a) {
                for (std::size_t b = 0; b < n; ++b)
                    normal[a * n + b] += basis[a] * basis[b];
                rhs_x[a] += basis[a] * (u - U);
                rhs_y[a] += basis[a] * (v - V);
            }
        }
    // Gaussian elimination with partial pivoting on both right-hand sides.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(normal[r * n + c]) > std::fabs(normal[pivot * n + c]))
                pivot = r;
        for (std::size_t k = 0; k < n; ++k)
            std::swap(normal[c * n + k], normal[pivot * n + k]);
        std::swap(rhs_x[c], rhs_x[pivot]);
        std::swap(rhs_y[c], rhs_y[pivot]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double m = normal[r * n + c] / normal[c * n + c];
            for (std::size_t k = c; k < n; ++k)
                normal[r * n + k] -= m * normal[c * n + k];
            rhs_x[r] -= m * rhs_x[c];
            rhs_y[r] -= m * rhs_y[c];
        }
    }
    for (std::size_t c = n; c-- > 0;) {
        for (std::size_t k = c + 1; k < n; ++k) {
            rhs_x[c] -= normal[c * n + k] * rhs_x[k];
            rhs_y[c] -= normal[c * n + k] * rhs_y[k];
        }
        rhs_x[c] /= normal[c * n + c];
        rhs_y[c] /= normal[c * n + c];
        const int p = terms[c].first, q = terms[c].second;
        f->sip.AP[p][q] = rhs_x[c] / std::pow(scale, p + q);
        f->sip.BP[p][q] = rhs_y[c] / std::pow(scale, p + q);
    }
    f->sip.inverse_order = order;
}

// A mild distortion (about a pixel at the corners) and its fitted inverse.
Frame with_sip(Frame f) {
    f.has_sip = true;
    f.sip.order = 3;
    const double s = std::max(f.naxis1, f.naxis2);
    f.sip.A[2][0] = 1.5 / (s * s);
    f.sip.A[1][1] = -0.8 / (s * s);
    f.sip.A[0][2] = 0.6 / (s * s);
    f.sip.A[3][0] = 0.9 / (s * s * s);
    f.sip.B[0][2] = 1.2 / (s * s);
    f.sip.B[1][1] = 0.7 / (s * s);
    f.sip.B[2][1] = -1.1 / (s * s * s);
    f.sip.B[0][3] = 0.5 / (s * s * s);
    fit_inverse(&f, 6);
    return f;
}

std::string header_text(const Frame& f) {
    const std::string lon_type = std::string("RA---") + f.proj;
    const std::string lat_type = std::string("DEC--") + f.proj;
    const std::string suffix = f.has_sip ? "-SIP" : "";
    HeaderCards h;
    h.integer("NAXIS", 2).integer("NAXIS1", f.naxis1).integer("NAXIS2", f.naxis2);
    h.text("CTYPE1", (f.lat_first ? lat_type : lon_type) + suffix);
    h.text("CTYPE2", (f.lat_first ? lon_type : lat_type) + suffix);
    h.number("CRVAL1", f.lat_first ? f.lat : f.lon).number("CRVAL2", f.lat_first ? f.lon : f.lat);
    h.number("CRPIX1", f.crpix1).number("CRPIX2", f.crpix2);
    h.number("CD1_1", f.cd[0]).number("CD1_2", f.cd[1]).number("CD2_1", f.cd[2]);
    h.number("CD2_2", f.cd[3]).text("RADESYS", "FK5").number("EQUINOX", 2000.0);
    if (f.has_sip) {
        struct Family {
            const char* order_key;
            const char* prefix;
            int order;
            const double (*terms)[10];
        };
        const Family families[] = {{"A_ORDER", "A", f.sip.order, f.sip.A},
                                   {"B_ORDER", "B", f.sip.order, f.sip.B},
                                   {"AP_ORDER", "AP", f.sip.inverse_order, f.sip.AP},
                                   {"BP_ORDER", "BP", f.sip.inverse_order, f.sip.BP}};
        for (const Family& family : families) {
            h.integer(family.order_key, family.order);
            for (int p = 0; p <= family.order; ++p)
                for (int q = 0; q <= family.order - p; ++q)
                    if (family.terms[p][q] != 0.0) {
                        const std::string key =
                            std::string(family.prefix) + "_" + std::to_string(p) + "_" +
                            std::to_string(q);
                        h.number(key.c_str(), family.terms[p][q]);
                    }
        }
    }
    return h.str();
}

// ============================================================================
// Fixtures

struct WcsDeleter {
    void operator()(WorldCoor* wcs) const { wcsfree(wcs); }
};
using WcsPtr = std::unique_ptr<WorldCoor, WcsDeleter>;

WcsRecord make_wcs(const std::string& text) { return WcsRecord::from_header(text.c_str()); }

// A set-up transformation between an image frame and a FIF frame, released
// at the end of its scope.
struct Transformation {
    TwoPlane tp{};
    int result = -99;
    std::string output;

    Transformation(const Frame& image, const Frame& fif) { set_up(image, fif); }

    // Sets up tp for these frames, whatever it was set up for before.
    void set_up(const Frame& image, const Frame& fif) {
        const WcsRecord fif_wcs = make_wcs(header_text(fif));
        std::string text = header_text(image);
        std::vector<char> header(text.begin(), text.end());
        header.push_back('\0');
        testing::internal::CaptureStdout();
        result = Initialize_TwoPlane_FirstDistort(&tp, header.data(), fif_wcs);
        output = testing::internal::GetCapturedStdout();
    }
    ~Transformation() { Free_TwoPlane(&tp); }
    Transformation(const Transformation&) = delete;
    Transformation& operator=(const Transformation&) = delete;
};

// Sample positions over a frame, from the centre of its first pixel to the
// centre of its last.
std::vector<std::pair<double, double>> grid(const Frame& f, int steps = 8) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j)
            points.emplace_back(1.0 + (f.naxis1 - 1) * double(i) / steps,
                                1.0 + (f.naxis2 - 1) * double(j) / steps);
    return points;
}

// ============================================================================
// Accuracy against the reference and closure

struct AccuracyCase {
    const char* name;
    Frame image;
    Frame fif;
    double tolerance;  // agreement with the reference, pixels
};

const double CLOSURE_TOLERANCE = 1e-6;

void check_against_reference(const AccuracyCase& c) {
    SCOPED_TRACE(c.name);
    Transformation t(c.image, c.fif);
    ASSERT_EQ(t.result, 0) << t.output;
    ASSERT_EQ(t.tp.twoplane_implemented, 1);
    EXPECT_EQ(t.tp.first_distorted, c.image.has_sip ? 1 : -1);

    double worst_forward = 0.0, worst_inverse = 0.0, worst_closure = 0.0;
    for (const auto& [x, y] : grid(c.image)) {
        double X = 0.0, Y = 0.0, xr = 0.0, yr = 0.0;
        const int code = plane1_to_plane2_transform(x, y, &X, &Y, &t.tp);
        ASSERT_TRUE(code == 0 || code == 1) << code;
        ASSERT_TRUE(sky_to_pixel(c.fif, pixel_to_sky(c.image, x, y), &xr, &yr));
        worst_forward = std::max(worst_forward, std::hypot(X - xr, Y - yr));
        EXPECT_EQ(code, (X < 0.5 || X > c.fif.naxis1 + 0.5 || Y < 0.5 || Y > c.fif.naxis2 + 0.5));

        double xb = 0.0, yb = 0.0;
        ASSERT_EQ(plane2_to_plane1_transform(X, Y, &xb, &yb, &t.tp), 0);
        worst_closure = std::max(worst_closure, std::hypot(xb - x, yb - y));

        // FIF to image against the reference's own inverse (AP, BP).
        double xi = 0.0, yi = 0.0;
        ASSERT_TRUE(sky_to_pixel(c.image, pixel_to_sky(c.fif, X, Y), &xi, &yi));
        worst_inverse = std::max(worst_inverse, std::hypot(xb - xi, yb - yi));
    }
    EXPECT_LT(worst_forward, c.tolerance);
    EXPECT_LT(worst_inverse, c.tolerance);
    EXPECT_LT(worst_closure, CLOSURE_TOLERANCE);
}

// FIF of 2000 x 1600 pixels of 0.6 arcsec, north up.
Frame fif_at(double lon, double lat) { return make_frame(lon, lat, 0.6, 0.0, 2000, 1600, 1000.5, 800.5); }

TEST(TwoPlaneAccuracy, EqualReferencePoints) {
    const Frame fif = fif_at(150.0, 30.0);
    const AccuracyCase cases[] = {
        {"no rotation, same scale", make_frame(150.0, 30.0, 0.6, 0.0, 300, 200, 150.5, 100.5), fif,
         1e-8},
        {"rotated 30, coarser pixels, SIP",
         with_sip(make_frame(150.0, 30.0, 1.2, 30.0, 256, 256, 120.0, 135.0)), fif, 1e-8},
        {"rotated 90", make_frame(150.0, 30.0, 1.2, 90.0, 256, 128, 10.0, 20.0), fif, 1e-8},
        {"rotated 180, SIP", with_sip(make_frame(150.0, 30.0, 0.9, 180.0, 200, 300, 100.5, 150.5)),
         fif, 1e-8},
        {"latitude first", latitude_first(make_frame(150.0, 30.0, 1.2, 20.0, 256, 256, 128.5, 128.5)),
         fif, 1e-8},
        {"latitude first, SIP",
         with_sip(latitude_first(make_frame(150.0, 30.0, 1.2, -35.0, 256, 256, 100.0, 140.0))), fif,
         1e-8},
        {"latitude-first FIF", make_frame(150.0, 30.0, 1.2, 10.0, 256, 256, 128.5, 128.5),
         latitude_first(fif), 1e-8},
        {"same point at longitude 360 and 0", make_frame(360.0, 30.0, 1.2, 10.0, 256, 256, 128.5, 128.5),
         fif_at(0.0, 30.0), 1e-8},
    };
    for (const AccuracyCase& c : cases)
        check_against_reference(c);
}

TEST(TwoPlaneAccuracy, SeparatedReferencePoints) {
    const Frame fif = fif_at(150.0, 30.0);
    const AccuracyCase cases[] = {
        {"0.01 deg, no rotation", make_frame(150.01, 30.0, 0.6, 0.0, 300, 200, 150.5, 100.5), fif,
         1e-6},
        {"0.01 deg in latitude, rotated 90",
         make_frame(150.0, 30.01, 1.2, 90.0, 256, 256, 128.5, 128.5), fif, 1e-6},
        {"0.05 deg, rotated 180, SIP",
         with_sip(make_frame(150.04, 30.03, 1.2, 180.0, 256, 256, 128.5, 128.5)), fif, 1e-6},
        {"0.2 deg, rotated 45, SIP",
         with_sip(make_frame(149.85, 30.12, 1.2, 45.0, 512, 400, 200.0, 180.0)), fif, 1e-6},
        {"latitude first, 0.02 deg",
         latitude_first(make_frame(150.02, 29.99, 1.2, 60.0, 256, 256, 128.5, 128.5)), fif, 1e-6},
        {"latitude first, SIP, 0.1 deg",
         with_sip(latitude_first(make_frame(149.93, 30.07, 1.2, -120.0, 256, 256, 90.0, 160.0))),
         fif, 1e-6},
        {"latitude-first FIF, 0.03 deg", make_frame(150.02, 30.02, 1.2, 15.0, 256, 256, 128.5, 128.5),
         latitude_first(fif), 1e-6},
        {"near the pole", make_frame(20.0, 89.9, 1.2, 10.0, 256, 256, 128.5, 128.5),
         fif_at(200.0, 89.95), 1e-6},
        {"across longitude zero", make_frame(359.99, -10.0, 1.2, 0.0, 256, 256, 128.5, 128.5),
         fif_at(0.02, -10.01), 1e-6},
        {"reference point off the FIF", make_frame(151.0, 30.5, 1.2, 5.0, 256, 256, 128.5, 128.5),
         fif, 1e-6},
    };
    for (const AccuracyCase& c : cases)
        check_against_reference(c);
}

// A reference point on a celestial pole (polar tiles of a survey), where
// directions are told from the meridian of the reference longitude.
TEST(TwoPlaneAccuracy, ReferencePointsOnAPole) {
    const AccuracyCase cases[] = {
        {"FIF on the north pole", make_frame(100.0, 89.9, 1.2, 33.0, 256, 256, 128.5, 128.5), fif_at(0.0, 90.0),
         1e-6},
        {"image on the north pole, SIP", with_sip(make_frame(0.0, 90.0, 1.2, 10.0, 256, 256, 128.5, 128.5)),
         fif_at(100.0, 89.9), 1e-6},
        {"both on the south pole", make_frame(77.0, -90.0, 1.2, 20.0, 256, 256, 100.0, 140.0),
         fif_at(30.0, -90.0), 1e-6},
    };
    for (const AccuracyCase& c : cases)
        check_against_reference(c);
}

TEST(TwoPlaneAccuracy, OrthographicFrames) {
    Frame image = make_frame(150.02, 30.01, 1.2, 25.0, 256, 256, 128.5, 128.5);
    image.proj = "SIN";
    Frame fif = fif_at(150.0, 30.0);
    fif.proj = "SIN";
    check_against_reference({"SIN image, SIN FIF", image, fif, 1e-6});
    Frame equal = make_frame(150.0, 30.0, 1.2, 25.0, 256, 256, 128.5, 128.5);
    equal.proj = "SIN";
    check_against_reference({"SIN, equal references", equal, fif, 1e-8});
}

// A linear "E" image against a gnomonic FIF (found by fuzzing): the
// mapping back is the inverse of the mapping there, as for every pair.
TEST(TwoPlaneAccuracy, LinearImageAgainstAGnomonicFifCloses) {
    Frame image = make_frame(150.01, 2.005, 1.2, 30.0, 100, 80, 50.5, 40.5);
    image.proj = "E";
    Transformation t(image, fif_at(150.0, 2.0));
    ASSERT_EQ(t.result, 0) << t.output;
    ASSERT_EQ(t.tp.twoplane_implemented, 1);
    for (const auto& [x, y] : grid(image)) {
        double X = 0.0, Y = 0.0, xb = 0.0, yb = 0.0;
        ASSERT_EQ(plane1_to_plane2_transform(x, y, &X, &Y, &t.tp), 0);
        ASSERT_EQ(plane2_to_plane1_transform(X, Y, &xb, &yb, &t.tp), 0);
        EXPECT_LT(std::hypot(xb - x, yb - y), CLOSURE_TOLERANCE);
    }
}

// A record set up again for other frames maps exactly as one set up for them
// alone: nothing decided for the former frames (the kinds of projection, the
// direct or the sky path) is kept.
TEST(TwoPlaneSetUp, SettingUpAgainForgetsTheFormerFrames) {
    auto frame = [](const char* projection, double lon, double lat) {
        Frame f = make_frame(lon, lat, 1.2, 25.0, 256, 256, 128.5, 128.5);
        f.proj = projection;
        return f;
    };
    struct Case {
        const char *former_image, *former_fif, *image, *fif;
    };
    const Case cases[] = {{"SIN", "SIN", "TAN", "TAN"}, {"TAN", "TAN", "SIN", "SIN"},
                          {"E", "TAN", "TAN", "TAN"},   {"ZEA", "TAN", "SIN", "TAN"},
                          {"TAN", "SIN", "ZEA", "TAN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.former_image) + "/" + c.former_fif + " -> " + c.image + "/" + c.fif);
        const Frame image = frame(c.image, 150.02, 30.01), fif = frame(c.fif, 150.0, 30.0);
        Transformation again(frame(c.former_image, 150.03, 29.99), frame(c.former_fif, 150.0, 30.0));
        ASSERT_EQ(again.result, 0) << again.output;
        again.set_up(image, fif);
        Transformation fresh(image, fif);
        ASSERT_EQ(again.result, 0) << again.output;
        ASSERT_EQ(fresh.result, 0) << fresh.output;
        for (const auto& [x, y] : grid(image)) {
            double X = 0.0, Y = 0.0, fresh_X = 0.0, fresh_Y = 0.0;
            EXPECT_EQ(plane1_to_plane2_transform(x, y, &X, &Y, &again.tp),
                      plane1_to_plane2_transform(x, y, &fresh_X, &fresh_Y, &fresh.tp));
            EXPECT_EQ(X, fresh_X);
            EXPECT_EQ(Y, fresh_Y);
            double xb = 0.0, yb = 0.0, fresh_xb = 0.0, fresh_yb = 0.0;
            EXPECT_EQ(plane2_to_plane1_transform(x, y, &xb, &yb, &again.tp),
                      plane2_to_plane1_transform(x, y, &fresh_xb, &fresh_yb, &fresh.tp));
            EXPECT_EQ(xb, fresh_xb);
            EXPECT_EQ(yb, fresh_yb);
        }
    }
}

// Reference points closer than the arc cosine of their dot product can
// resolve: the angle between them is still computed, nothing is NaN, the
// mapping closes and stays close to the reference.
TEST(TwoPlaneAccuracy, NearlyCoincidentReferencePoints) {
    const Frame fif = fif_at(150.0, 30.0);
    for (const double separation : {1e-5, 1e-6, 1e-7, 1e-8, 1e-10, 1e-13}) {
        SCOPED_TRACE(separation);
        const Frame image =
            with_sip(make_frame(150.0 + separation, 30.0 - separation, 1.2, 30.0, 256, 256, 128.5, 128.5));
        Transformation t(image, fif);
        ASSERT_EQ(t.result, 0);
        EXPECT_FALSE(std::isnan(t.tp.cos_theta) || std::isnan(t.tp.sin_theta));
        for (const auto& [x, y] : grid(image)) {
            double X = 0.0, Y = 0.0, xb = 0.0, yb = 0.0, xr = 0.0, yr = 0.0;
            ASSERT_EQ(plane1_to_plane2_transform(x, y, &X, &Y, &t.tp), 0);
            ASSERT_EQ(plane2_to_plane1_transform(X, Y, &xb, &yb, &t.tp), 0);
            EXPECT_LT(std::hypot(xb - x, yb - y), CLOSURE_TOLERANCE);
            ASSERT_TRUE(sky_to_pixel(fif, pixel_to_sky(image, x, y), &xr, &yr));
            EXPECT_LT(std::hypot(X - xr, Y - yr), 1e-6);
        }
    }
}

// ============================================================================
// Simple cases checked by hand

TEST(TwoPlaneMapping, HandCheckedShiftScaleAndRotation) {
    const Frame fif = fif_at(150.0, 30.0);  // reference pixel (1000.5, 800.5)
    struct Case {
        const char* name;
        Frame image;
        double x, y;          // image position
        double X, Y;          // expected FIF position
    };
    const Case cases[] = {
        // Same pixels, same reference sky point: a pure shift of the pixel grid.
        {"shift", make_frame(150.0, 30.0, 0.6, 0.0, 100, 100, 50.5, 40.5), 60.5, 30.5, 1010.5, 790.5},
        // Pixels twice as large: offsets from the reference pixel double.
        {"scale", make_frame(150.0, 30.0, 1.2, 0.0, 100, 100, 50.5, 50.5), 60.5, 45.5, 1020.5, 790.5},
        // Rotated by 90 degrees: +x of the image points north, +y of the FIF.
        {"rotation 90", make_frame(150.0, 30.0, 0.6, 90.0, 100, 100, 50.5, 50.5), 60.5, 50.5, 1000.5,
         810.5},
        {"rotation 180", make_frame(150.0, 30.0, 0.6, 180.0, 100, 100, 50.5, 50.5), 53.5, 54.5, 997.5,
         796.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transformation t(c.image, fif);
        ASSERT_EQ(t.result, 0);
        double X = 0.0, Y = 0.0, x = 0.0, y = 0.0;
        EXPECT_EQ(plane1_to_plane2_transform(c.x, c.y, &X, &Y, &t.tp), 0);
        EXPECT_NEAR(X, c.X, 1e-9);
        EXPECT_NEAR(Y, c.Y, 1e-9);
        EXPECT_EQ(plane2_to_plane1_transform(c.X, c.Y, &x, &y, &t.tp), 0);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }
}

TEST(TwoPlaneMapping, ReferencePixelGoesToTheProjectedReferencePoint) {
    const Frame fif = fif_at(150.0, 30.0);
    const Frame image = make_frame(150.03, 30.02, 1.2, 33.0, 256, 256, 128.5, 128.5);
    Transformation t(image, fif);
    ASSERT_EQ(t.result, 0);
    const WcsRecord fif_wcs = make_wcs(header_text(fif));
    double xe = 0.0, ye = 0.0, X = 0.0, Y = 0.0;
    int offscale = 0;
    wcs2pix(fif_wcs.get(), 150.03, 30.02, &xe, &ye, &offscale);
    EXPECT_EQ(plane1_to_plane2_transform(128.5, 128.5, &X, &Y, &t.tp), 0);
    EXPECT_NEAR(X, xe, 1e-8);
    EXPECT_NEAR(Y, ye, 1e-8);
    // The angle theta is the distance between the reference points.
    const double theta = std::acos(dot(unit(150.03, 30.02), unit(150.0, 30.0)));
    EXPECT_NEAR(std::atan2(t.tp.sin_theta, t.tp.cos_theta), theta, 1e-10);
}

// The angle between the pixel axes of image and FIF (phi - PHI): the two
// rotations when the reference points coincide; otherwise read from the
// geometry, and as well defined for close reference points as for distant ones.
TEST(TwoPlaneSetUp, AnglesOfThePixelAxes) {
    const Frame fif = fif_at(150.0, 30.0);
    auto axes_angle = [](const TwoPlane& tp) {
        const double c = tp.cos_phi_1 * tp.cos_phi_2 + tp.sin_phi_1 * tp.sin_phi_2;
        const double s = tp.sin_phi_1 * tp.cos_phi_2 - tp.cos_phi_1 * tp.sin_phi_2;
        return std::atan2(s, c) / RAD;
    };
    for (const double rotation : {0.0, 30.0, 90.0, -120.0}) {
        SCOPED_TRACE(rotation);
        const Frame image = make_frame(150.0, 30.0, 1.2, rotation, 256, 256, 128.5, 128.5);
        Transformation equal(image, fif);
        const WcsRecord wcs = make_wcs(header_text(image));
        EXPECT_NEAR(equal.tp.cos_phi_1, std::cos(wcs->rot * RAD), 1e-12);
        EXPECT_NEAR(equal.tp.sin_phi_1, std::sin(wcs->rot * RAD), 1e-12);
        EXPECT_NEAR(equal.tp.cos_phi_2, 1.0, 1e-12);

        Frame moved = image;
        moved.lon += 0.05;
        moved.lat += 0.025;
        Transformation distant(moved, fif);
        moved.lon = 150.0 + 1e-9;
        moved.lat = 30.0 + 5e-10;
        Transformation close(moved, fif);
        // The meridians converge by 0.025 degrees over the 0.05 degrees in longitude.
        EXPECT_NEAR(std::remainder(axes_angle(distant.tp) - rotation, 360.0), -0.025, 1e-3);
        EXPECT_NEAR(std::remainder(axes_angle(close.tp) - rotation, 360.0), 0.0, 1e-6);
    }
}

TEST(TwoPlaneMapping, FrameEdgesAreInside) {
    // FIF 2000 x 1600; image pixels identical to the FIF's, shifted.
    const Frame fif = fif_at(150.0, 30.0);
    const Frame image = make_frame(150.0, 30.0, 0.6, 0.0, 100, 100, 50.5, 50.5);
    Transformation t(image, fif);
    ASSERT_EQ(t.result, 0);
    const double dx = 1000.5 - 50.5, dy = 800.5 - 50.5;  // image to FIF offset
    struct Case {
        double X, Y;
        int code;
    };
    const Case cases[] = {{0.5, 10.0, 0},      {2000.5, 10.0, 0},     {10.0, 0.5, 0},
                          {10.0, 1600.5, 0},   {0.4999, 10.0, 1},     {2000.5001, 10.0, 1},
                          {10.0, 0.4999, 1},   {10.0, 1600.5001, 1}};
    for (const Case& c : cases) {
        double X = 0.0, Y = 0.0;
        EXPECT_EQ(plane1_to_plane2_transform(c.X - dx, c.Y - dy, &X, &Y, &t.tp), c.code)
            << c.X << " " << c.Y;
        EXPECT_NEAR(X, c.X, 1e-9);
        EXPECT_NEAR(Y, c.Y, 1e-9);
    }
    // FIF to image: the image's own edges.
    double x = 0.0, y = 0.0;
    EXPECT_EQ(plane2_to_plane1_transform(0.5 + dx, 100.5 + dy, &x, &y, &t.tp), 0);
    EXPECT_EQ(plane2_to_plane1_transform(100.6 + dx, 10.0 + dy, &x, &y, &t.tp), 1);
    EXPECT_NEAR(x, 100.6, 1e-9);
}

TEST(TwoPlaneMapping, NotInitializedRecord) {
    TwoPlane tp{};
    tp.initialized = 0;
    using Map = int (*)(double, double, double*, double*, TwoPlane*);
    for (Map map : {plane1_to_plane2_transform, plane2_to_plane1_transform,
                    plane1_to_sky_to_plane2_transform, plane2_to_sky_to_plane1_transform}) {
        double x = 7.0, y = 8.0;
        EXPECT_EQ(map(10.0, 10.0, &x, &y, &tp), -1);
        EXPECT_EQ(x, 0.0);
        EXPECT_EQ(y, 0.0);
    }
    Free_TwoPlane(&tp);  // harmless on a record that was never set up
}

TEST(TwoPlaneMapping, PointsWithoutImage) {
    // Frames of 1 degree pixels, so that a few pixels reach the horizon.
    Frame fif = make_frame(0.0, 0.0, 3600.0, 0.0, 200, 200, 100.5, 100.5);
    Frame image = make_frame(10.0, 0.0, 3600.0, 0.0, 200, 200, 100.5, 100.5);
    {
        Transformation t(image, fif);
        ASSERT_EQ(t.result, 0);
        double x = 0.0, y = 0.0;
        // A FIF position west of the FIF's reference point, 90 degrees or
        // more from the image's: tangent plane distance 400 degrees, that is
        // atan(6.98) = 81.8 degrees from the FIF's reference point and 91.8
        // from the image's (300 degrees: 79.2 and 89.2).
        EXPECT_EQ(plane2_to_plane1_transform(100.5 + 400.0, 100.5, &x, &y, &t.tp), 2);
        EXPECT_EQ(plane2_to_plane1_transform(100.5 + 300.0, 100.5, &x, &y, &t.tp), 1);
        // An image position beyond 90 degrees from the FIF's reference point:
        // 85 degrees east of the image's reference point, 95 from the FIF's.
        EXPECT_EQ(plane1_to_plane2_transform(100.5 - 700.0, 100.5, &x, &y, &t.tp), 2);
    }
    image.proj = "SIN";
    fif.proj = "SIN";
    Transformation t(image, fif);
    ASSERT_EQ(t.result, 0);
    double x = 0.0, y = 0.0;
    EXPECT_EQ(plane1_to_plane2_transform(100.5 + 60.0, 100.5, &x, &y, &t.tp), 2);  // r2 > 1
    EXPECT_EQ(plane1_to_plane2_transform(100.5 + 20.0, 100.5, &x, &y, &t.tp), 0);
}

TEST(TwoPlaneMapping, NonFiniteResultIsNoImage) {
    const Frame fif = fif_at(150.0, 30.0);
    Transformation t(make_frame(150.01, 30.0, 1.2, 0.0, 100, 100, 50.5, 50.5), fif);
    ASSERT_EQ(t.result, 0);
    t.tp.sin_theta = std::nan("");
    double x = 0.0, y = 0.0;
    EXPECT_EQ(plane1_to_plane2_transform(50.0, 50.0, &x, &y, &t.tp), 2);
    EXPECT_EQ(plane2_to_plane1_transform(1000.0, 800.0, &x, &y, &t.tp), 2);
}

TEST(TwoPlaneSetUp, SingularCdMatrixIsRefused) {
    // Found in review: with both frames on one reference point (images
    // reprojected onto the mosaic's tangent point) the matrices were taken
    // unchecked, and an image whose CD matrix maps every pixel to one point
    // was fitted.
    struct Case {
        const char* name;
        double image_lon;
        bool singular_image;
        const char* message;
    };
    const Case cases[] = {
        {"FIF, reference points apart", 150.02, false,
         "ERROR: ZELK: something is wrong with the cd-matrix for the second frame\n"},
        {"FIF, one reference point", 150.0, false,
         "ERROR: ZELK: something is wrong with the cd-matrix for the second frame\n"},
        {"image, reference points apart", 150.02, true,
         "ERROR: ZELK: something is wrong with the cd-matrix for the first frame\n"},
        {"image, one reference point", 150.0, true,
         "ERROR: ZELK: something is wrong with the cd-matrix for the first frame\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame fif = fif_at(150.0, 30.0);
        Frame image = make_frame(c.image_lon, 30.0, 1.2, 0.0, 100, 100, 50.5, 50.5);
        Frame& singular = c.singular_image ? image : fif;
        singular.cd[0] = singular.cd[1] = singular.cd[2] = singular.cd[3] = 1e-4;
        const WcsRecord fif_wcs = make_wcs(header_text(fif));
        const WcsRecord image_wcs = make_wcs(header_text(image));
        ASSERT_TRUE(fif_wcs && image_wcs);
        TwoPlane tp{};
        tp.initialized = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Initialize_TwoPlane(&tp, image_wcs, fif_wcs), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(tp.initialized, 0);
        double x = 0.0, y = 0.0;
        EXPECT_EQ(plane1_to_plane2_transform(10.0, 10.0, &x, &y, &tp), -1);
    }
}

// The cards of a 100 x 100 frame of one arcsecond pixels at (150, 2)
// degrees, with the given axis types; callers add their own cards.
HeaderCards plain_frame(const char* ctype1, const char* ctype2) {
    HeaderCards cards;
    cards.integer("NAXIS", 2)
        .integer("NAXIS1", 100)
        .integer("NAXIS2", 100)
        .text("CTYPE1", ctype1)
        .text("CTYPE2", ctype2)
        .number("CRVAL1", 150.0)
        .number("CRVAL2", 2.0)
        .number("CRPIX1", 50.5)
        .number("CRPIX2", 50.5)
        .number("CDELT1", -1.0 / 3600)
        .number("CDELT2", 1.0 / 3600);
    return cards;
}

TEST(TwoPlaneSetUp, ProjectionsThatLibwcsCannotSetUpAreRefused) {
    // Conic and other parameterised projections without valid PV values make
    // libwcs call through an unset function; such headers give no record.
    const WcsRecord fif_wcs = make_wcs(header_text(fif_at(150.0, 2.0)));
    ASSERT_TRUE(fif_wcs);
    struct Case {
        const char* ctype1;
        const char* ctype2;
        bool accepted;
    } const cases[] = {
        {"RA---TAN", "DEC--TAN", true},   {"RA---ZEA", "DEC--ZEA", true},
        {"RA---COO", "DEC--COO", false},  {"RA---COO-SIP", "DEC--TAN-SIP", false},
        {"RA---CEA", "DEC--CEA", false},  {"GLON-COD", "GLAT-COD", false},
    };
    for (const auto& c : cases) {
        const std::string header = plain_frame(c.ctype1, c.ctype2).str();
        WcsPtr wcs(wcs_linear_init(header.c_str()));
        EXPECT_EQ(wcs != nullptr, c.accepted) << c.ctype1;
        std::vector<char> text(header.begin(), header.end());
        text.push_back('\0');
        TwoPlane tp{};
        testing::internal::CaptureStdout();
        const int result = Initialize_TwoPlane_FirstDistort(&tp, text.data(), fif_wcs);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result == 0, c.accepted) << c.ctype1;
        Free_TwoPlane(&tp);
    }
    EXPECT_EQ(wcs_projection_is_safe("TAN"), 1);
    EXPECT_EQ(wcs_projection_is_safe("COE"), 0);
}

TEST(TwoPlaneSetUp, HeadersThatBreakLibwcsAreHandled) {
    // Found by fuzzing: libwcs's own SIP reader overran its arrays on a large
    // order (the SIP terms are now hidden from it), and an axis type that
    // libwcs takes for one-dimensional gave a record whose matrices were too
    // small for its linear transformation.
    const std::string large_order = plain_frame("RA---TAN-SIP", "DEC--TAN-SIP")
                                        .integer("A_ORDER", 40)
                                        .integer("B_ORDER", 40)
                                        .str();
    WcsPtr linear(wcs_linear_init(large_order.c_str()));
    ASSERT_TRUE(linear);
    EXPECT_EQ(linear->distcode, 0);

    // A plate-solution keyword without the rest of the solution made libwcs
    // dereference null.
    const std::string plate = plain_frame("RA---TAN", "DEC--TAN")
                                  .number("Co1_1", 1.0)
                                  .str();
    EXPECT_EQ(WcsPtr(wcs_linear_init(plate.c_str())), nullptr);

    std::ifstream in(FW_TEST_DATA "/headers/one_axis_record.hdr", std::ios::binary);
    const std::string odd_axis((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(odd_axis.find("'SPA--TAN'"), std::string::npos);
    EXPECT_EQ(WcsPtr(wcs_linear_init(odd_axis.c_str())), nullptr);
}

TEST(TwoPlaneSetUp, PolynomialTermsNeedACelestialPairOfAxes) {
    // Found by fuzzing: with polynomial terms (PV1_1) and a CD matrix, axes
    // that are not a longitude and a latitude of one pair made libwcs abort
    // the process while it inverted the polynomial. Such headers give no
    // record; a proper pair, in either order, still does.
    struct Case {
        const char* ctype1;
        const char* ctype2;  // null: no CTYPE2 card
        bool accepted;
    } const cases[] = {
        {"RA---TPV", nullptr, false},    {"DEC--TPV", nullptr, false},    {"RA---TAN", "GLAT-TAN", false},
        {"RA---TPV", "RA---TPV", false}, {"GLON-TPV", "DEC--TPV", false}, {"RA---TPV", "DEC--TPV", true},
        {"DEC--TPV", "RA---TPV", true},  {"GLON-TPV", "GLAT-TPV", true},  {"ELON-TAN", "ELAT-TAN", true},
    };
    for (const auto& c : cases) {
        HeaderCards cards;
        cards.integer("NAXIS", 2).integer("NAXIS1", 100).integer("NAXIS2", 100).text("CTYPE1", c.ctype1);
        if (c.ctype2)
            cards.text("CTYPE2", c.ctype2);
        cards.number("CRVAL1", 150.0).number("CRVAL2", 2.0).number("CRPIX1", 50.5).number("CRPIX2", 50.5);
        const std::string header =
            cards.number("CD1_1", -1.0 / 3600).number("CD2_2", 1.0 / 3600).number("PV1_1", 1.0).str();
        EXPECT_EQ(WcsPtr(wcs_linear_init(header.c_str())) != nullptr, c.accepted)
            << c.ctype1 << " " << (c.ctype2 ? c.ctype2 : "(none)");
    }
}

TEST(TwoPlaneSetUp, GnomonicPolynomialTermsNeedTheirLinearTerms) {
    // Found by fuzzing: polynomial terms without PV1_1 made libwcs read past
    // its coefficients (PV2_0 alone) or map to no number (PV2_1 alone). Such
    // headers give no record; sets with PV1_1 and the parameters of other
    // projections still do.
    struct Case {
        const char* projection;
        std::vector<std::pair<const char*, double>> terms;
        bool accepted;
    } const cases[] = {
        {"TAN", {{"PV2_0", 1.0}}, false},
        {"TAN", {{"PV2_1", 1.0}}, false},
        {"TAN", {{"PV1_2", 1.0}, {"PV2_0", 1.0}}, false},
        {"TPV", {{"PV2_0", 1.0}}, false},
        {"TAN", {{"pv2_0", 1.0}}, false}, // libwcs finds keywords in any case
        {"TAN", {{"PV1_1", 1.0}, {"PV2_1", 1.0}, {"PV2_0", 5.0}}, true},
        {"TAN", {{"PV1_1", 1.0}}, true},
        {"TAN", {}, true},
        {"SIN", {{"PV2_1", 0.01}, {"PV2_2", 0.01}}, true},
    };
    for (const auto& c : cases) {
        Frame f = make_frame(150.0, 2.0, 1.0, 0.0, 100, 100, 50.5, 50.5);
        f.proj = c.projection;
        std::string header = header_text(f);
        HeaderCards terms;
        for (const auto& [key, value] : c.terms)
            terms.number(key, value);
        const std::string cards = terms.str();
        header.insert(header.size() - 80, cards, 0, cards.size() - 80);  // before the END card
        EXPECT_EQ(WcsPtr(wcs_linear_init(header.c_str())) != nullptr, c.accepted)
            << c.projection << " with " << c.terms.size() << " terms";
    }
}

TEST(TwoPlaneSetUp, PolynomialTermsLibwcsCannotInvertGiveNoRecord) {
    // Found by fuzzing: libwcs fits the inverse of polynomial terms while it
    // sets a record up, and aborted the process when that fit did not
    // converge, as for cubic terms over an image of 6 by 0.0003 degrees per
    // pixel. Such a header gives no record and the process goes on; the same
    // terms over a sound image still give one.
    // Keywords in lower case too: libwcs finds them in any case.
    struct Case {
        const char* projection;
        double cd1_1;
        bool accepted;
        bool lower_case;
    } const cases[] = {
        {"TPV", -6.0, false, false},   {"TAN", -6.0, false, false},  {"TNX", -6.0, false, false},
        {"TPV", -2.8e-4, true, false}, {"TAN", -2.8e-4, true, false}, {"SIN", -6.0, true, false},
        {"TPV", -6.0, false, true},    {"TAN", -6.0, false, true},
    };
    for (const auto& c : cases) {
        const std::string projection = c.projection;
        auto const term = [&c](std::string key) {
            if (c.lower_case)
                for (char& ch : key)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return key;
        };
        const std::string header = HeaderCards()
                                       .integer("NAXIS", 2)
                                       .integer("NAXIS1", 200)
                                       .integer("NAXIS2", 200)
                                       .text("CTYPE1", "RA---" + projection)
                                       .text("CTYPE2", "DEC--" + projection)
                                       .number("CRVAL1", 150.0)
                                       .number("CRVAL2", 2.0)
                                       .number("CRPIX1", 100.5)
                                       .number("CRPIX2", 100.5)
                                       .number("CD1_1", c.cd1_1)
                                       .number("CD1_2", -4.7e-6)
                                       .number("CD2_1", -4.7e-6)
                                       .number("CD2_2", 2.8e-4)
                                       .number(term("PV1_1").c_str(), 1.0)
                                       .number(term("PV1_7").c_str(), -1.2)
                                       .number(term("PV2_1").c_str(), 1.0)
                                       .number(term("PV2_10").c_str(), -1.8)
                                       .str();
        for (int attempt = 0; attempt < 2; ++attempt)  // as a run builds a record more than once
            EXPECT_EQ(WcsPtr(wcs_linear_init(header.c_str())) != nullptr, c.accepted)
                << c.projection << " CD1_1 = " << c.cd1_1 << (c.lower_case ? ", keywords in lower case" : "");
    }
}

TEST(TwoPlaneSetUp, PolynomialProjectionIsCopiedForTheSkyPath) {
    // The sky path keeps its own copy of a TPV record, polynomial included
    // (found by fuzzing: a copy of the polynomial once handed libwcs groups
    // counted from 0 where it takes them counted from 1). With only the
    // linear terms the TPV frame is the TAN frame, and maps as it does.
    const WcsRecord fif_wcs = make_wcs(header_text(fif_at(150.0, 2.0)));
    ASSERT_TRUE(fif_wcs);
    Frame image = make_frame(150.01, 2.005, 1.0, 0.0, 100, 100, 50.5, 50.5);
    const std::string tan = header_text(image);
    image.proj = "TPV";
    std::string tpv = header_text(image);
    const std::string linear_terms = HeaderCards().number("PV1_1", 1.0).number("PV2_1", 1.0).str();
    tpv.insert(tpv.size() - 80, linear_terms, 0, linear_terms.size() - 80);  // before the END card
    TwoPlane by_tan{}, by_tpv{};
    std::vector<char> tan_text(tan.begin(), tan.end()), tpv_text(tpv.begin(), tpv.end());
    tan_text.push_back('\0');
    tpv_text.push_back('\0');
    ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&by_tan, tan_text.data(), fif_wcs), 0);
    ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&by_tpv, tpv_text.data(), fif_wcs), 0);
    EXPECT_EQ(by_tpv.twoplane_implemented, 0);
    // The record's own copy keeps the polynomial as libwcs built it.
    const WcsPtr original(wcs_linear_init(tpv.c_str()));
    ASSERT_TRUE(original && original->inv_x && by_tpv.wcs_1 && by_tpv.wcs_1->inv_x);
    const polystruct& kept = *by_tpv.wcs_1->inv_x;
    ASSERT_EQ(kept.ndim, original->inv_x->ndim);
    ASSERT_EQ(kept.ncoeff, original->inv_x->ncoeff);
    for (int d = 0; d < kept.ndim; ++d)
        EXPECT_EQ(kept.group[d], original->inv_x->group[d]);
    for (int c = 0; c < kept.ncoeff; ++c)
        EXPECT_EQ(kept.coeff[c], original->inv_x->coeff[c]);
    for (double x : {1.0, 50.5, 100.0}) {
        for (double y : {1.0, 37.25, 100.0}) {
            double X = 0.0, Y = 0.0, Xt = 0.0, Yt = 0.0, xb = 0.0, yb = 0.0;
            ASSERT_EQ(plane1_to_plane2_transform(x, y, &Xt, &Yt, &by_tan), 0);
            ASSERT_EQ(plane1_to_plane2_transform(x, y, &X, &Y, &by_tpv), 0);
            EXPECT_LT(std::hypot(X - Xt, Y - Yt), 1e-6);
            ASSERT_EQ(plane2_to_plane1_transform(X, Y, &xb, &yb, &by_tpv), 0);
            EXPECT_LT(std::hypot(xb - x, yb - y), 1e-6);
        }
    }
    Free_TwoPlane(&by_tan);
    Free_TwoPlane(&by_tpv);
}

// ============================================================================
// World coordinate records

// What libwcs makes of positions around a record's frame, every value written
// exactly: the sky position of each pixel, and the pixel (with the off-image
// flag) of a sky position near it.
std::string libwcs_grid(const WcsRecord& wcs) {
    std::string values;
    for (int i = -2; i <= 10; ++i)
        for (int j = -2; j <= 10; ++j) {
            double lon = 0.0, lat = 0.0, x = 0.0, y = 0.0;
            int offscale = 0;
            pix2wcs(wcs.get(), wcs->nxpix * i / 8.0, wcs->nypix * j / 8.0, &lon, &lat);
            wcs2pix(wcs.get(), lon + 0.01, lat - 0.01, &x, &y, &offscale);
            char line[160];
            std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %d\n", lon, lat, x, y, offscale);
            values += line;
        }
    return values;
}

// A record built after another went may take its memory; a copy that still
// pointed into the other would then map with this one's values.
WcsRecord decoy_record() { return make_wcs(header_text(fif_at(10.0, -40.0))); }

TEST(WcsRecords, CopyIsIndependentOfItsOriginal) {
    Frame zea = with_sip(make_frame(150.05, 30.02, 1.2, 40.0, 256, 256, 128.5, 128.5));
    zea.proj = "ZEA";
    const WcsProjectionValues values{150.0, 2.0, 50.5, 40.5, -2.8e-4, 2.8e-4, 15.0, 100, 80, 2000, 2000.0, ""};
    WcsProjectionValues aitoff = values, dashed = values;
    aitoff.projection = "AIT";
    dashed.projection = "--TAN";
    struct Case {
        const char* name;
        std::function<WcsRecord()> build;
    } const cases[] = {
        {"TAN header", [] { return make_wcs(header_text(make_frame(150.02, 30.01, 1.2, 25.0, 256, 256, 128.5, 128.5))); }},
        {"ZEA header with SIP", [&] { return make_wcs(header_text(zea)); }},
        {"latitude first", [] { return make_wcs(header_text(latitude_first(fif_at(150.0, 30.0)))); }},
        {"projection values", [&] { return WcsRecord::from_projection(aitoff); }},
        {"dashed projection code", [&] { return WcsRecord::from_projection(dashed); }},
        {"values through header text", [] {
             char ctype1[] = "GLON-ARC", ctype2[] = "GLAT-ARC";
             testing::internal::CaptureStdout();
             WcsRecord wcs = wcs_zelk_init(300, 200, ctype1, ctype2, 150.5, 100.5, 120.0, -30.0, nullptr,
                                           -1e-3, 1e-3, 20.0, 2000, 2000.0);
             testing::internal::GetCapturedStdout();
             return wcs;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WcsRecord copy;
        std::string expected;
        {
            const WcsRecord original = c.build();
            ASSERT_TRUE(original);
            expected = libwcs_grid(original);
            copy = original.copy();
            ASSERT_TRUE(copy);
            EXPECT_NE(copy.get(), original.get());
        }
        const WcsRecord decoy = decoy_record();
        EXPECT_EQ(libwcs_grid(copy), expected);
        // A copy of the copy is as good.
        WcsRecord again = copy.copy();
        copy = WcsRecord();
        EXPECT_EQ(libwcs_grid(again), expected);
    }
}

TEST(WcsRecords, EmptyRecords) {
    EXPECT_FALSE(WcsRecord());
    EXPECT_FALSE(WcsRecord().copy());
    EXPECT_FALSE(WcsRecord::from_header(nullptr));
    const std::string refused = plain_frame("RA---COO", "DEC--COO").str();
    EXPECT_FALSE(WcsRecord::from_header(refused.c_str()));
    // libwcs skips the leading dashes of a projection code; the check does too.
    for (const char* code : {"COO", "-COO", "--CEA"}) {
        const WcsProjectionValues values{150.0, 2.0, 50.5, 40.5, -2.8e-4, 2.8e-4, 0.0, 100, 80, 2000, 2000.0, code};
        EXPECT_FALSE(WcsRecord::from_projection(values)) << code;
    }
    WcsRecord moved = decoy_record();
    const WcsRecord owner = std::move(moved);
    EXPECT_TRUE(owner);
    EXPECT_FALSE(moved);  // the source of a move is left empty, owning nothing
}

// The record libwcs builds from the whole header text with the "-SIP" of its
// axis types blanked and its own SIP handling off: what wcs_linear_init
// gives, however it shortens the search.
WcsPtr whole_text_record(std::string header) {
    for (std::size_t p = header.find("-SIP'"); p != std::string::npos; p = header.find("-SIP'", p))
        header.replace(p, 4, "    ");
    WcsPtr wcs(wcsinit(header.c_str()));
    if (wcs)
        wcs->distcode = DISTORT_NONE;
    return wcs;
}

// The documented values of a record, every one written exactly.
std::string record_values(WorldCoor* wcs) {
    char text[512];
    std::snprintf(text, sizeof text, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g "
                  "%.17g %d %d %d %s %s",
                  wcs->xref, wcs->yref, wcs->xrefpix, wcs->yrefpix, wcs->xinc, wcs->yinc, wcs->rot, wcs->cd[0],
                  wcs->cd[1], wcs->cd[2], wcs->cd[3], wcs->nxpix, wcs->nypix, wcs->sysin, wcs->syswcs,
                  wcs->distcode, wcs->ptype, wcs->radecsys);
    return text;
}

TEST(WcsRecords, SipCardsAndTheBlanksAfterEndChangeNothing) {
    // libwcs is handed only the cards it may read: the SIP cards and the
    // blanks after the END card go. Cards after END that are not blank are
    // read by libwcs and stay.
    Frame zea = with_sip(make_frame(150.05, 30.02, 1.2, 40.0, 256, 256, 128.5, 128.5));
    zea.proj = "ZEA";
    const std::string tan_sip = header_text(with_sip(make_frame(150.02, 30.01, 1.2, 25.0, 256, 256, 128.5, 128.5)));
    const std::string block_padded = tan_sip + std::string(2880 - tan_sip.size() % 2880, ' ');
    const std::string after_end = tan_sip + HeaderCards().number("LONPOLE", 170.0).str();
    // SIP cards ahead of the linear ones, and a keyword that only looks like one.
    const std::string sip_first = HeaderCards()
                                      .integer("A_ORDER", 2)
                                      .number("A_2_0", 1e-5)
                                      .number("AP_0_2", -1e-5)
                                      .number("A_X_1", 7.0)
                                      .card("A_1_1")
                                      .str()
                                      .substr(0, 5 * 80) +
                                  plain_frame("RA---TAN-SIP", "DEC--TAN-SIP").str();
    struct Case {
        const char* name;
        std::string header;
    } const cases[] = {
        {"TAN with SIP", tan_sip},
        {"ZEA with SIP", header_text(zea)},
        {"blank cards up to the block end", block_padded},
        {"a card after END", after_end},
        {"SIP cards first", sip_first},
        {"no SIP", header_text(make_frame(150.02, 30.01, 1.2, 25.0, 256, 256, 128.5, 128.5))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WcsRecord record = make_wcs(c.header);
        const WcsPtr expected = whole_text_record(c.header);
        ASSERT_TRUE(record);
        ASSERT_TRUE(expected);
        EXPECT_EQ(record_values(record.get()), record_values(expected.get()));
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{{1, 1}, {256, 1}, {100, 200}, {-50, 300}}) {
            double lon = 0.0, lat = 0.0, lon_expected = 0.0, lat_expected = 0.0, xb = 0.0, yb = 0.0;
            double xb_expected = 0.0, yb_expected = 0.0;
            int offscale = 0;
            pix2wcs(record.get(), x, y, &lon, &lat);
            pix2wcs(expected.get(), x, y, &lon_expected, &lat_expected);
            EXPECT_EQ(lon, lon_expected);
            EXPECT_EQ(lat, lat_expected);
            wcs2pix(record.get(), lon + 0.01, lat - 0.01, &xb, &yb, &offscale);
            wcs2pix(expected.get(), lon + 0.01, lat - 0.01, &xb_expected, &yb_expected, &offscale);
            EXPECT_EQ(xb, xb_expected);
            EXPECT_EQ(yb, yb_expected);
        }
    }
    // The card after END is read: the record differs from the one without it.
    EXPECT_NE(record_values(make_wcs(after_end).get()), record_values(make_wcs(tan_sip).get()));
}

// ============================================================================
// Mapping through the sky

// The sky path maps through copies of its own: exactly as libwcs maps through
// the records it was set up from, after those are gone.
TEST(TwoPlaneSkyPath, CopiesOutliveTheRecordsAndMapIdentically) {
    Frame image = make_frame(150.05, 30.02, 1.2, 40.0, 256, 256, 128.5, 128.5);
    image.proj = "ZEA";
    Frame fif = fif_at(150.0, 30.0);
    fif.proj = "ARC";
    struct Mapped {
        double X, Y, x, y;  // FIF position of an image position, image position of that
    };
    std::vector<Mapped> expected;
    TwoPlane tp{};
    {
        const WcsRecord image_wcs = make_wcs(header_text(image));
        const WcsRecord fif_wcs = make_wcs(header_text(fif));
        ASSERT_EQ(Initialize_TwoPlane(&tp, image_wcs, fif_wcs), 0);
        // Set up again: what the first set-up owned is released.
        ASSERT_EQ(Initialize_TwoPlane(&tp, image_wcs, fif_wcs), 0);
        for (const auto& [x, y] : grid(image)) {
            Mapped m{};
            double lon = 0.0, lat = 0.0;
            int offscale = 0;
            pix2wcs(image_wcs.get(), x, y, &lon, &lat);
            wcs2pix(fif_wcs.get(), lon, lat, &m.X, &m.Y, &offscale);
            pix2wcs(fif_wcs.get(), m.X, m.Y, &lon, &lat);
            wcs2pix(image_wcs.get(), lon, lat, &m.x, &m.y, &offscale);
            expected.push_back(m);
        }
    }
    const WcsRecord decoy = decoy_record();
    ASSERT_EQ(tp.twoplane_implemented, 0);
    const auto points = grid(image);
    for (std::size_t i = 0; i < points.size(); ++i) {
        double X = 0.0, Y = 0.0, x = 0.0, y = 0.0;
        ASSERT_EQ(plane1_to_plane2_transform(points[i].first, points[i].second, &X, &Y, &tp), 0);
        ASSERT_EQ(plane2_to_plane1_transform(expected[i].X, expected[i].Y, &x, &y, &tp), 0);
        EXPECT_EQ(X, expected[i].X);
        EXPECT_EQ(Y, expected[i].Y);
        EXPECT_EQ(x, expected[i].x);
        EXPECT_EQ(y, expected[i].y);
    }
    Free_TwoPlane(&tp);
    EXPECT_FALSE(tp.wcs_1 || tp.wcs_2);
}

TEST(TwoPlaneSkyPath, TangentPlaneWithPolynomialTermsMapsAsLibwcs) {
    // A TAN header with PV terms, as many survey pipelines write them: libwcs
    // applies the terms, which the direct path, knowing the linear projection
    // only, would leave out (a pixel and more here). Such a frame maps
    // through the sky, as libwcs has it.
    const Frame fif = fif_at(150.0, 2.0);
    const Frame image = make_frame(150.01, 2.005, 1.0, 20.0, 200, 200, 100.5, 100.5);
    const std::string plain = header_text(image);
    std::string text = plain;
    const std::string terms = HeaderCards()
                                  .number("PV1_1", 1.0)
                                  .number("PV1_4", 0.8)
                                  .number("PV2_1", 1.0)
                                  .number("PV2_4", -0.6)
                                  .str();
    text.insert(text.size() - 80, terms, 0, terms.size() - 80);  // before the END card
    const WcsRecord image_wcs = make_wcs(text), plain_wcs = make_wcs(plain), fif_wcs = make_wcs(header_text(fif));
    ASSERT_TRUE(image_wcs && plain_wcs && fif_wcs);
    TwoPlane tp{};
    ASSERT_EQ(Initialize_TwoPlane(&tp, image_wcs, fif_wcs), 0);
    EXPECT_EQ(tp.twoplane_implemented, 0);
    double largest_term = 0.0;
    for (const auto& [x, y] : grid(image)) {
        double lon = 0.0, lat = 0.0, X = 0.0, Y = 0.0, Xl = 0.0, Yl = 0.0, Xp = 0.0, Yp = 0.0;
        int offscale = 0;
        pix2wcs(image_wcs.get(), x, y, &lon, &lat);
        wcs2pix(fif_wcs.get(), lon, lat, &Xl, &Yl, &offscale);
        pix2wcs(plain_wcs.get(), x, y, &lon, &lat);
        wcs2pix(fif_wcs.get(), lon, lat, &Xp, &Yp, &offscale);
        largest_term = std::max(largest_term, std::hypot(Xl - Xp, Yl - Yp));
        ASSERT_EQ(plane1_to_plane2_transform(x, y, &X, &Y, &tp), 0);
        EXPECT_LT(std::hypot(X - Xl, Y - Yl), 1e-6);
        double xb = 0.0, yb = 0.0;
        ASSERT_EQ(plane2_to_plane1_transform(X, Y, &xb, &yb, &tp), 0);
        EXPECT_LT(std::hypot(xb - x, yb - y), 0.01);  // libwcs inverts the terms by iteration
    }
    EXPECT_GT(largest_term, 1.0);
    Free_TwoPlane(&tp);
}

TEST(TwoPlaneSkyPath, ZenithalEqualAreaImageWithSip) {
    Frame image = with_sip(make_frame(150.05, 30.02, 1.2, 40.0, 256, 256, 128.5, 128.5));
    image.proj = "ZEA";
    const Frame fif = fif_at(150.0, 30.0);
    Transformation t(image, fif);  // the records it was built from are gone afterwards
    ASSERT_EQ(t.result, 0);
    EXPECT_EQ(t.tp.twoplane_implemented, 0);
    EXPECT_EQ(t.tp.first_distorted, 1);
    double worst = 0.0, worst_closure = 0.0;
    for (const auto& [x, y] : grid(image)) {
        double X = 0.0, Y = 0.0, xr = 0.0, yr = 0.0, xb = 0.0, yb = 0.0;
        ASSERT_EQ(plane1_to_plane2_transform(x, y, &X, &Y, &t.tp), 0);
        ASSERT_TRUE(sky_to_pixel(fif, pixel_to_sky(image, x, y), &xr, &yr));
        worst = std::max(worst, std::hypot(X - xr, Y - yr));
        ASSERT_EQ(plane2_to_plane1_transform(X, Y, &xb, &yb, &t.tp), 0);
        worst_closure = std::max(worst_closure, std::hypot(xb - x, yb - y));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_LT(worst_closure, CLOSURE_TOLERANCE);
}

TEST(TwoPlaneSetUp, DifferentSkySystems) {
    // The image in galactic coordinates, the FIF in FK5: the reference points
    // are compared in a common system.
    const Frame fif = fif_at(150.0, 30.0);
    const WcsRecord fif_wcs = make_wcs(header_text(fif));
    double l = 150.0, b = 30.0;
    wcscon(WCS_J2000, WCS_GALACTIC, 0.0, 0.0, &l, &b, 0.0);
    HeaderCards h;
    h.integer("NAXIS", 2).integer("NAXIS1", 256).integer("NAXIS2", 256);
    h.text("CTYPE1", "GLON-TAN").text("CTYPE2", "GLAT-TAN");
    h.number("CRVAL1", l + 0.02).number("CRVAL2", b - 0.01).number("CRPIX1", 128.5);
    h.number("CRPIX2", 128.5).number("CD1_1", -3e-4).number("CD1_2", 0.0).number("CD2_1", 0.0);
    h.number("CD2_2", 3e-4);
    std::string text = h.str();
    TwoPlane tp{};
    tp.initialized = 0;
    ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&tp, text.data(), fif_wcs), 0);
    EXPECT_NE(tp.sys_1, tp.sys_2);

    double ra = l + 0.02, dec = b - 0.01, xe = 0.0, ye = 0.0, X = 0.0, Y = 0.0;
    wcscon(WCS_GALACTIC, WCS_J2000, 0.0, 0.0, &ra, &dec, 0.0);
    int offscale = 0;
    wcs2pix(fif_wcs.get(), ra, dec, &xe, &ye, &offscale);
    EXPECT_EQ(plane1_to_plane2_transform(128.5, 128.5, &X, &Y, &tp), 0);
    // libwcs's own conversion between the systems does not return to its
    // start by about 1e-5 FIF pixel, which bounds any comparison here.
    EXPECT_NEAR(X, xe, 5e-5);
    EXPECT_NEAR(Y, ye, 5e-5);
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{1, 1}, {256, 1}, {100, 200}}) {
        double xb = 0.0, yb = 0.0;
        ASSERT_EQ(plane1_to_plane2_transform(x, y, &X, &Y, &tp), 0);
        ASSERT_EQ(plane2_to_plane1_transform(X, Y, &xb, &yb, &tp), 0);
        EXPECT_LT(std::hypot(xb - x, yb - y), CLOSURE_TOLERANCE);
    }
    Free_TwoPlane(&tp);
}

// ============================================================================
// Distortion setters

TEST(TwoPlaneSetUp, DistortionFromArraysMatchesTheHeader) {
    const Frame fif = fif_at(150.0, 30.0);
    const Frame image = with_sip(make_frame(150.01, 30.0, 1.2, 0.0, 256, 256, 128.5, 128.5));
    Transformation from_header(image, fif);
    ASSERT_EQ(from_header.result, 0);

    Frame plain = image;
    plain.has_sip = false;
    Transformation from_arrays(plain, fif);
    ASSERT_EQ(from_arrays.result, 0);
    auto row_major = [](const double K[10][10], int order) {
        std::vector<double> terms;
        for (int i = 0; i <= order; ++i)
            for (int j = 0; j <= order; ++j)
                terms.push_back(i + j <= order ? K[i][j] : 0.0);
        return terms;
    };
    std::vector<double> a = row_major(image.sip.A, 3), b = row_major(image.sip.B, 3);
    std::vector<double> ap = row_major(image.sip.AP, 6), bp = row_major(image.sip.BP, 6);
    EXPECT_EQ(SetDistortionPlaneFirst(&from_arrays.tp, 3, a.data(), 3, b.data(), 6, ap.data(), 6,
                                      bp.data(), 128.5, 128.5),
              0);
    EXPECT_EQ(from_arrays.tp.first_distorted, 1);
    for (const auto& [x, y] : grid(image, 4)) {
        double X1 = 0.0, Y1 = 0.0, X2 = 0.0, Y2 = 0.0;
        ASSERT_EQ(plane1_to_plane2_transform(x, y, &X1, &Y1, &from_header.tp),
                  plane1_to_plane2_transform(x, y, &X2, &Y2, &from_arrays.tp));
        EXPECT_NEAR(X1, X2, 1e-9);
        EXPECT_NEAR(Y1, Y2, 1e-9);
    }
    std::vector<double> big(11 * 11, 0.0);
    EXPECT_EQ(SetDistortionPlaneSecond(&from_arrays.tp, 10, big.data(), 1, big.data(), 1,
                                       big.data(), 1, big.data(), 0.0, 0.0),
              -1);
}

// ============================================================================
// World coordinate record from values

TEST(WcsZelkInit, WritesEightyColumnCardsAndBuildsTheRecord) {
    char ctype1[] = "RA---TAN", ctype2[] = "DEC--TAN";
    double cd[4] = {-1.5e-4, 2e-5, 2e-5, 1.5e-4};
    struct Case {
        double* cd;
        std::size_t cards;
        std::size_t ctype1_card;
    };
    for (const Case& c : {Case{cd, 15, 11}, Case{nullptr, 14, 10}}) {
        testing::internal::CaptureStdout();
        const WcsRecord wcs = wcs_zelk_init(3000, 2500, ctype1, ctype2, 12345.678, 1200.5, 210.25,
                                            -45.5, c.cd, -1.6e-4, 1.6e-4, 12.5, 2000, 2000.0);
        const std::string text = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(wcs);
        ASSERT_EQ(text.size(), c.cards * 80);
        for (std::size_t i = 0; i < c.cards; ++i)
            EXPECT_EQ(text[i * 80 + 79], '\n') << "card " << i;
        EXPECT_EQ(text.substr(0, 31), "NAXIS   =                    2 ");
        EXPECT_EQ(text.substr(c.ctype1_card * 80, 21), "CTYPE1  = 'RA---TAN' ");
        EXPECT_EQ(text.substr((c.cards - 1) * 80, 30), "EQUINOX =                 2000");
        EXPECT_NE(text.find("CRPIX1  = 12345.677999999999884"), std::string::npos);
        EXPECT_DOUBLE_EQ(wcs->xref, 210.25);
        EXPECT_DOUBLE_EQ(wcs->yref, -45.5);
        EXPECT_DOUBLE_EQ(wcs->xrefpix, 12345.678);
        EXPECT_EQ(wcs->nxpix, 3000);
        if (c.cd)
            EXPECT_DOUBLE_EQ(wcs->cd[1], 2e-5);
        else
            EXPECT_NEAR(wcs->xinc, -1.6e-4, 1e-15);
    }
    std::string long_type(68, 'X');
    testing::internal::CaptureStdout();
    EXPECT_FALSE(wcs_zelk_init(10, 10, long_type.data(), ctype2, 1, 1, 0, 0, nullptr, 1, 1, 0, 2000,
                               2000.0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ============================================================================
// Keyword access and refined pointing

std::vector<char> buffer_of(const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    return buffer;
}

// The 80-column card of keyword in a header text.
std::string card_of(const std::vector<char>& header, const char* keyword) {
    const std::string text(header.data());
    char search[10];
    std::snprintf(search, sizeof search, "%-8s=", keyword);
    const std::size_t at = text.find(search);
    return at == std::string::npos ? "" : text.substr(at, 80);
}

HeaderCards pointing_header(bool cd_matrix, bool crota2) {
    HeaderCards h;
    h.raw("CRVAL1", "           150.00000 / reference right ascension");
    h.raw("CRVAL2", "            30.00000 / reference declination");
    if (cd_matrix) {
        h.raw("CD1_1", "           -0.000333 / scale").raw("CD1_2", "0.0").raw("CD2_1", "0.0");
        h.raw("CD2_2", "0.000333");
    }
    if (crota2)
        h.raw("CROTA2", "              12.5 / rotation");
    return h;
}

TEST(RedefinePointing, CdMatrixHeaderGetsEveryRefinedValue) {
    HeaderCards h = pointing_header(true, true);
    h.number("RARFND", 150.1234567891).number("DECRFND", 30.5).number("CT2RFND", 99.0);
    h.number("CD11RFND", -3.3412345e-4).number("CD12RFND", 1.2e-6).number("CD21RFND", -1.3e-6);
    h.number("CD22RFND", 3.34e-4);
    std::vector<char> header = buffer_of(h.str());
    const std::size_t length = std::strlen(header.data());
    const std::string crota2 = card_of(header, "CROTA2");
    testing::internal::CaptureStdout();
    EXPECT_EQ(redefine_pointing(header.data(), 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::strlen(header.data()), length);
    const std::string expected_crval1 =
        "CRVAL1  =         150.12345679 / reference right ascension";
    EXPECT_EQ(card_of(header, "CRVAL1"), expected_crval1 + std::string(80 - expected_crval1.size(), ' '));
    EXPECT_EQ(card_of(header, "CRVAL2").substr(0, 44), "CRVAL2  =          30.50000000 / reference d");
    EXPECT_EQ(card_of(header, "CD1_1").substr(0, 38), "CD1_1   =          -0.00033412 / scale");
    EXPECT_EQ(card_of(header, "CD1_2").substr(0, 31), "CD1_2   =           0.00000120 ");
    EXPECT_EQ(card_of(header, "CD2_1").substr(0, 30), "CD2_1   =          -0.00000130");
    EXPECT_EQ(card_of(header, "CD2_2"), "CD2_2   =           0.00033400" + std::string(50, ' '));
    EXPECT_EQ(card_of(header, "CROTA2"), crota2);
}

TEST(RedefinePointing, MissingRefinedKeywordsLeaveTheTextUnchanged) {
    struct Case {
        const char* name;
        std::string header;
        int result;
        const char* output;
    };
    HeaderCards no_cd12 = pointing_header(true, false);
    no_cd12.number("CD11RFND", 1.0).number("CD21RFND", 1.0).number("CD22RFND", 1.0);
    HeaderCards no_ct2 = pointing_header(false, true);
    no_ct2.number("RARFND", 1.0).number("DECRFND", 2.0);
    HeaderCards nothing = pointing_header(false, true);
    const Case cases[] = {
        {"CD matrix without CD12RFND", no_cd12.str(), 2,
         "redefine_pointing(): couldn't find \"CD12RFND\" keyword \n"},
        {"no CD matrix, no CT2RFND", no_ct2.str(), 4,
         "redefine_pointing(): couldn't find \"CT2RFND\" keyword \n"},
        {"no refined keyword", nothing.str(), 7,
         "redefine_pointing(): couldn't find \"RARFND\" keyword\n"
         "redefine_pointing(): couldn't find \"DECRFND\" keyword \n"
         "redefine_pointing(): couldn't find \"CT2RFND\" keyword \n"},
    };
    for (const Case& c : cases) {
        std::vector<char> header = buffer_of(c.header);
        testing::internal::CaptureStdout();
        EXPECT_EQ(redefine_pointing(header.data(), 1), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.name;
        EXPECT_EQ(std::string(header.data()), c.header) << c.name;
        testing::internal::CaptureStdout();
        EXPECT_EQ(redefine_pointing(header.data(), 0), c.result) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    }
}

TEST(RedefinePointing, FailedReplacementIsNegative) {
    HeaderCards h = pointing_header(false, false);
    h.number("RARFND", 10.0).number("DECRFND", 20.0).number("CT2RFND", 5.0);
    std::vector<char> header = buffer_of(h.str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(redefine_pointing(header.data(), 1), -4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "redefine_pointing(): couldn't replace \"CROTA2\" keyword \n");
    EXPECT_EQ(card_of(header, "CRVAL1").substr(0, 30), "CRVAL1  =          10.00000000");
    EXPECT_EQ(card_of(header, "CRVAL2").substr(0, 30), "CRVAL2  =          20.00000000");
}

TEST(KeywordAccess, LookupRules) {
    HeaderCards h;
    h.card("COMMENT NAXIS1  = 7 stands inside a comment card first");
    h.integer("NAXIS1", 512).raw("CRVAL1", "12.5/no blank before the comment");
    h.raw("OBJECT", "'M 31    '").raw("LONGVAL", std::string(69, '9'));
    h.card("HUGE    = " + std::string(70, '1')).card(std::string(80, '2'));
    std::vector<char> header = buffer_of(h.str());
    int n = 0;
    double d = 0.0;
    char word[80] = "untouched";
    EXPECT_EQ(parse_int(header.data(), &n, "NAXIS1"), 0);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(parse_double(header.data(), &d, "CRVAL1"), 0);
    EXPECT_EQ(d, 12.5);
    EXPECT_EQ(parse_str(header.data(), word, "OBJECT"), 0);
    EXPECT_STREQ(word, "'M");
    EXPECT_EQ(parse_str(header.data(), word, "LONGVAL"), 0);
    EXPECT_EQ(std::strlen(word), 69u);
    // Not found, a key longer than 8 characters, a word longer than 79.
    EXPECT_EQ(parse_double(header.data(), &d, "MISSING"), 1);
    EXPECT_EQ(parse_double(header.data(), &d, "NAXIS1234"), 1);
    EXPECT_EQ(parse_str(header.data(), word, "HUGE"), 1);
    EXPECT_EQ(d, 12.5);
}

TEST(KeywordAccess, RewriteRules) {
    HeaderCards h;
    h.raw("EXPTIME", "                 1.0 / seconds").raw("NCOMBINE", "3").raw("OBJECT", "'old'");
    const std::string original = h.str();
    std::vector<char> header = buffer_of(original);
    EXPECT_EQ(replace_keyword(header.data(), 2.5, "EXPTIME"), 0);
    EXPECT_EQ(card_of(header, "EXPTIME").substr(0, 40), "EXPTIME =           2.50000000 / seconds");
    EXPECT_EQ(replace_keyword_i(header.data(), -12, "NCOMBINE"), 0);
    EXPECT_EQ(card_of(header, "NCOMBINE"), "NCOMBINE=                  -12" + std::string(50, ' '));
    char value[] = "new object";
    EXPECT_EQ(replace_keyword_c(header.data(), value, "OBJECT"), 0);
    EXPECT_EQ(card_of(header, "OBJECT"), "OBJECT  = 'new object'" + std::string(58, ' '));
    EXPECT_EQ(std::strlen(header.data()), original.size());

    // Absent keys and values that do not fit change nothing.
    const std::string before(header.data());
    std::string long_text(70, 'x');
    EXPECT_EQ(replace_keyword(header.data(), 1.0, "ABSENT"), 1);
    EXPECT_EQ(replace_keyword(header.data(), 1e15, "EXPTIME"), 1);
    EXPECT_EQ(replace_keyword_c(header.data(), long_text.data(), "OBJECT"), 1);
    EXPECT_EQ(std::string(header.data()), before);
}

TEST(KeywordAccess, MovingObjectPointing) {
    HeaderCards h = pointing_header(false, false);
    h.number("RA_REF", 149.5).number("DEC_REF", 29.0);
    std::vector<char> header = buffer_of(h.str());
    EXPECT_EQ(moving_object_pointing_replacement(header.data(), 150.0, 28.5, 0), 0);
    EXPECT_EQ(card_of(header, "CRVAL1").substr(0, 30), "CRVAL1  =         150.50000000");
    EXPECT_EQ(card_of(header, "CRVAL2").substr(0, 30), "CRVAL2  =          29.50000000");
    std::vector<char> plain = buffer_of(pointing_header(false, false).str());
    EXPECT_EQ(moving_object_pointing_replacement(plain.data(), 1.0, 1.0, 0), 12);
}

TEST(KeywordAccess, NamelistLineSplitting) {
    struct Case {
        const char* line;
        const char* param;
        const char* value;
    };
    const Case cases[] = {
        {" Image_List = 'my ''list'' file' extra", "Image_List", "my 'list' file"},
        {" N_Edge = 12\n", "N_Edge", "12\n"},
        {"  # a comment", "", " a comment"},
        {" no assignment here", "", ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        std::vector<char> param(MOSAIC_STRING_SIZE, 'p'), value(MOSAIC_STRING_SIZE, 'v');
        EXPECT_EQ(mosaic_parse_namelist_str(line.data(), param.data(), value.data()), 0);
        EXPECT_STREQ(param.data(), c.param) << c.line;
        EXPECT_STREQ(value.data(), c.value) << c.line;
    }
    std::string long_line(3000, 'a');
    std::vector<char> out(MOSAIC_STRING_SIZE);
    char format[] = "%s";
    EXPECT_EQ(mosaic_sscanf(long_line.data(), format, out.data()), 1);
    EXPECT_EQ(std::strlen(out.data()), static_cast<std::size_t>(MOSAIC_STRING_SIZE - 1));
}

} // namespace
