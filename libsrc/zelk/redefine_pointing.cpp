/*
 * Edits a FITS header, held as one NUL-ended string, in place and without changing its length.
 * Keywords are found by their padded name and "=", read as blank-delimited words and written back
 * over the old value. On this rest two operations: one puts refined pointing values in place of
 * the original ones, the other shifts the reference position for a moving target. Both read all
 * they need before they write, and return 0, a positive sum of bits for missing keywords or a
 * negative sum for failed replacements. Separate from these, the functions at the end split
 * namelist lines into name and value.
 */
#include "redefine_pointing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Refined pointing keywords.
const char* const RefinedCRVAL1 = "RARFND";
const char* const RefinedCRVAL2 = "DECRFND";
const char* const RefinedCROTA2 = "CT2RFND";
const char* const RefinedCD11 = "CD11RFND";
const char* const RefinedCD12 = "CD12RFND";
const char* const RefinedCD21 = "CD21RFND";
const char* const RefinedCD22 = "CD22RFND";

// Keywords that the refined values replace.
const char* const CRVAL1 = "CRVAL1";
const char* const CRVAL2 = "CRVAL2";
const char* const CROTA2 = "CROTA2";
const char* const CD11 = "CD1_1";
const char* const CD12 = "CD1_2";
const char* const CD21 = "CD2_1";
const char* const CD22 = "CD2_2";

// Reference position of a moving target.
const char* const RA_MOVING = "RA_REF";
const char* const DEC_MOVING = "DEC_REF";

constexpr int CARD_LENGTH = 80;
// After "= " a number of this width fills columns 11 to 30, the fixed format of FITS.
constexpr int NUMBER_FIELD_WIDTH = 20;

// Search form of a keyword: the name, blanks to 8 characters, then "=".
struct SearchKey {
    // Room for the padded name, the "=" and the NUL.
    char text[KEYWORD_MAX_LENGTH + 2];
    bool valid;
};

SearchKey make_search_key(const char* key) {
    SearchKey search{};
    const std::size_t length = std::strlen(key);
    // A longer name would move the "=" away from the place where find_keyword expects it.
    search.valid = length > 0 && length <= static_cast<std::size_t>(KEYWORD_MAX_LENGTH);
    // "CRVAL1" becomes "CRVAL1  =", which does not match a card for CRVAL1A.
    if (search.valid)
        std::snprintf(search.text, sizeof search.text, "%-8s=", key);
    return search;
}

// Position of the "=" of the first occurrence of key, or null.
char* find_keyword(char* fitsheader, const char* key) {
    const SearchKey search = make_search_key(key);
    if (!search.valid)
        return nullptr;
    char* found = std::strstr(fitsheader, search.text);
    return found ? found + KEYWORD_MAX_LENGTH : nullptr;
}

// Copies the value word of key into word (80 characters). False when the key
// is absent or the word is longer than 79 characters.
bool read_word(char* fitsheader, const char* key, char* word) {
    const char* p = find_keyword(fitsheader, key);
    if (!p)
        return false;
    ++p;
    while (*p == ' ')
        ++p;
    const std::size_t length = std::strcspn(p, " ");
    if (length > static_cast<std::size_t>(KEYWORD_VALUE_MAX_LENGTH))
        return false;
    std::memcpy(word, p, length);
    word[length] = '\0';
    return true;
}

// Writes an already formatted value over the value field of key and blanks
// the card up to its comment or its 80th column. The text never grows.
int overwrite_value(char* fitsheader, const char* formatted, std::size_t max_width,
                    const char* key) {
    char* p = find_keyword(fitsheader, key);
    if (!p)
        return 1;
    ++p;
    // Counts the characters of the card before p: 9 just after the "=", 10 once a blank is passed.
    int column = KEYWORD_MAX_LENGTH + 1;
    // Keeps the blank after the "=", which is part of the FITS value indicator.
    if (*p == ' ') {
        ++p;
        ++column;
    }
    const std::size_t length = std::strlen(formatted);
    const std::size_t room = std::strlen(p);
    // All limits are checked before the first write, so a refused value leaves the header as it
    // was. At column 10 the card has 70 characters left; room guards against a header that ends
    // within the card.
    if (length > max_width || length > static_cast<std::size_t>(CARD_LENGTH - column) ||
        length > room)
        return 1;
    // Copied without its NUL, which would end the header here.
    std::memcpy(p, formatted, length);
    p += length;
    column += static_cast<int>(length);
    // Clears what is left of a longer old value. After a 20-character number column is 30, so at
    // most 50 blanks follow.
    while (*p != '\0' && *p != '/' && column < CARD_LENGTH) {
        *p++ = ' ';
        ++column;
    }
    return 0;
}

// format must hold exactly one string conversion, which takes key.
void report_missing(int verbose, const char* format, const char* key) {
    if (verbose)
        std::printf(format, key);
}

void report_not_replaced(int verbose, const char* key) {
    if (verbose)
        std::printf("redefine_pointing(): couldn't replace \"%s\" keyword \n", key);
}

