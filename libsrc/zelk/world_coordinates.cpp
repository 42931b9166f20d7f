#include "world_coordinates.h"

#include <wcstools/fitshead.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

int wcs_projection_is_safe(const char* code) {
    static const char* const PARAMETERISED[] = {"AZP", "SZP", "ZPN", "AIR", "CYP", "CEA", "COP",
                                                "COE", "COD", "COO", "BON", "HPX", "XPH"};
    for (const char* p : PARAMETERISED)
        if (std::strncmp(code, p, 3) == 0)
            return 0;
    return 1;
}

namespace {

// Calls f(position) for every character position of the header text that
// lies in the 80 columns from an occurrence of "CTYPE".
template <class F>
void for_each_ctype_column(const std::string& header, F&& f) {
    for (std::size_t p = header.find("CTYPE"); p != std::string::npos; p = header.find("CTYPE", p + 1))
        for (std::size_t i = p; i < std::min(header.size(), p + 80); ++i)
            f(i);
}

// False when a CTYPE card names, after a '-', a projection that
// wcs_projection_is_safe refuses.
bool header_projections_are_safe(const std::string& header) {
    bool safe = true;
    for_each_ctype_column(header, [&](std::size_t i) {
        if (header[i] == '-' && i + 3 < header.size() && !wcs_projection_is_safe(header.c_str() + i + 1))
            safe = false;
    });
    return safe;
}

// Blanks the "-SIP" of the CTYPE cards, so that libwcs never reads the SIP
// keywords itself (its reader overruns its arrays on large orders).
void hide_sip_from_libwcs(std::string& header) {
    for_each_ctype_column(header, [&](std::size_t i) {
        if (header.compare(i, 4, "-SIP") == 0)
            header.replace(i, 4, "    ");
    });
}

constexpr std::size_t CARD = 80;  // columns of a header card, as libwcs counts them
constexpr int MAX_POLYNOMIAL_TERMS = 40;  // PVi_0 to PVi_39 of a gnomonic polynomial

// True when the eight keyword columns of a card name a SIP keyword: an order
// (A_ORDER, B_ORDER, AP_ORDER, BP_ORDER) or a term (A_p_q, B_p_q, AP_p_q,
// BP_p_q).
bool is_sip_keyword(const std::string& header, std::size_t card) {
    std::string key = header.substr(card, 8);
    key.erase(key.find_last_not_of(' ') + 1);
    std::size_t i = key.compare(0, 3, "AP_") == 0 || key.compare(0, 3, "BP_") == 0 ? 3
                    : key.compare(0, 2, "A_") == 0 || key.compare(0, 2, "B_") == 0 ? 2
                                                                                   : 0;
    if (i == 0)
        return false;
    if (key.compare(i, std::string::npos, "ORDER") == 0)
        return true;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])))
            ++i;
        return i > start;
    };
    return digits() && i < key.size() && key[i++] == '_' && digits() && i == key.size();
}

// The cards of a header text that libwcs may read, for a text whose "-SIP"
// is hidden: the SIP cards go (libwcs then never looks them up), and so do
// the blanks after the END card. libwcs searches the whole text for every
// keyword it tries, most of them absent, and a keyword matches only at the
// start of a card: what it finds, and so the record, stays the same, while
// the search is several times shorter for an image with SIP terms. Whole
// cards go, so that every card that stays keeps its place on the 80-column
// grid by which libwcs tells the start of a card.
std::string cards_libwcs_reads(const std::string& header) {
    std::string kept;
    kept.reserve(header.size());
    for (std::size_t card = 0; card < header.size(); card += CARD) {
        if (card + CARD <= header.size() && is_sip_keyword(header, card))
            continue;
        kept.append(header, card, CARD);
        if (header.compare(card, 8, "END     ") == 0 &&
            header.find_first_not_of(' ', card + CARD) == std::string::npos)
            break;
    }
    return kept;
}

// True when the text holds "CO1_1" in any case: libwcs then reads a plate
// solution and dereferences null when its other keywords are missing.
bool has_plate_solution(const std::string& header) {
    static const char KEY[] = "co1_1";
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    };
    return std::search(header.begin(), header.end(), std::begin(KEY), std::end(KEY) - 1, same) != header.end();
}

