#include "two_plane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "nanvalue.h"

namespace {

constexpr double DEG_TO_RAD = 0.0174532925199433;
constexpr double HALF_TURN = 3.141592653589793;
constexpr double QUARTER_TURN = 1.5707963267948966;

// ---------------------------------------------------------------------------
// Geometry of one frame.

struct Matrix {
    double m11, m12, m21, m22;
};

// Reference sky position (longitude, latitude) and CD matrix with its rows
// in (longitude, latitude) order, whatever the order of the header's axes.
struct Frame {
    double lon, lat;
    Matrix cd;
};

Frame read_frame(const WorldCoor* wcs) {
    if (wcs->coorflip)
        return {wcs->yref, wcs->xref, {wcs->cd[2], wcs->cd[3], wcs->cd[0], wcs->cd[1]}};
    return {wcs->xref, wcs->yref, {wcs->cd[0], wcs->cd[1], wcs->cd[2], wcs->cd[3]}};
}

// libwcs's inverse of the CD matrix, matched to the row order of read_frame:
// swapping the rows of a matrix swaps the columns of its inverse.
Matrix stored_inverse(const WorldCoor* wcs) {
    if (wcs->coorflip)
        return {wcs->dc[1], wcs->dc[0], wcs->dc[3], wcs->dc[2]};
    return {wcs->dc[0], wcs->dc[1], wcs->dc[2], wcs->dc[3]};
}

// Turns the matrix's output axes by angle (radians).
Matrix turn(const Matrix& m, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {c * m.m11 + s * m.m21, c * m.m12 + s * m.m22, -s * m.m11 + c * m.m21,
            -s * m.m12 + c * m.m22};
}

// False for a singular matrix (NaN or infinite inverse determinant).
bool invert(const Matrix& m, Matrix* inverse) {
    const double invdet = 1.0 / (m.m11 * m.m22 - m.m12 * m.m21);
    if (iznanorinfd(invdet))
        return false;
    *inverse = {m.m22 * invdet, -m.m12 * invdet, -m.m21 * invdet, m.m11 * invdet};
    return true;
}

// True for a matrix that can be inverted and an inverse that is finite.
bool usable(const Matrix& m, const Matrix& inverse) {
    Matrix unused{};
    return invert(m, &unused) && std::isfinite(inverse.m11) && std::isfinite(inverse.m12) &&
           std::isfinite(inverse.m21) && std::isfinite(inverse.m22);
}

// Direction (atan2) of the offset (dx, dy) pixels mapped through the matrix.
double mapped_direction(const Matrix& m, double dx, double dy) {
    return std::atan2(m.m21 * dx + m.m22 * dy, m.m11 * dx + m.m12 * dy);
}

// Angle of the pixel offset towards (x, y) from the reference pixel, on the
// frame's increments.
double axis_angle(double x, double y, double crpix1, double crpix2, double cdelt1,
                  double cdelt2) {
    if (x != crpix1)
        return std::atan(((y - crpix2) * cdelt2 / cdelt1) / (x - crpix1));
    if (y != crpix2)
        return QUARTER_TURN;
    return 0.0;
}

// The great-circle arc between two sky positions (degrees): its length and
// its bearing (radians, from north through east) at either end towards the
// other. Every term is formed from the exact differences of the coordinates,
// so that the arc stays accurate and its two ends consistent however close
// the points are; the arc cosine of the dot product of the two positions
// loses all precision there and can even leave [-1, 1].
struct Arc {
    double length;
    double bearing_at_first;
    double bearing_at_second;
};

Arc great_circle_arc(double lon1, double lat1, double lon2, double lat2) {
    const double dlon = (lon2 - lon1) * DEG_TO_RAD;
    const double dlat = (lat2 - lat1) * DEG_TO_RAD;
    const double sin1 = std::sin(lat1 * DEG_TO_RAD), cos1 = std::cos(lat1 * DEG_TO_RAD);
    const double sin2 = std::sin(lat2 * DEG_TO_RAD), cos2 = std::cos(lat2 * DEG_TO_RAD);
    const double half = std::sin(0.5 * dlon);
    // East and north components of the direction from each point to the other.
    const double east1 = cos2 * std::sin(dlon);
    const double north1 = std::sin(dlat) + 2.0 * sin1 * cos2 * half * half;
    const double east2 = -cos1 * std::sin(dlon);
    const double north2 = -std::sin(dlat) + 2.0 * sin2 * cos1 * half * half;
    const double along = sin1 * sin2 + cos1 * cos2 * std::cos(dlon);
    const double across = std::hypot(east1, north1);
    if (across == 0.0)  // coincident points: any direction, opposite at the two ends
        return {std::atan2(0.0, along), 0.0, HALF_TURN};
    return {std::atan2(across, along), std::atan2(east1, north1), std::atan2(east2, north2)};
}

// Distance (degrees) of the point that marks a direction on a frame: far
// enough for its pixel position to fix the direction to full precision, near
// enough to stay well inside any zenithal projection.
constexpr double PROBE_DISTANCE = 1.0;

// Cosine of the latitude within which a reference point counts as on a pole
// (0.2 arcseconds): beyond it the spherical formulas keep full precision.
constexpr double POLE_COS = 1e-6;

// Pixel position, in the frame of wcs, of the point PROBE_DISTANCE away from
// (lon, lat) along bearing. Zenithal projections keep directions from their
// reference point, so the offset of that pixel from the reference pixel
// points where the arc leaves it.
void probe_pixel(WorldCoor* wcs, double lon, double lat, double bearing, double* x, double* y) {
    const double d = PROBE_DISTANCE * DEG_TO_RAD;
    const double sin_lat = std::sin(lat * DEG_TO_RAD), cos_lat = std::cos(lat * DEG_TO_RAD);
    double end_lon = 0.0, end_lat = 0.0;
    if (cos_lat < POLE_COS) {
        // On a pole the longitude formula below divides 0 by 0. The step is
        // taken in space instead, from the east and north of the reference
        // longitude's meridian, which stay defined there.
        const double sin_lon = std::sin(lon * DEG_TO_RAD), cos_lon = std::cos(lon * DEG_TO_RAD);
        const double north = std::cos(bearing) * std::sin(d), east = std::sin(bearing) * std::sin(d);
        const double qx = cos_lat * cos_lon * std::cos(d) - north * sin_lat * cos_lon - east * sin_lon;
        const double qy = cos_lat * sin_lon * std::cos(d) - north * sin_lat * sin_lon + east * cos_lon;
        const double qz = sin_lat * std::cos(d) + north * cos_lat;
        end_lon = std::atan2(qy, qx);
        end_lat = std::atan2(qz, std::hypot(qx, qy));
    } else {
        const double sin_end = sin_lat * std::cos(d) + cos_lat * std::sin(d) * std::cos(bearing);
        end_lat = std::asin(sin_end);
        end_lon = lon * DEG_TO_RAD +
                  std::atan2(std::sin(bearing) * std::sin(d) * cos_lat, std::cos(d) - sin_lat * sin_end);
    }
    int offscale = 0;
    wcs2pix(wcs, end_lon / DEG_TO_RAD, end_lat / DEG_TO_RAD, x, y, &offscale);
}

// The kind of a projection code as the record keeps it.
ProjectionKind projection_kind(const char* code) {
    struct Named {
        const char* code;
        ProjectionKind kind;
    };
    static const Named KINDS[] = {{"TAN", PROJECTION_TAN},
                                  {"SIN", PROJECTION_SIN},
                                  {"E", PROJECTION_LINEAR},
                                  {"SED", PROJECTION_SED}};
    for (const Named& named : KINDS)
        if (std::strcmp(code, named.code) == 0)
            return named.kind;
    return PROJECTION_OTHER;
}

// A libwcs projection code, or "" when it does not fit the record, with its
// kind.
void store_projection_code(char (&destination)[4], ProjectionKind* kind, const char* code) {
    if (std::strlen(code) < sizeof destination)
        std::memcpy(destination, code, std::strlen(code) + 1);
    else
        destination[0] = '\0';
    *kind = projection_kind(destination);
}

// The coordinate systems and projection codes of both frames, with no
// records of their own yet.
void store_systems_and_codes(TwoPlane* tp, const WorldCoor* wcs, const WorldCoor* WCS) {
    tp->sys_1 = wcs->sysin;
    tp->sys_2 = WCS->sysin;
    store_projection_code(tp->projection_type_1, &tp->projection_kind_1, wcs->ptype);
    store_projection_code(tp->projection_type_2, &tp->projection_kind_2, WCS->ptype);
    tp->wcs_1 = WcsRecord();
    tp->wcs_2 = WcsRecord();
}

// A frame size from a record; 0 (a frame that holds no point) when the
// header's value is not a size an int can hold.
int frame_size(double pixels) {
    if (!(pixels >= 0.0 && pixels <= static_cast<double>(std::numeric_limits<int>::max())))
        return 0;
    return static_cast<int>(pixels);
}

void store_sizes_and_increments(TwoPlane* tp, const WorldCoor* wcs, const WorldCoor* WCS) {
    tp->naxis1_1 = frame_size(wcs->nxpix);
    tp->naxis2_1 = frame_size(wcs->nypix);
    tp->naxis1_2 = frame_size(WCS->nxpix);
    tp->naxis2_2 = frame_size(WCS->nypix);
    tp->cdelt1_1 = wcs->xinc;
    tp->cdelt2_1 = wcs->yinc;
    tp->cdelt1_2 = WCS->xinc;
    tp->cdelt2_2 = WCS->yinc;
}

void store_reference_pixels(TwoPlane* tp, const WorldCoor* wcs, const WorldCoor* WCS) {
    tp->x_center_1 = wcs->xrefpix;
    tp->y_center_1 = wcs->yrefpix;
    tp->x_center_2 = WCS->xrefpix;
    tp->y_center_2 = WCS->yrefpix;
}

void store_matrices(TwoPlane* tp, const Matrix& cd1, const Matrix& inv1, const Matrix& cd2,
                    const Matrix& inv2) {
    tp->have_cdmatrix1 = 1;
    tp->cd1_11 = cd1.m11, tp->cd1_12 = cd1.m12, tp->cd1_21 = cd1.m21, tp->cd1_22 = cd1.m22;
    tp->invcd1_11 = inv1.m11, tp->invcd1_12 = inv1.m12;
    tp->invcd1_21 = inv1.m21, tp->invcd1_22 = inv1.m22;
    tp->have_cdmatrix2 = 1;
    tp->cd2_11 = cd2.m11, tp->cd2_12 = cd2.m12, tp->cd2_21 = cd2.m21, tp->cd2_22 = cd2.m22;
    tp->invcd2_11 = inv2.m11, tp->invcd2_12 = inv2.m12;
    tp->invcd2_21 = inv2.m21, tp->invcd2_22 = inv2.m22;
}

void store_angles(TwoPlane* tp, double phi, double PHI, double theta) {
    tp->cos_phi_1 = std::cos(phi);
    tp->sin_phi_1 = std::sin(phi);
    tp->cos_phi_2 = std::cos(PHI);
    tp->sin_phi_2 = std::sin(PHI);
    tp->cos_theta = std::cos(theta);
    tp->sin_theta = std::sin(theta);
}

void mark_ready(TwoPlane* tp) {
    tp->initialized = 1;
    tp->first_distorted = 0;
    tp->second_distorted = 0;
}

// The sky path maps through copies of both records that the transformation
// owns, so that it outlives the records it was set up from.
int set_up_sky_path(TwoPlane* tp, const WcsRecord& wcs, const WcsRecord& WCS) {
    WcsRecord copy_1 = wcs.copy();
    WcsRecord copy_2 = WCS.copy();
    if (!copy_1 || !copy_2) {
        std::puts("ERROR: ZELK: memory allocation failed for the world coordinate copies");
        return 1;
    }
    tp->twoplane_implemented = 0;
    tp->wcs_1 = std::move(copy_1);
    tp->wcs_2 = std::move(copy_2);
    store_sizes_and_increments(tp, wcs.get(), WCS.get());
    mark_ready(tp);
    return 0;
}

const char* const FIRST_FRAME_MESSAGE =
    "ERROR: ZELK: something is wrong with the cd-matrix for the first frame";
const char* const SECOND_FRAME_MESSAGE =
    "ERROR: ZELK: something is wrong with the cd-matrix for the second frame";

// Reference points of both frames, each also in the other frame's system.
struct ReferencePoints {
    Frame image, fif;
    double fif_in_image_lon, fif_in_image_lat;  // (CRVAL1_1, CRVAL2_1)
    double image_in_fif_lon, image_in_fif_lat;  // (crval1_2, crval2_2)
};

ReferencePoints reference_points(TwoPlane* tp, const WorldCoor* wcs, const WorldCoor* WCS) {
    ReferencePoints r{read_frame(wcs), read_frame(WCS), 0, 0, 0, 0};
    r.fif_in_image_lon = r.fif.lon;
    r.fif_in_image_lat = r.fif.lat;
    r.image_in_fif_lon = r.image.lon;
    r.image_in_fif_lat = r.image.lat;
    if (tp->sys_1 != tp->sys_2) {
        wcscon(tp->sys_2, tp->sys_1, 0.0, 0.0, &r.fif_in_image_lon, &r.fif_in_image_lat, 0.0);
        wcscon(tp->sys_1, tp->sys_2, 0.0, 0.0, &r.image_in_fif_lon, &r.image_in_fif_lat, 0.0);
    }
    return r;
}

// Both frames turned so that the great circle through the reference points is
// their x axis: the image's axis points away from the FIF's reference point,
// the FIF's towards the image's. Each direction is read from the pixel
// position of a point on that great circle (see probe_pixel): the other
// reference point itself would give directions that lose their precision,
// and their agreement with each other, as the two points close up. Returns 1
// after a CD-matrix message.
int turn_frames(TwoPlane* tp, WorldCoor* wcs, WorldCoor* WCS, const ReferencePoints& r) {
    const Arc in_image = great_circle_arc(r.image.lon, r.image.lat, r.fif_in_image_lon,
                                          r.fif_in_image_lat);
    // In one sky system both ends come from the same arc, so that they stay
    // opposite even for points too close to give a direction.
    const double bearing_at_fif =
        tp->sys_1 == tp->sys_2
            ? in_image.bearing_at_second
            : great_circle_arc(r.fif.lon, r.fif.lat, r.image_in_fif_lon, r.image_in_fif_lat)
                  .bearing_at_first;

    double x_cent = 0.0, y_cent = 0.0;
    probe_pixel(WCS, r.fif.lon, r.fif.lat, bearing_at_fif, &x_cent, &y_cent);
    const double dx2 = x_cent - WCS->xrefpix;
    const double dy2 = y_cent - WCS->yrefpix;
    double PHI = axis_angle(x_cent, y_cent, WCS->xrefpix, WCS->yrefpix, WCS->xinc, WCS->yinc);

    const Matrix cd2 = turn(r.fif.cd, mapped_direction(r.fif.cd, dx2, dy2));
    Matrix inv2{};
    if (!invert(cd2, &inv2)) {
        std::puts(SECOND_FRAME_MESSAGE);
        return 1;
    }

    double X_Cent = 0.0, Y_Cent = 0.0;
    probe_pixel(wcs, r.image.lon, r.image.lat, in_image.bearing_at_first, &X_Cent, &Y_Cent);
    const double dx1 = X_Cent - wcs->xrefpix;
    const double dy1 = Y_Cent - wcs->yrefpix;
    double phi = axis_angle(X_Cent, Y_Cent, wcs->xrefpix, wcs->yrefpix, wcs->xinc, wcs->yinc);

    if (dx2 * WCS->xinc < 0)
        PHI += HALF_TURN;
    if (dx1 * wcs->xinc > 0)
        phi += HALF_TURN;

    const Matrix cd1 = turn(r.image.cd, mapped_direction(r.image.cd, dx1, dy1) + HALF_TURN);
    Matrix inv1{};
    if (!invert(cd1, &inv1)) {
        std::puts(FIRST_FRAME_MESSAGE);
        return 1;
    }

    store_matrices(tp, cd1, inv1, cd2, inv2);
    store_angles(tp, phi, PHI, in_image.length);
    return 0;
}

// True when libwcs applies polynomial terms (PVi_j of a tangent plane) to
// the record's projection: the direct path knows the linear projection only,
// so such a frame goes through the sky with libwcs, terms and all.
bool has_projection_polynomial(const WorldCoor* wcs) {
    return std::any_of(std::begin(wcs->projppv), std::end(wcs->projppv), [](double c) { return c != 0.0; });
}

// True when the direct path maps the pair of frames: a gnomonic,
// orthographic or linear ("E") image against a gnomonic, orthographic or
// linear ("SED") FIF.
bool maps_directly(const TwoPlane* tp) {
    const ProjectionKind image = tp->projection_kind_1, fif = tp->projection_kind_2;
    return (image == PROJECTION_TAN || image == PROJECTION_SIN || image == PROJECTION_LINEAR) &&
           (fif == PROJECTION_TAN || fif == PROJECTION_SIN || fif == PROJECTION_SED);
}

// Builds a record from a header text with libwcs's SIP handling off; empty
// after a message when libwcs cannot.
WcsRecord record_from_header(const char* fitsheader) {
    WcsRecord wcs = WcsRecord::from_header(fitsheader);
    if (!wcs)
        std::puts("ERROR: ZELK: couldn't initialize the world coordinate system from the header");
    return wcs;
}

// ---------------------------------------------------------------------------
// Mapping helpers.

// From the orthographic plane to the gnomonic plane (X in radians, Y in
// degrees). False for a point on or beyond the edge of the hemisphere.
bool sine_to_tangent(double* X, double* Y) {
    const double r2 = *X * *X + (*Y * DEG_TO_RAD) * (*Y * DEG_TO_RAD);
    if (r2 >= 1.0)
        return false;
    const double c = std::sqrt(1.0 - r2);
    *X /= c;
    *Y /= c;
    return true;
}

// From the gnomonic plane to the orthographic plane (both in degrees).
void tangent_to_sine(double* X, double* Y) {
    const double q = (*X * *X + *Y * *Y) * DEG_TO_RAD * DEG_TO_RAD;
    const double f = 1.0 / std::sqrt(1.0 + q);
    *X *= f;
    *Y *= f;
}

// Result code of a mapped position in a frame of width by height pixels.
int bounds_code(double x, double y, double width, double height) {
    if (iznanorinfd(x) || iznanorinfd(y))
        return MAP_NO_IMAGE;
    if (x < 0.5 || x > width + 0.5 || y < 0.5 || y > height + 0.5)
        return MAP_OUTSIDE;
    return MAP_INSIDE;
}

// One side of a transformation as the mapping sees it.
struct Side {
    ProjectionKind kind;
    double x_center, y_center;
    Matrix cd, inverse;
    int distorted;
    const DistCoeff* coeff;
    int width, height;
};

Side image_side(const TwoPlane* tp) {
    return {tp->projection_kind_1,
            tp->x_center_1,
            tp->y_center_1,
            {tp->cd1_11, tp->cd1_12, tp->cd1_21, tp->cd1_22},
            {tp->invcd1_11, tp->invcd1_12, tp->invcd1_21, tp->invcd1_22},
            tp->first_distorted,
            &tp->DistortCoeffFirst,
            tp->naxis1_1,
            tp->naxis2_1};
}

Side fif_side(const TwoPlane* tp) {
    return {tp->projection_kind_2,
            tp->x_center_2,
            tp->y_center_2,
            {tp->cd2_11, tp->cd2_12, tp->cd2_21, tp->cd2_22},
            {tp->invcd2_11, tp->invcd2_12, tp->invcd2_21, tp->invcd2_22},
            tp->second_distorted,
            &tp->DistortCoeffSecond,
            tp->naxis1_2,
            tp->naxis2_2};
}

// True for a linear "E" image against a FIF that is neither gnomonic nor
// orthographic: the pair that maps by the linear path instead of the tilt.
// Deciding by the pair, not by the side mapped to, keeps the two directions
// each other's inverse (an "E" image against a gnomonic FIF was tilted one
// way and mapped linearly back).
bool is_linear_pair(const TwoPlane* tp) {
    return tp->projection_kind_1 == PROJECTION_LINEAR && tp->projection_kind_2 != PROJECTION_TAN &&
           tp->projection_kind_2 != PROJECTION_SIN;
}

// The two ways through the direct path: from the image to the FIF and back.
enum class Direction { ImageToFif, FifToImage };

// The direct mapping in direction D. The sides are read from the record in
// place: one instance per direction lets the compiler take each value
// straight from the record instead of copying both sides on every call.
template <Direction D>
int map_direct(double x_in, double y_in, double* x_out, double* y_out, const TwoPlane* tp) {
    constexpr bool to_fif = D == Direction::ImageToFif;
    const Side from = to_fif ? image_side(tp) : fif_side(tp);
    const Side to = to_fif ? fif_side(tp) : image_side(tp);
    // +1 towards the FIF, whose turned x axis points towards the image's
    // reference point, and -1 back.
    constexpr double tilt_sign = to_fif ? 1.0 : -1.0;
    // The offset of the "E" path in this direction.
    const double linear_shift = to_fif ? tp->shift : -tp->shift;
    if (from.distorted > 0)
        undistort(x_in, y_in, *from.coeff, &x_in, &y_in);
    const double dx = x_in - from.x_center;
    const double dy = y_in - from.y_center;
    double X = (from.cd.m11 * dx + from.cd.m12 * dy) * DEG_TO_RAD;
    double Y = from.cd.m21 * dx + from.cd.m22 * dy;

    if (from.kind == PROJECTION_SIN && !sine_to_tangent(&X, &Y))
        return MAP_NO_IMAGE;

    // Every projection: a point 90 degrees or more from the target's
    // reference point along the turned x axis has no image there.
    const double den = tp->cos_theta - tilt_sign * tp->sin_theta * X;
    if (den <= 0.0)
        return MAP_NO_IMAGE;
    double Yt = Y / den;
    double Xt = ((tp->cos_theta * X + tilt_sign * tp->sin_theta) / den) / DEG_TO_RAD;

    if (to.kind == PROJECTION_SIN) {
        tangent_to_sine(&Xt, &Yt);
    } else if (is_linear_pair(tp)) {
        // The linear path replaces the tilt, both ways.
        Yt = Y;
        Xt = X / DEG_TO_RAD + linear_shift;
    }

    double u = to.inverse.m11 * Xt + to.inverse.m12 * Yt;
    double v = to.inverse.m21 * Xt + to.inverse.m22 * Yt;
    u += to.x_center;
    v += to.y_center;
    if (to.distorted > 0)
        distort(u, v, *to.coeff, &u, &v);
    *x_out = u;
    *y_out = v;
    return bounds_code(u, v, to.width, to.height);
}

// The mapping through the sky from record `from` to record `to`.
int map_through_sky(double x_in, double y_in, double* x_out, double* y_out, WorldCoor* from,
                    WorldCoor* to, int sys_from, int sys_to, int from_distorted,
                    const DistCoeff& from_coeff, int to_distorted, const DistCoeff& to_coeff) {
    if (!from || !to)
        return MAP_NOT_INITIALIZED;
    if (from_distorted > 0)
        undistort(x_in, y_in, from_coeff, &x_in, &y_in);
    double lon = 0.0, lat = 0.0;
    pix2wcs(from, x_in, y_in, &lon, &lat);
    // A position with no place on the sky has nothing to map: libwcs hands
    // back a stand-in that its projection code must not be given.
    if (from->offscl)
        return MAP_NO_IMAGE;
    wcscon(sys_from, sys_to, 0.0, 0.0, &lon, &lat, 0.0);
    double u = 0.0, v = 0.0;
    int offscale = 0;
    wcs2pix(to, lon, lat, &u, &v, &offscale);
    if (offscale == 1)
        return MAP_NO_IMAGE;
    if (to_distorted > 0)
        distort(u, v, to_coeff, &u, &v);
    *x_out = u;
    *y_out = v;
    return bounds_code(u, v, to->nxpix, to->nypix);
}

} // namespace

