#ifndef WORLD_COORDINATES_H
#define WORLD_COORDINATES_H

// World coordinate records of libwcs as this program builds and owns them.
// Every record is built through a guarded initialisation that keeps libwcs
// away from headers it cannot handle and leaves libwcs's own SIP handling off
// (SIP terms are applied by the two-plane mapping only). A WcsRecord keeps
// what its record was built from, so that an independent copy is built the
// same way again: nothing here copies or edits libwcs's internal structure,
// and callers read only the documented fields of WorldCoor.

#include <stdio.h>  // before libwcs, which needs FILE
#include <wcstools/wcs.h>

#include <functional>
#include <memory>
#include <string>

// 1 when libwcs can set up a record for the projection code (three letters,
// as in a CTYPE or the projection argument of wcsxinit), else 0. Projections
// whose set-up depends on PVi_m parameters are refused: with missing or
// invalid parameters libwcs calls through an unset projection function.
int wcs_projection_is_safe(const char* code);

// wcsinit of a header text describing its linear world coordinate system
// only: libwcs neither reads nor applies the SIP terms (the "-SIP" of the
// CTYPE cards is hidden from it). Null for a null text, when libwcs cannot
// build a record or when a CTYPE card names a projection that
// wcs_projection_is_safe refuses (without calling libwcs), for a header
// holding a plate solution (CO1_1: libwcs's reader of those dereferences null
// when keywords are missing), for a header with polynomial terms (PV1_1)
// whose two axes are not a celestial longitude and latitude of one pair
// (libwcs aborts inverting them), for polynomial terms that libwcs cannot
// invert over the image (tried first in a child process, as libwcs then
// aborts), and for a record that is not two-dimensional.
// Release with wcsfree; WcsRecord::from_header owns the result instead.
WorldCoor* wcs_linear_init(const char* fitsheader);

// A frame given by values and a projection code (a FIF keyword table).
struct WcsProjectionValues {
    double crval1, crval2;  // reference sky position (degrees)
    double crpix1, crpix2;  // reference pixel (FITS pixels)
    double cdelt1, cdelt2;  // increments (degrees per pixel)
    double crota2;          // rotation (degrees)
    int naxis1, naxis2;     // frame size (pixels)
    int equinox;
    double epoch;
    std::string projection;  // projection code, such as "TAN"
};

// An owned libwcs record together with what it was built from. Move-only:
// copy() builds an independent record through the same initialisation.
class WcsRecord {
public:
    WcsRecord() = default;  // empty

    // The record of wcs_linear_init(fitsheader); empty when that is null.
    static WcsRecord from_header(const char* fitsheader);

    // libwcs wcsxinit(crval1, crval2, cdelt1 as its scale argument, crpix1,
    // crpix2, naxis1, naxis2, crota2, equinox, epoch, projection) followed by
    // wcsreset(crpix1, crpix2, crval1, crval2, cdelt1, cdelt2, crota2, no CD
    // matrix), which sets the true increments; SIP handling off. Empty when
    // wcs_projection_is_safe refuses the projection code (without the
    // leading '-' that libwcs skips) or when libwcs cannot build the record.
    static WcsRecord from_projection(const WcsProjectionValues& values);

    // A new record built again from what this one was built from: identical
    // in every mapping and independent of this one, which may go first.
    // Empty when this is empty or memory runs out.
    WcsRecord copy() const;

    // The libwcs record (null when empty). The pointer, and any whole copy of
    // the WorldCoor made from it, is valid only while this object holds the
    // record; whatever outlives it takes copy().
    WorldCoor* get() const { return record_.get(); }
    WorldCoor* operator->() const { return record_.get(); }
    explicit operator bool() const { return record_ != nullptr; }

private:
    struct Release {
        void operator()(WorldCoor* wcs) const { wcsfree(wcs); }
    };
    using Build = std::function<WorldCoor*()>;

    explicit WcsRecord(Build build);

    Build build_;  // builds the record again, identically
    std::unique_ptr<WorldCoor, Release> record_;
};

#endif
