// The built-in model-library layer of the preprocessor.
#pragma once
#include "preprocessor/preprocessor.h"

extern const ModelLibraryReader builtin_model_library_reader;