int Initialize_TwoPlane(TwoPlane* two_plane, const WcsRecord& image, const WcsRecord& fif) {
    TwoPlane* tp = two_plane;
    if (tp->initialized == 1)
        Free_TwoPlane(tp);
    if (!image || !fif)
        return 1;
    WorldCoor* const wcs = image.get();
    WorldCoor* const WCS = fif.get();
    store_systems_and_codes(tp, wcs, WCS);
    if (!maps_directly(tp) || has_projection_polynomial(wcs) || has_projection_polynomial(WCS))
        return set_up_sky_path(tp, image, fif);

    tp->twoplane_implemented = 1;
    tp->shift = WCS->xref - wcs->xref;
    const ReferencePoints r = reference_points(tp, wcs, WCS);
    if (r.image_in_fif_lon == r.fif.lon && r.image_in_fif_lat == r.fif.lat) {
        if (!usable(r.image.cd, stored_inverse(wcs))) {
            std::puts(FIRST_FRAME_MESSAGE);
            return 1;
        }
        if (!usable(r.fif.cd, stored_inverse(WCS))) {
            std::puts(SECOND_FRAME_MESSAGE);
            return 1;
        }
        store_matrices(tp, r.image.cd, stored_inverse(wcs), r.fif.cd, stored_inverse(WCS));
        store_angles(tp, wcs->rot * DEG_TO_RAD, WCS->rot * DEG_TO_RAD, 0.0);
    } else if (turn_frames(tp, wcs, WCS, r) != 0) {
        return 1;
    }
    store_reference_pixels(tp, wcs, WCS);
    store_sizes_and_increments(tp, wcs, WCS);
    mark_ready(tp);
    return 0;
}

