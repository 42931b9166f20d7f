/*
 * Message table of fluxwright.
 *
 * The log written at the end of every run names its final status through this
 * table: a status code is (function group << 16) | message kind, and each
 * define below names one function group (value with the group in bits 16-31)
 * or one message kind (value equal to the kind). The log writer reads the
 * defines in file order and finds a message only after its function group,
 * so every function group is defined before the first message.
 *
 * A FITS-library failure carries the library's own status as its kind; the
 * FITSIO_ names below decode the most common of them.
 *
 * The file is read as words: keep every word that begins with a hash sign a
 * define, and keep this file free of include guards.
 */

/* ---- function groups ---- */
#define MAIN_PROGRAM 0x00000000
#define READ_INPUT_MAPS 0x00010000
#define LOAD_PRF_PSF 0x00020000
#define TEXT_FILE 0x000B0000
#define PRF_MODEL_IMAGE_COPY 0x000E0000
#define IMAGE_ALLOCATION 0x000F0000
#define FITS_OUTPUT_UPDATE_KEY 0x00190000
#define NAMELIST 0x001C0000
#define FITS_FILE_ACCESS 0x001E0000
#define MAP_FILES_IMAGE_HANDLES 0x00200000
#define FITS_OUTPUT_WRITE_DATE 0x00240000
#define FILENAME_PARAMETER 0x00250000
#define RUN_PARAMETERS 0x00260000
#define DRIVER_INPUTS_MASKS 0x00270000
#define FITS_OPEN 0x00280000
#define FITS_IMAGE_READ 0x00290000
#define TABLE_INPUT_OPEN 0x002B0000
#define TABLE_INPUT_INFO 0x002C0000
#define TABLE_COLUMN_CONSTRUCT 0x002E0000
#define TABLE_COLUMN_READ 0x002F0000
#define TABLE_COLUMN_DATA 0x00300000
#define TABLE_OUTPUT 0x00310000
#define TABLE_OUTPUT_GENERAL 0x00330000
#define TABLE_OUTPUT_PARAMETERS 0x00340000
#define TABLE_OUTPUT_COLUMNS 0x00350000
#define SIGMA_MASK_OVERLAY 0x00360000
#define FITS_OUTPUT_STD_KEYWORDS 0x00380000
#define FITS_OUTPUT_PARAMETERS 0x00390000
#define FITS_OUTPUT_WRITE_KEY 0x003A0000
#define FITS_OUTPUT_UPDATE 0x003B0000
#define FITS_OUTPUT_WRITE_DATA 0x003C0000
#define FITS_OUTPUT_COPY_HEADER 0x003D0000
#define PIXEL_COPY_PRF_RENDER 0x003E0000
#define IMAGE_BUFFER_COPY 0x003F0000
#define MASK_OVERLAY 0x00400000
#define TABLE_OUTPUT_KEYWORD 0x00410000
#define DRIVER_HANDLES_DERIVATIVES 0x00420000
#define FITTING_POINT_SOURCES 0x00430000
#define TEXT_FILE_LINES 0x00440000
#define TWO_PLANE_TRANSFORMATION 0x00450000
#define TABLE_INPUT_KEYWORDS 0x00480000
#define IMAGE_CONVERSION 0x004A0000
#define FITS_OUTPUT_GENERAL 0x004E0000

/* ---- message kinds ---- */
#define NORMAL_EXIT 0x0000
#define NOT_ALL_SOURCES_FOR_ERRORS 0x0001
#define TOO_MANY_BAD_PIXELS 0x0023
#define NOT_FOUND 0x0040
#define NOT_POSITIVE 0x0041
#define ZERO_PIXEL_SIZE 0x0042
#define CANNOT_OPEN_FILE 0x0046
#define CANNOT_READ 0x0047
#define SIZE_MISMATCH 0x0048
#define OUT_OF_RANGE 0x0049
#define USAGE_NO_ARGUMENTS 0x004B
#define MALLOC_FAILED 0x004F
#define UNKNOWN_DATA_TYPE 0x0051
#define CANNOT_CLOSE_FILE 0x0052
#define READ_FILE_NOT_OPEN 0x0053
#define WRITE_FILE_NOT_OPEN 0x0054
#define WRONG_TYPE_OR_MODE 0x0055
#define NO_PIXEL_MEMORY 0x0056
#define MISSING_FILENAME 0x0057
#define CANNOT_WRITE_FILE 0x0058
#define UNKNOWN_FILE_FORMAT 0x0059
#define NOT_IMPLEMENTED 0x005C
#define CANNOT_MATCH 0x005E
#define UNKNOWN_MODE 0x005F
#define OUTPUT_CLASH 0x0060
#define MESSAGE_TABLE_NOT_FOUND 0xFFFF

/* ---- FITS-library statuses ---- */
/* FITS_LIBRARY marks a kind that holds a FITS-library status in its low 12
   bits; the log writer removes it and looks up the library's status below. */
#define FITS_LIBRARY 0x1000
#define FITSIO_TOO_MANY_FILES 0x0067
#define FITSIO_FILE_NOT_OPENED 0x0068
#define FITSIO_FILE_NOT_CREATED 0x0069
#define FITSIO_WRITE_ERROR 0x006A
#define FITSIO_END_OF_FILE 0x006B
#define FITSIO_READ_ERROR 0x006C
#define FITSIO_FILE_NOT_CLOSED 0x006E
#define FITSIO_MEMORY_ALLOCATION 0x0071
#define FITSIO_BAD_FILEPTR 0x0072
#define FITSIO_NULL_INPUT_PTR 0x0073
#define FITSIO_KEY_NO_EXIST 0x00CA
#define FITSIO_VALUE_UNDEFINED 0x00CC
#define FITSIO_NO_QUOTE 0x00CD
#define FITSIO_BAD_KEYCHAR 0x00CF
#define FITSIO_NOT_POS_INT 0x00D1
#define FITSIO_BAD_BITPIX 0x00D3
#define FITSIO_BAD_NAXES 0x00D5
#define FITSIO_NOT_IMAGE 0x00E9
#define FITSIO_UNKNOWN_REC 0x00FC
#define FITSIO_BAD_C2I 0x0197
#define FITSIO_BAD_C2D 0x0199
#define FITSIO_BAD_DATATYPE 0x019A
#define FITSIO_NUM_OVERFLOW 0x019C