// Adds bit to *sum when key cannot be rewritten with value.
void replace_or_count(char* fitsheader, double value, const char* key, int bit, int verbose,
                      int* sum) {
    // A failure does not stop the replacements that follow; the bits in *sum tell which ones
    // failed.
    if (replace_keyword(fitsheader, value, key) != 0) {
        *sum += bit;
        report_not_replaced(verbose, key);
    }
}

// Reads key into *value; adds bit to *sum and reports it when missing.
void read_or_count(char* fitsheader, double* value, const char* key, int bit,
                   const char* format, int verbose, int* sum) {
    if (parse_double(fitsheader, value, key) != 0) {
        *sum += bit;
        report_missing(verbose, format, key);
    }
}

// The two differ only in the blank before the newline.
const char* const FIND_LAST = "redefine_pointing(): couldn't find \"%8s\" keyword\n";
const char* const FIND_OTHER = "redefine_pointing(): couldn't find \"%8s\" keyword \n";

// Reads four keywords in order, missing ones adding bits 1, 2, 4 and 8; the
// first is reported with FIND_LAST, the others with FIND_OTHER. Returns the
// sum of the missing bits (0: all four read).
int read_four(char* fitsheader, double* const (&values)[4], const char* const (&keys)[4], int verbose) {
    int missing = 0;
    // With the second and fourth keywords missing the sum is 2 + 8 = 10.
    for (int k = 0; k < 4; ++k)
        read_or_count(fitsheader, values[k], keys[k], 1 << k, k == 0 ? FIND_LAST : FIND_OTHER, verbose,
                      &missing);
    return missing;
}

// One missing element is enough for false, and redefine_pointing then works with CROTA2 instead.
bool has_cd_matrix(char* fitsheader) {
    double unused = 0.0;
    for (const char* key : {CD11, CD12, CD21, CD22})
        if (parse_double(fitsheader, &unused, key) != 0)
            return false;
    return true;
}

} // namespace

// Quotes stay in the word, and value must have room for KEYWORD_VALUE_MAX_LENGTH + 1 characters.
// It is left untouched when the read fails.
int parse_str(char* fitsheader, char* value, const char* key) {
    char word[KEYWORD_VALUE_MAX_LENGTH + 1];
    if (!read_word(fitsheader, key, word))
        return 1;
    std::memcpy(value, word, std::strlen(word) + 1);
    return 0;
}

// Returns 1 only when read_word fails; atof turns a word that is no number into 0.0, which counts
// as read.
int parse_double(char* fitsheader, double* value, const char* key) {
    char word[KEYWORD_VALUE_MAX_LENGTH + 1];
    if (!read_word(fitsheader, key, word))
        return 1;
    *value = std::atof(word);
    return 0;
}

// Fails like parse_double; atoi stops at the first character that is no digit, so "12.7" gives 12.
int parse_int(char* fitsheader, int* value, const char* key) {
    char word[KEYWORD_VALUE_MAX_LENGTH + 1];
    if (!read_word(fitsheader, key, word))
        return 1;
    *value = std::atoi(word);
    return 0;
}

int replace_keyword(char* fitsheader, double value, const char* key) {
    char formatted[64];
    // Right-aligned with eight decimals: 83.63308 becomes nine blanks and "83.63308000". From 1e11
    // on the text has more than 20 characters and overwrite_value refuses it, also when formatted
    // has cut it short.
    std::snprintf(formatted, sizeof formatted, "%20.8f", value);
    return overwrite_value(fitsheader, formatted, NUMBER_FIELD_WIDTH, key);
}

int replace_keyword_i(char* fitsheader, int value, const char* key) {
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%20d", value);
    return overwrite_value(fitsheader, formatted, NUMBER_FIELD_WIDTH, key);
}

int replace_keyword_c(char* fitsheader, char* value, const char* key) {
    char formatted[CARD_LENGTH + 1];
    const int length = std::snprintf(formatted, sizeof formatted, "'%s'", value);
    // A text cut short would lose its closing quote, so it is refused here.
    if (length < 0 || length >= static_cast<int>(sizeof formatted))
        return 1;
    // The card itself sets the limit: of the 70 characters after "= " the quotes take two, which
    // leaves 68 for value.
    return overwrite_value(fitsheader, formatted, CARD_LENGTH, key);
}