int Initialize_TwoPlane_FirstDistort(TwoPlane* two_plane, char* fitsheader, const WcsRecord& WCS) {
    const WcsRecord wcs = record_from_header(fitsheader);
    if (!wcs)
        return 1;
    return Initialize_TwoPlane_FirstDistort(two_plane, wcs, fitsheader, WCS);
}

int Initialize_TwoPlane_FirstDistort(TwoPlane* two_plane, const WcsRecord& image, char* fitsheader,
                                     const WcsRecord& WCS) {
    const int result = Initialize_TwoPlane(two_plane, image, WCS);
    if (result == 0) {
        two_plane->first_distorted = initdata_byheader(fitsheader, &two_plane->DistortCoeffFirst);
        two_plane->second_distorted = 0;
    }
    return result;
}

int Initialize_TwoPlane_SecondDistort(TwoPlane* two_plane, const WcsRecord& wcs, char* fitsheader) {
    const WcsRecord WCS = record_from_header(fitsheader);
    if (!WCS)
        return 1;
    const int result = Initialize_TwoPlane(two_plane, wcs, WCS);
    if (result == 0) {
        two_plane->first_distorted = 0;
        two_plane->second_distorted =
            initdata_byheader(fitsheader, &two_plane->DistortCoeffSecond);
    }
    return result;
}

