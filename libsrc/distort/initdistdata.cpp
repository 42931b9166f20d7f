#include "distort.h"

#include <cstdio>
#include <cstring>

#include "redefine_pointing.h"

fitsfile* ffp_FITS_In = nullptr;

namespace {

// Names of one SIP family: order keyword and coefficient keyword format.
struct SipFamily {
    const char* order_keyword;
    const char* coefficient_format;
    int DistCoeff::*order;
    double (DistCoeff::*terms)[SIP_SIZE][SIP_SIZE];
    bool file_reader_reports_missing_order;
    bool inverse; // AP or BP: the terms from undistorted to pixel positions
};

const SipFamily SIP_FAMILIES[] = {
    {"A_ORDER", "A_%d_%d", &DistCoeff::A_ORDER, &DistCoeff::A, true, false},
    {"B_ORDER", "B_%d_%d", &DistCoeff::B_ORDER, &DistCoeff::B, false, false},
    {"AP_ORDER", "AP_%d_%d", &DistCoeff::AP_ORDER, &DistCoeff::AP, true, true},
    {"BP_ORDER", "BP_%d_%d", &DistCoeff::BP_ORDER, &DistCoeff::BP, false, true},
};

void report_missing_keyword(const char* keyword) {
    std::printf("Error reading keyword [%s]\n", keyword);
}

bool order_in_range(long order, const char* keyword) {
    if (order >= 0 && order <= SIP_MAX_ORDER)
        return true;
    std::printf("SIP order %ld of keyword [%s] outside 0..%d: distortion ignored\n", order,
                keyword, SIP_MAX_ORDER);
    return false;
}

// Stores the order and zeroes the family's coefficients [0..order][0..order].
void start_family(DistCoeff* coeff, const SipFamily& family, int order) {
    coeff->*family.order = order;
    double(&terms)[SIP_SIZE][SIP_SIZE] = coeff->*family.terms;
    for (int p = 0; p <= order; ++p)
        for (int q = 0; q <= order; ++q)
            terms[p][q] = 0.0;
}

// Starts the family at order and reads each coefficient (p + q <= order)
// through read(keyword, &coefficient), the keyword from the family's format.
template <class Read>
void read_family(DistCoeff* coeff, const SipFamily& family, int order, Read read) {
    start_family(coeff, family, order);
    double(&terms)[SIP_SIZE][SIP_SIZE] = coeff->*family.terms;
    for (int p = 0; p <= order; ++p)
        for (int q = 0; q <= order - p; ++q) {
            char keyword[16];
            std::snprintf(keyword, sizeof keyword, family.coefficient_format, p, q);
            read(keyword, &terms[p][q]);
        }
}

// Reads the four families from the header text. False when an order lies
// outside the record. Without either inverse order the forward terms are
// inverted where they are used.
bool read_families(char* fitsheader, DistCoeff* coeff) {
    int order = 0; // shared: a missing order keyword repeats the one read last
    bool inverse_given = false;
    for (const SipFamily& family : SIP_FAMILIES) {
        if (parse_int(fitsheader, &order, family.order_keyword) != 0)
            report_missing_keyword(family.order_keyword);
        else if (family.inverse)
            inverse_given = true;
        if (!order_in_range(order, family.order_keyword))
            return false;
        read_family(coeff, family, order,
                    [fitsheader](char* keyword, double* value) { (void)parse_double(fitsheader, value, keyword); });
    }
    coeff->invert_forward_terms = inverse_given ? 0 : 1;
    return true;
}

// Steps shared by both header readers once CTYPE1 has been accepted.
int read_terms_and_reference(char* fitsheader, DistCoeff* coeff) {
    if (!read_families(fitsheader, coeff))
        return SIP_NOT_READ;
    if (parse_double(fitsheader, &coeff->crpix1, "CRPIX1") != 0) {
        std::puts("Error reading CRPIX1");
        return SIP_NOT_READ;
    }
    if (parse_double(fitsheader, &coeff->crpix2, "CRPIX2") != 0) {
        std::puts("Error reading CRPIX2");
        return SIP_NOT_READ;
    }
    return SIP_READ;
}

// The CTYPE1 word as the header text holds it (with its opening quote), or
// false after the message for a missing keyword.
bool read_ctype1(char* fitsheader, char* word) {
    if (parse_str(fitsheader, word, "CTYPE1") == 0)
        return true;
    report_missing_keyword("CTYPE1");
    return false;
}

// "-SIP" right after the eight characters of the axis type that start at
// offset first.
bool has_sip_suffix(const char* ctype, std::size_t first) {
    return std::strlen(ctype) >= first + 12 && std::strncmp(ctype + first + 8, "-SIP", 4) == 0;
}

} // namespace

