#ifndef REDEFINE_POINTING_H
#define REDEFINE_POINTING_H

// Keyword access on a FITS header held as one NUL-terminated text of
// consecutive 80-column cards (as libwcs fitsrhead returns it), and the
// replacement of an image's pointing by the refined pointing keywords that
// the header may carry. Every function edits the text in place; nothing is
// written back to a file. Messages go to standard output.

// Longest keyword name and longest value word handled by the functions below.
constexpr int KEYWORD_MAX_LENGTH = 8;
constexpr int KEYWORD_VALUE_MAX_LENGTH = 79;

// Size of the text buffers that mosaic_sscanf and mosaic_parse_namelist_str
// fill: texts of at most 1024 characters and the terminating NUL.
constexpr int MOSAIC_STRING_SIZE = 1025;

// Replaces CRVAL1, CRVAL2 and the CD matrix (or CROTA2 when the header has no
// complete CD matrix) by the refined keywords RARFND, DECRFND, CD11RFND..
// CD22RFND (or CT2RFND). Returns 0 when everything was replaced; a positive
// sum of bits when refined keywords are missing (the text is then unchanged);
// minus the sum of bits of the replacements that failed. Prints its messages
// only when verbose is non-zero.
[[nodiscard]] int redefine_pointing(char* fitsheader, int verbose);

// Looks up key (at most 8 characters) as "key padded to 8 blanks=" anywhere in
// the text (first occurrence) and copies the value word that follows the "="
// and its blanks into value, which must hold 80 characters. The word of a FITS
// string keeps its opening quote. Returns 0, or 1 when the key is not found,
// too long, or the word exceeds 79 characters (value untouched).
[[nodiscard]] int parse_str(char* fitsheader, char* value, const char* key);

// As parse_str, converting the word with atof into *value. 0 found, 1 not
// found (*value untouched).
[[nodiscard]] int parse_double(char* fitsheader, double* value, const char* key);

// As parse_str, converting the word with atoi into *value. 0 found, 1 not
// found (*value untouched).
[[nodiscard]] int parse_int(char* fitsheader, int* value, const char* key);

// Rewrites the value of key with "%20.8f" just after its "=" (one column later
// when a blank follows the "="), and blanks the rest of the card up to its
// comment ("/") or its 80th column. Returns 0, or 1 when the key is not in the
// text or the formatted value is wider than 20 characters (text unchanged).
[[nodiscard]] int replace_keyword(char* fitsheader, double value, const char* key);

// As replace_keyword, with the value written with "%20d".
[[nodiscard]] int replace_keyword_i(char* fitsheader, int value, const char* key);

// As replace_keyword, with the value written as a quoted FITS string. Returns
// 1 also when the quoted string does not fit in the rest of the card.
[[nodiscard]] int replace_keyword_c(char* fitsheader, char* value, const char* key);

// Moves the pointing of a moving target: CRVAL1 += restRA - RA_REF and
// CRVAL2 += restDec - DEC_REF. Returns 0; the positive sum of bits of missing
// keywords (CRVAL1 1, CRVAL2 2, RA_REF 4, DEC_REF 8; text unchanged); or minus
// the sum of bits of failed replacements (CRVAL1 1, CRVAL2 2).
[[nodiscard]] int moving_object_pointing_replacement(char* fitsheader, double restRA,
                                                     double restDec, int verbose);

// Copies in_str into out_str (at most MOSAIC_STRING_SIZE - 1 characters, then
// a NUL); format is ignored. Returns 1.
int mosaic_sscanf(char* in_str, char* format, char* out_str);

// Splits a namelist line "?name = value" (its first character is skipped)
// into param and value, each of MOSAIC_STRING_SIZE characters at least. A
// quoted value ends at the next lone quote; two quotes in a row give one. A
// comment line ("#" as first non-blank after the first character) gives an
// empty param and the text after "#" as value; a line without "=" gives an
// empty param. Returns 0.
int mosaic_parse_namelist_str(char* str, char* param, char* value);

#endif