int Initialize_TwoPlane_BothDistort(TwoPlane* two_plane, char* fitsheader1, char* fitsheader2) {
    const WcsRecord wcs = record_from_header(fitsheader1);
    if (!wcs)
        return 1;
    const WcsRecord WCS = record_from_header(fitsheader2);
    if (!WCS)
        return 1;
    const int result = Initialize_TwoPlane(two_plane, wcs, WCS);
    if (result == 0) {
        two_plane->first_distorted = initdata_byheader(fitsheader1, &two_plane->DistortCoeffFirst);
        two_plane->second_distorted =
            initdata_byheader(fitsheader2, &two_plane->DistortCoeffSecond);
    }
    return result;
}

int SetDistortionPlaneFirstSimple(TwoPlane* two_plane, DistCoeff* coeff) {
    two_plane->DistortCoeffFirst = *coeff;
    two_plane->first_distorted = 1;
    return 0;
}

int SetDistortionPlaneSecondSimple(TwoPlane* two_plane, DistCoeff* coeff) {
    two_plane->DistortCoeffSecond = *coeff;
    two_plane->second_distorted = 1;
    return 0;
}

namespace {

bool set_family(int order, const double* terms, int* stored_order,
                double (&stored)[SIP_SIZE][SIP_SIZE]) {
    if (order > SIP_MAX_ORDER)
        return false;
    *stored_order = order;
    if (order < 1 || !terms)
        return true;
    for (int i = 0; i <= order; ++i)
        for (int j = 0; j <= order; ++j)
            stored[i][j] = terms[i * (order + 1) + j];
    return true;
}

// Coefficients from row-major arrays; false when an order exceeds the record.
bool build_coefficients(DistCoeff* coeff, int a_order, double* a, int b_order, double* b,
                        int ap_order, double* ap, int bp_order, double* bp, double xrefpix,
                        double yrefpix) {
    *coeff = DistCoeff{};
    coeff->crpix1 = xrefpix;
    coeff->crpix2 = yrefpix;
    return set_family(a_order, a, &coeff->A_ORDER, coeff->A) &&
           set_family(b_order, b, &coeff->B_ORDER, coeff->B) &&
           set_family(ap_order, ap, &coeff->AP_ORDER, coeff->AP) &&
           set_family(bp_order, bp, &coeff->BP_ORDER, coeff->BP);
}

} // namespace

