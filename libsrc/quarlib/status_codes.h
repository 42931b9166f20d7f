#ifndef QUARLIB_STATUS_CODES_H
#define QUARLIB_STATUS_CODES_H

// Names of the parts of a status code. A status code is
// (function group << 16) | message kind; a FITS-library failure is
// (function group << 16) | FITS_LIBRARY | the library's own status. Every
// name here is also a define of the shipped message table
// (ancillary/errorcodes.h) with the same value, through which the log
// decodes the final status of a run.

namespace code {

// ---- function groups (already shifted into the high half) ----
constexpr int MAIN_PROGRAM = 0x00000000;
constexpr int READ_INPUT_MAPS = 0x00010000;
constexpr int LOAD_PRF_PSF = 0x00020000;
constexpr int TEXT_FILE = 0x000B0000;
constexpr int PRF_MODEL_IMAGE_COPY = 0x000E0000;
constexpr int IMAGE_ALLOCATION = 0x000F0000;
constexpr int FITS_OUTPUT_UPDATE_KEY = 0x00190000;
constexpr int NAMELIST = 0x001C0000;
constexpr int FITS_FILE_ACCESS = 0x001E0000;
constexpr int MAP_FILES_IMAGE_HANDLES = 0x00200000;
constexpr int FITS_OUTPUT_WRITE_DATE = 0x00240000;
constexpr int FILENAME_PARAMETER = 0x00250000;
constexpr int RUN_PARAMETERS = 0x00260000;
constexpr int DRIVER_INPUTS_MASKS = 0x00270000;
constexpr int FITS_OPEN = 0x00280000;
constexpr int FITS_IMAGE_READ = 0x00290000;
constexpr int TABLE_INPUT_OPEN = 0x002B0000;
constexpr int TABLE_INPUT_INFO = 0x002C0000;
constexpr int TABLE_COLUMN_CONSTRUCT = 0x002E0000;
constexpr int TABLE_COLUMN_READ = 0x002F0000;
constexpr int TABLE_COLUMN_DATA = 0x00300000;
constexpr int TABLE_OUTPUT = 0x00310000;
constexpr int TABLE_OUTPUT_GENERAL = 0x00330000;
constexpr int TABLE_OUTPUT_PARAMETERS = 0x00340000;
constexpr int TABLE_OUTPUT_COLUMNS = 0x00350000;
constexpr int SIGMA_MASK_OVERLAY = 0x00360000;
constexpr int FITS_OUTPUT_STD_KEYWORDS = 0x00380000;
constexpr int FITS_OUTPUT_PARAMETERS = 0x00390000;
constexpr int FITS_OUTPUT_WRITE_KEY = 0x003A0000;
constexpr int FITS_OUTPUT_UPDATE = 0x003B0000;
constexpr int FITS_OUTPUT_WRITE_DATA = 0x003C0000;
constexpr int FITS_OUTPUT_COPY_HEADER = 0x003D0000;
constexpr int PIXEL_COPY_PRF_RENDER = 0x003E0000;
constexpr int IMAGE_BUFFER_COPY = 0x003F0000;
constexpr int MASK_OVERLAY = 0x00400000;
constexpr int TABLE_OUTPUT_KEYWORD = 0x00410000;
constexpr int DRIVER_HANDLES_DERIVATIVES = 0x00420000;
constexpr int FITTING_POINT_SOURCES = 0x00430000;
constexpr int TEXT_FILE_LINES = 0x00440000;
constexpr int TWO_PLANE_TRANSFORMATION = 0x00450000;
constexpr int TABLE_INPUT_KEYWORDS = 0x00480000;
constexpr int IMAGE_CONVERSION = 0x004A0000;
constexpr int FITS_OUTPUT_GENERAL = 0x004E0000;

// ---- message kinds ----
constexpr int NORMAL_EXIT = 0x0000;
constexpr int NOT_ALL_SOURCES_FOR_ERRORS = 0x0001;
constexpr int TOO_MANY_BAD_PIXELS = 0x0023;
constexpr int NOT_FOUND = 0x0040;
constexpr int NOT_POSITIVE = 0x0041;
constexpr int ZERO_PIXEL_SIZE = 0x0042;
constexpr int CANNOT_OPEN_FILE = 0x0046;
constexpr int CANNOT_READ = 0x0047;
constexpr int SIZE_MISMATCH = 0x0048;
constexpr int OUT_OF_RANGE = 0x0049;
constexpr int USAGE_NO_ARGUMENTS = 0x004B;
constexpr int MALLOC_FAILED = 0x004F;
constexpr int UNKNOWN_DATA_TYPE = 0x0051;
constexpr int CANNOT_CLOSE_FILE = 0x0052;
constexpr int READ_FILE_NOT_OPEN = 0x0053;
constexpr int WRITE_FILE_NOT_OPEN = 0x0054;
constexpr int WRONG_TYPE_OR_MODE = 0x0055;
constexpr int NO_PIXEL_MEMORY = 0x0056;
constexpr int MISSING_FILENAME = 0x0057;
constexpr int CANNOT_WRITE_FILE = 0x0058;
constexpr int UNKNOWN_FILE_FORMAT = 0x0059;
constexpr int NOT_IMPLEMENTED = 0x005C;
constexpr int CANNOT_MATCH = 0x005E;
constexpr int UNKNOWN_MODE = 0x005F;
// An output named after a file that the run reads, or after another output.
constexpr int OUTPUT_CLASH = 0x0060;
// Set by the log writer when it cannot read the message table (the run then
// ends with exit status 255); never looked up, as the table is missing then.
constexpr int MESSAGE_TABLE_NOT_FOUND = 0xFFFF;

// ---- FITS-library statuses carried as message kinds ----
constexpr int FITSIO_TOO_MANY_FILES = 0x0067;
constexpr int FITSIO_FILE_NOT_OPENED = 0x0068;
constexpr int FITSIO_FILE_NOT_CREATED = 0x0069;
constexpr int FITSIO_WRITE_ERROR = 0x006A;
constexpr int FITSIO_END_OF_FILE = 0x006B;
constexpr int FITSIO_READ_ERROR = 0x006C;
constexpr int FITSIO_FILE_NOT_CLOSED = 0x006E;
constexpr int FITSIO_MEMORY_ALLOCATION = 0x0071;
constexpr int FITSIO_BAD_FILEPTR = 0x0072;
constexpr int FITSIO_NULL_INPUT_PTR = 0x0073;
constexpr int FITSIO_KEY_NO_EXIST = 0x00CA;
constexpr int FITSIO_VALUE_UNDEFINED = 0x00CC;
constexpr int FITSIO_NO_QUOTE = 0x00CD;
constexpr int FITSIO_BAD_KEYCHAR = 0x00CF;
constexpr int FITSIO_NOT_POS_INT = 0x00D1;
constexpr int FITSIO_BAD_BITPIX = 0x00D3;
constexpr int FITSIO_BAD_NAXES = 0x00D5;
constexpr int FITSIO_NOT_IMAGE = 0x00E9;
constexpr int FITSIO_UNKNOWN_REC = 0x00FC;
constexpr int FITSIO_BAD_C2I = 0x0197;
constexpr int FITSIO_BAD_C2D = 0x0199;
constexpr int FITSIO_BAD_DATATYPE = 0x019A;
constexpr int FITSIO_NUM_OVERFLOW = 0x019C;

// Set in the message kind when its low 12 bits hold a FITS-library status;
// the log writer removes it and looks up the library's status.
constexpr int FITS_LIBRARY = 0x1000;

// The parts of a status code: its function group number (not shifted), its
// message kind, and the FITS-library status that a kind with FITS_LIBRARY
// set carries.
constexpr int function_group(int status) { return status >> 16; }
constexpr int message_kind(int status) { return status & 0xFFFF; }
constexpr int library_status(int kind) { return kind & (FITS_LIBRARY - 1); }

} // namespace code

#endif