int redefine_pointing(char* fitsheader, int verbose) {
    const bool cd_matrix = has_cd_matrix(fitsheader);
    int missing = 0;
    double cd11 = 0.0, cd12 = 0.0, cd21 = 0.0, cd22 = 0.0;
    // Returns at once when a refined element is missing, so that these bits 1 to 8 do not mix with
    // those of the position below.
    if (cd_matrix) {
        missing = read_four(fitsheader, {&cd11, &cd12, &cd21, &cd22},
                            {RefinedCD11, RefinedCD12, RefinedCD21, RefinedCD22}, verbose);
        if (missing != 0)
            return missing;
    }

    double ra = 0.0, dec = 0.0, rotation = 0.0;
    read_or_count(fitsheader, &ra, RefinedCRVAL1,
                  1, "redefine_pointing(): couldn't find \"%6s\" keyword\n", verbose, &missing);
    read_or_count(fitsheader, &dec, RefinedCRVAL2,
                  2, "redefine_pointing(): couldn't find \"%7s\" keyword \n", verbose, &missing);
    // The rotation is needed only where no CD matrix describes it.
    if (!cd_matrix)
        read_or_count(fitsheader, &rotation, RefinedCROTA2, 4,
                      "redefine_pointing(): couldn't find \"%7s\" keyword \n", verbose, &missing);
    if (missing != 0)
        return missing;

    // The header changes only from here on; a missing refined keyword has left it untouched.
    int failed = 0;
    replace_or_count(fitsheader, ra, CRVAL1, 1, verbose, &failed);
    replace_or_count(fitsheader, dec, CRVAL2, 2, verbose, &failed);
    // Bit 4 stands for CD1_1 or for CROTA2, depending on which form the header has.
    if (cd_matrix) {
        replace_or_count(fitsheader, cd11, CD11, 4, verbose, &failed);
        replace_or_count(fitsheader, cd12, CD12, 8, verbose, &failed);
        replace_or_count(fitsheader, cd21, CD21, 16, verbose, &failed);
        replace_or_count(fitsheader, cd22, CD22, 32, verbose, &failed);
    } else {
        replace_or_count(fitsheader, rotation, CROTA2, 4, verbose, &failed);
    }
    // The sign sets these apart from missing keywords: if only CRVAL2 fails, the result is -2.
    return -failed;
}

int moving_object_pointing_replacement(char* fitsheader, double restRA, double restDec,
                                       int verbose) {
    double crval1 = 0.0, crval2 = 0.0, ra_ref = 0.0, dec_ref = 0.0;
    const int missing = read_four(fitsheader, {&crval1, &crval2, &ra_ref, &dec_ref},
                                  {CRVAL1, CRVAL2, RA_MOVING, DEC_MOVING}, verbose);
    // Without all four values no shift can be computed, and the header stays unchanged.
    if (missing != 0)
        return missing;

    int failed = 0;
    // Shifts the position by the target's offset: CRVAL1 150.10, RA_REF 150.00 and restRA 149.50
    // give 149.60.
    replace_or_count(fitsheader, crval1 + (restRA - ra_ref), CRVAL1, 1, verbose, &failed);
    replace_or_count(fitsheader, crval2 + (restDec - dec_ref), CRVAL2, 2, verbose, &failed);
    return -failed;
}

// Copies all of in_str, blanks included, whatever the format, and returns 1 as sscanf does for one
// converted item. out_str must hold MOSAIC_STRING_SIZE characters.
int mosaic_sscanf(char* in_str, char* /*format*/, char* out_str) {
    std::snprintf(out_str, MOSAIC_STRING_SIZE, "%s", in_str);
    return 1;
}

namespace {

// Copies at most MOSAIC_STRING_SIZE - 1 characters of [begin, end) into out.
void copy_bounded(const char* begin, std::size_t length, char* out) {
    if (length > static_cast<std::size_t>(MOSAIC_STRING_SIZE - 1))
        length = MOSAIC_STRING_SIZE - 1;
    std::memcpy(out, begin, length);
    out[length] = '\0';
}

// The text of a quoted value that starts after its opening quote: up to the
// next lone quote, two quotes in a row standing for one.
void copy_quoted(const char* p, char* out) {
    std::size_t n = 0;
    while (*p != '\0' && n < static_cast<std::size_t>(MOSAIC_STRING_SIZE - 1)) {
        if (*p == '\'') {
            if (p[1] != '\'')
                break;
            // Passes over the first of two quotes, and the second is copied: it''s' gives it's.
            ++p;
        }
        out[n++] = *p++;
    }
    out[n] = '\0';
}

} // namespace

// param and value must each hold MOSAIC_STRING_SIZE characters. The result is 0 in every case, so
// the outcome shows in the strings: a comment line fills only value, a line without "=" neither.
int mosaic_parse_namelist_str(char* str, char* param, char* value) {
    value[0] = '\0';
    param[0] = '\0';
    if (str[0] == '\0')
        return 0;
    // The first character is passed over whatever it is, as column 1 of namelist input is; the
    // test above makes sure there is one.
    const char* body = str + 1;
    const char* first = body + std::strspn(body, " ");
    if (*first == '#') {
        copy_bounded(first + 1, std::strlen(first + 1), value);
        return 0;
    }
    // The first "=" divides the line; later ones belong to the value.
    const char* equals = std::strchr(body, '=');
    if (!equals)
        return 0;

    std::size_t n = 0;
    // Blanks within the name go as well: " MY NAME = 5" gives "MYNAME".
    for (const char* p = body; p < equals && n < static_cast<std::size_t>(MOSAIC_STRING_SIZE - 1); ++p)
        if (*p != ' ' && *p != '\n')
            param[n++] = *p;
    param[n] = '\0';

    const char* text = equals + 1;
    text += std::strspn(text, " ");
    // Only a quoted value drops what follows it. An unquoted one runs to the end of str and keeps
    // trailing blanks, commas or a newline.
    if (*text == '\'')
        copy_quoted(text + 1, value);
    else
        copy_bounded(text, std::strlen(text), value);
    return 0;
}