int SetDistortionPlaneFirst(TwoPlane* two_plane, int a_order, double* a, int b_order, double* b,
                            int ap_order, double* ap, int bp_order, double* bp, double xrefpix,
                            double yrefpix) {
    DistCoeff coeff;
    if (!build_coefficients(&coeff, a_order, a, b_order, b, ap_order, ap, bp_order, bp, xrefpix,
                            yrefpix))
        return -1;
    return SetDistortionPlaneFirstSimple(two_plane, &coeff);
}

int SetDistortionPlaneSecond(TwoPlane* two_plane, int a_order, double* a, int b_order,
                             double* b, int ap_order, double* ap, int bp_order, double* bp,
                             double xrefpix, double yrefpix) {
    DistCoeff coeff;
    if (!build_coefficients(&coeff, a_order, a, b_order, b, ap_order, ap, bp_order, bp, xrefpix,
                            yrefpix))
        return -1;
    return SetDistortionPlaneSecondSimple(two_plane, &coeff);
}

int Initialize_TwoPlane_SED(TwoPlane* two_plane, char* fitsheader, const WcsRecord& fif) {
    TwoPlane* tp = two_plane;
    const WcsRecord image = record_from_header(fitsheader);
    if (!image || !fif)
        return 1;
    const WorldCoor* const wcs = image.get();
    const WorldCoor* const WCS = fif.get();
    tp->twoplane_implemented = 1;
    store_systems_and_codes(tp, wcs, WCS);
    store_matrices(tp, {wcs->cd[0], wcs->cd[1], wcs->cd[2], wcs->cd[3]},
                   {wcs->dc[0], wcs->dc[1], wcs->dc[2], wcs->dc[3]},
                   {WCS->cd[0], WCS->cd[1], WCS->cd[2], WCS->cd[3]},
                   {WCS->dc[0], WCS->dc[1], WCS->dc[2], WCS->dc[3]});
    store_reference_pixels(tp, wcs, WCS);
    store_sizes_and_increments(tp, wcs, WCS);
    store_angles(tp, 0.0, 0.0, 0.0);
    tp->shift = WCS->xref - wcs->xref;
    mark_ready(tp);
    tp->first_distorted = initdata_byheader_SED(fitsheader, &tp->DistortCoeffFirst);
    return 0;
}

