// Formats whose readers and writers are not built yet answer as a wrong file
// type, so that a request for them fails cleanly.
#include "dio/dio_internal.h"

int wdf_reader(dio_context *, ZVvar **, ZVdataManager *) { return DIO_ERR_FILE_TYPE; }
int wdf_writer(dio_context *, ZVvar *) { return DIO_ERR_FILE_TYPE; }