// Celestial kind of an axis type: +1 a longitude, -1 a latitude, 0 an axis
// that is not celestial. *pair names the longitude and latitude that belong
// together: "RA" with "DEC", and "xLON" with "xLAT" for any letter x.
int celestial_kind(const std::string& ctype, std::string* pair) {
    const std::string type = ctype.substr(0, ctype.find('-'));
    if (type == "RA" || type == "DEC") {
        *pair = "RA/DEC";
        return type == "RA" ? 1 : -1;
    }
    if (type.size() == 4 && (type.compare(1, 3, "LON") == 0 || type.compare(1, 3, "LAT") == 0)) {
        *pair = type.substr(0, 1);
        return type.compare(1, 3, "LON") == 0 ? 1 : -1;
    }
    return 0;
}

// The CTYPE1 and CTYPE2 words of a header as libwcs reads them (empty when
// missing).
struct AxisTypes {
    char first[72] = {};
    char second[72] = {};
};

AxisTypes axis_types(const std::string& header) {
    AxisTypes types;
    hgets(header.c_str(), "CTYPE1", sizeof types.first - 1, types.first);
    hgets(header.c_str(), "CTYPE2", sizeof types.second - 1, types.second);
    return types;
}

// True when libwcs finds polynomial terms of a TPV-like projection (PV1_1)
// in a header whose two axes, as libwcs reads their CTYPE cards, are not a
// longitude and a latitude of one pair: libwcs then aborts the process while
// it inverts the polynomial.
bool has_unpaired_polynomial_terms(const std::string& header) {
    if (!ksearch(header.c_str(), "PV1_1"))
        return false;
    const AxisTypes types = axis_types(header);
    std::string pair1, pair2;
    const int kind1 = celestial_kind(types.first, &pair1);
    const int kind2 = celestial_kind(types.second, &pair2);
    return kind1 == 0 || kind1 + kind2 != 0 || pair1 != pair2;
}

// True when "PV" in any case followed by a digit stands anywhere in the
// text, as the keyword of every polynomial term begins: libwcs finds
// keywords in any case.
bool names_polynomial_terms(const std::string& text) {
    const auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    for (std::size_t p = 0; p + 2 < text.size(); ++p)
        if (upper(text[p]) == 'P' && upper(text[p + 1]) == 'V' && std::isdigit(static_cast<unsigned char>(text[p + 2])))
            return true;
    return false;
}

// True when a gnomonic header (TAN, or TPV) holds polynomial terms (PVi_j)
// but not PV1_1, the linear term of the first axis, by which libwcs knows
// the polynomial: it then sets up one that it cannot evaluate, reading past
// the coefficients (a crash), or maps positions to no number or to places it
// cannot map back. Every pipeline that writes these terms writes PV1_1.
bool has_incomplete_polynomial_terms(const std::string& header) {
    const AxisTypes types = axis_types(header);
    const auto gnomonic = [](const char* ctype) {
        return std::strstr(ctype, "-TAN") != nullptr || std::strstr(ctype, "-TPV") != nullptr;
    };
    if (!gnomonic(types.first) && !gnomonic(types.second))
        return false;
    // A header that names no term is passed over in one scan rather than a
    // search of the whole header for each possible term.
    if (ksearch(header.c_str(), "PV1_1") || !names_polynomial_terms(header))
        return false;
    char key[16];
    for (int axis = 1; axis <= 2; ++axis)
        for (int term = 0; term < MAX_POLYNOMIAL_TERMS; ++term) {
            std::snprintf(key, sizeof key, "PV%d_%d", axis, term);
            if (ksearch(header.c_str(), key))
                return true;
        }
    return false;
}