void Free_TwoPlane(TwoPlane* two_plane) {
    two_plane->wcs_1 = WcsRecord();
    two_plane->wcs_2 = WcsRecord();
    two_plane->initialized = 0;
}

namespace {

constexpr int CARD_LENGTH = 80;

// Appends one card: "KEYWORD = value", blanks to the 79th column and a line
// end. False when the card would not fit in 80 columns.
bool append_card(std::string& text, const char* keyword, const char* value) {
    char card[CARD_LENGTH + 1];
    const int length = std::snprintf(card, sizeof card, "%-8s= %s", keyword, value);
    if (length < 0 || length > CARD_LENGTH - 1)
        return false;
    text.append(card);
    text.append(static_cast<std::size_t>(CARD_LENGTH - 1 - length), ' ');
    text.push_back('\n');
    return true;
}

bool append_real(std::string& text, const char* keyword, double value) {
    char formatted[CARD_LENGTH + 1];
    std::snprintf(formatted, sizeof formatted, "%20.15f", value);
    return std::strlen(formatted) < sizeof formatted - 1 && append_card(text, keyword, formatted);
}

bool append_integer(std::string& text, const char* keyword, int value) {
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%20d", value);
    return append_card(text, keyword, formatted);
}

bool append_text(std::string& text, const char* keyword, const char* value) {
    char formatted[CARD_LENGTH + 1];
    const int length = std::snprintf(formatted, sizeof formatted, "'%s'", value);
    return length > 0 && length < static_cast<int>(sizeof formatted) &&
           append_card(text, keyword, formatted);
}

} // namespace