int initdata_byheader(char* fitsheader, DistCoeff* coeff) {
    char ctype1[KEYWORD_VALUE_MAX_LENGTH + 1];
    if (!read_ctype1(fitsheader, ctype1))
        return SIP_NOT_READ;
    if (std::strlen(ctype1) == 8)
        return SIP_PLAIN_CTYPE;
    if (!has_sip_suffix(ctype1, 1))
        return SIP_NOT_READ;
    return read_terms_and_reference(fitsheader, coeff);
}

int initdata_byheader_SED(char* fitsheader, DistCoeff* coeff) {
    char ctype1[KEYWORD_VALUE_MAX_LENGTH + 1];
    if (!read_ctype1(fitsheader, ctype1))
        return SIP_NOT_READ;
    if (ctype1[0] == '\0' || std::strcmp(ctype1 + 1, "ANGLE") != 0)
        return SIP_NOT_READ;
    return read_terms_and_reference(fitsheader, coeff);
}

int initdata_byfile(fitsfile* fits, DistCoeff* coeff) {
    int status = 0;
    char ctype1[FLEN_VALUE] = "";
    if (ffgkys(fits, "CTYPE1", ctype1, nullptr, &status) > 0) {
        report_missing_keyword("CTYPE1");
        return SIP_NOT_READ;
    }
    if (std::strlen(ctype1) == 8)
        return SIP_PLAIN_CTYPE;
    if (!has_sip_suffix(ctype1, 0))
        return SIP_NOT_READ;

    long order = 0; // shared, as in the header reader
    bool inverse_given = false;
    for (const SipFamily& family : SIP_FAMILIES) {
        status = 0;
        if (ffgkyj(fits, family.order_keyword, &order, nullptr, &status) > 0) {
            if (family.file_reader_reports_missing_order)
                report_missing_keyword(family.order_keyword);
        } else if (family.inverse) {
            inverse_given = true;
        }
        if (!order_in_range(order, family.order_keyword))
            return SIP_NOT_READ;
        read_family(coeff, family, static_cast<int>(order), [fits, &status](char* keyword, double* value) {
            status = 0;
            if (ffgkyd(fits, keyword, value, nullptr, &status) > 0)
                *value = 0.0;
        });
    }
    coeff->invert_forward_terms = inverse_given ? 0 : 1;
    status = 0;
    ffgkyd(fits, "CRPIX1", &coeff->crpix1, nullptr, &status);
    status = 0;
    ffgkyd(fits, "CRPIX2", &coeff->crpix2, nullptr, &status);
    return SIP_READ;
}

int openfitsfile(char* fitsfilename) {
    int status = 0;
    if (ffopentest(CFITSIO_SONAME, &ffp_FITS_In, fitsfilename, READONLY, &status) > 0) {
        std::printf("Error openning file %s\n", fitsfilename);
        ffp_FITS_In = nullptr;
        return -1;
    }
    return 0;
}

int closefitsfile() {
    int status = 0;
    if (ffclos(ffp_FITS_In, &status) > 0)
        std::puts("Error closing file");
    ffp_FITS_In = nullptr;
    return 0;
}