// libwcs sets up a record whose header holds polynomial terms (PV1_1, with
// a TAN, TPV or TNX projection) by fitting their inverse, and when the
// singular value decomposition of that fit does not converge it ends the
// process through abort(). Whether it converges depends on the terms and on
// the image's extent together (a 200-pixel image of 6 by 0.0003 degrees per
// pixel with cubic terms is enough), and even on the state the process is
// in when it is called (the same header can pass once and abort the next
// time), so it cannot be told beforehand: such cards are set up in a child
// process first, right before the process itself does, and the header gives
// no record when the child does not come back. Nothing between the child's
// start and the caller's own set-up may change the process's state.
bool libwcs_sets_up(const std::string& cards) {
    // libwcs finds projection parameters in more places than at the start of
    // a card: any text that may name one goes through the child.
    if (!names_polynomial_terms(cards))
        return true;
    const pid_t child = fork();
    if (child == 0) {
        // The child's messages and any crash report go nowhere, and its
        // abort or crash is not taken for the process's own by a handler it
        // inherited.
        const int null_device = open("/dev/null", O_WRONLY);
        if (null_device >= 0) {
            dup2(null_device, STDOUT_FILENO);
            dup2(null_device, STDERR_FILENO);
        }
        for (int fatal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            std::signal(fatal, SIG_DFL);
        // The record must also map: malformed terms can leave it holding
        // as the projection's inverse polynomials what is no polynomial
        // (found by fuzzing), which a mapping may reach for any position:
        // they are evaluated once here, and the image's corners and centre
        // go to the sky and back.
        if (WorldCoor* wcs = wcsinit(cards.c_str())) {
            double origin[2] = {0.0, 0.0};
            for (polystruct* inverse : {wcs->prj.inv_x, wcs->prj.inv_y})
                if (inverse)
                    (void)poly_func(inverse, origin);
            for (double fx : {0.5, 0.5 * (wcs->nxpix + 1.0), wcs->nxpix + 0.5})
                for (double fy : {0.5, 0.5 * (wcs->nypix + 1.0), wcs->nypix + 0.5}) {
                    double lon = 0.0, lat = 0.0, x = 0.0, y = 0.0;
                    int offscale = 0;
                    pix2wcs(wcs, fx, fy, &lon, &lat);
                    if (!wcs->offscl)
                        wcs2pix(wcs, lon, lat, &x, &y, &offscale);
                }
            wcsfree(wcs);
        }
        _exit(0);
    }
    // Without a child (no process left to the user) the cards stay untried
    // and give no record, rather than risk the process.
    if (child < 0)
        return false;
    int status = 0;
    pid_t waited = -1;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Switches off libwcs's own SIP handling of a record, so that it describes
// the linear world coordinate system only; null is ignored.
void disable_sip(WorldCoor* wcs) {
    if (wcs)
        wcs->distcode = DISTORT_NONE;
}

// The record of WcsRecord::from_projection, released with wcsfree.
WorldCoor* projection_init(const WcsProjectionValues& v) {
    // libwcs skips the leading '-' of the code: the check must see what
    // libwcs will set up.
    const std::size_t first = v.projection.find_first_not_of('-');
    std::string code = first == std::string::npos ? std::string() : v.projection.substr(first);
    if (!wcs_projection_is_safe(code.c_str()))
        return nullptr;
    WorldCoor* wcs = wcsxinit(v.crval1, v.crval2, v.cdelt1, v.crpix1, v.crpix2, v.naxis1, v.naxis2,
                              v.crota2, v.equinox, v.epoch, code.data());
    if (wcs)
        wcsreset(wcs, v.crpix1, v.crpix2, v.crval1, v.crval2, v.cdelt1, v.cdelt2, v.crota2, nullptr);
    disable_sip(wcs);
    return wcs;
}

} // namespace

WorldCoor* wcs_linear_init(const char* fitsheader) {
    if (!fitsheader)
        return nullptr;
    std::string header(fitsheader);
    if (!header_projections_are_safe(header) || has_plate_solution(header) ||
        has_unpaired_polynomial_terms(header) || has_incomplete_polynomial_terms(header))
        return nullptr;
    hide_sip_from_libwcs(header);
    const std::string cards = cards_libwcs_reads(header);
    if (!libwcs_sets_up(cards))
        return nullptr;
    WorldCoor* wcs = wcsinit(cards.c_str());
    // Some headers give a record whose linear transformation has more axes
    // than libwcs allocated its matrices for; such a record is unusable.
    if (wcs && (wcs->naxis != 2 || wcs->lin.naxis != 2)) {
        wcsfree(wcs);
        return nullptr;
    }
    disable_sip(wcs);
    return wcs;
}

WcsRecord::WcsRecord(Build build) : build_(std::move(build)), record_(build_()) {
    if (!record_)
        build_ = nullptr;
}

WcsRecord WcsRecord::from_header(const char* fitsheader) {
    if (!fitsheader)
        return WcsRecord();
    return WcsRecord([header = std::string(fitsheader)] { return wcs_linear_init(header.c_str()); });
}

WcsRecord WcsRecord::from_projection(const WcsProjectionValues& values) {
    return WcsRecord([values] { return projection_init(values); });
}

WcsRecord WcsRecord::copy() const {
    return record_ ? WcsRecord(build_) : WcsRecord();
}