WcsRecord wcs_zelk_init(int naxis1, int naxis2, char* ctype1, char* ctype2, double crpix1,
                        double crpix2, double crval1, double crval2, double* cd, double cdelt1,
                        double cdelt2, double crota, int equinox, double epoch) {
    std::string text;
    bool fits = append_integer(text, "NAXIS", 2) && append_integer(text, "NAXIS1", naxis1) &&
                append_integer(text, "NAXIS2", naxis2) && append_real(text, "CRVAL1", crval1) &&
                append_real(text, "CRVAL2", crval2) && append_real(text, "CRPIX1", crpix1) &&
                append_real(text, "CRPIX2", crpix2);
    if (cd)
        fits = fits && append_real(text, "CD1_1", cd[0]) && append_real(text, "CD1_2", cd[1]) &&
               append_real(text, "CD2_1", cd[2]) && append_real(text, "CD2_2", cd[3]);
    else
        fits = fits && append_real(text, "CDELT1", cdelt1) &&
               append_real(text, "CDELT2", cdelt2) && append_real(text, "CROTA2", crota);
    fits = fits && append_text(text, "CTYPE1", ctype1) && append_text(text, "CTYPE2", ctype2) &&
           append_real(text, "EPOCH", epoch) && append_integer(text, "EQUINOX", equinox);
    if (!fits)
        return WcsRecord();
    std::printf("%s", text.c_str());
    return WcsRecord::from_header(text.c_str());
}

int plane1_to_plane2_transform(double x_1, double y_1, double* x_2, double* y_2,
                               TwoPlane* two_plane) {
    *x_2 = 0.0;
    *y_2 = 0.0;
    if (two_plane->initialized != 1)
        return MAP_NOT_INITIALIZED;
    if (two_plane->twoplane_implemented == 0)
        return plane1_to_sky_to_plane2_transform(x_1, y_1, x_2, y_2, two_plane);
    return map_direct<Direction::ImageToFif>(x_1, y_1, x_2, y_2, two_plane);
}

int plane2_to_plane1_transform(double x_2, double y_2, double* x_1, double* y_1,
                               TwoPlane* two_plane) {
    *x_1 = 0.0;
    *y_1 = 0.0;
    if (two_plane->initialized != 1)
        return MAP_NOT_INITIALIZED;
    if (two_plane->twoplane_implemented == 0)
        return plane2_to_sky_to_plane1_transform(x_2, y_2, x_1, y_1, two_plane);
    return map_direct<Direction::FifToImage>(x_2, y_2, x_1, y_1, two_plane);
}

int plane1_to_sky_to_plane2_transform(double x_1, double y_1, double* x_2, double* y_2,
                                      TwoPlane* two_plane) {
    *x_2 = 0.0;
    *y_2 = 0.0;
    if (two_plane->initialized != 1)
        return MAP_NOT_INITIALIZED;
    return map_through_sky(x_1, y_1, x_2, y_2, two_plane->wcs_1.get(), two_plane->wcs_2.get(),
                           two_plane->sys_1, two_plane->sys_2, two_plane->first_distorted,
                           two_plane->DistortCoeffFirst, two_plane->second_distorted,
                           two_plane->DistortCoeffSecond);
}

int plane2_to_sky_to_plane1_transform(double x_2, double y_2, double* x_1, double* y_1,
                                      TwoPlane* two_plane) {
    *x_1 = 0.0;
    *y_1 = 0.0;
    if (two_plane->initialized != 1)
        return MAP_NOT_INITIALIZED;
    return map_through_sky(x_2, y_2, x_1, y_1, two_plane->wcs_2.get(), two_plane->wcs_1.get(),
                           two_plane->sys_2, two_plane->sys_1, two_plane->second_distorted,
                           two_plane->DistortCoeffSecond, two_plane->first_distorted,
                           two_plane->DistortCoeffFirst);
}
