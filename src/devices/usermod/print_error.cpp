// The parameter-type checks of model code; they report through PrintError
// (utils/model_reports.cpp).
#include "ardent_objects/userdefs.h"
#include "utils/utils.h"

const char *param_type_string(int code)
{
    switch (code & 0xff) {
    case 0:
        return "UNKNOWN (not set)";
    case 1:
        return "Integer";
    case 2:
        return "Real";
    case 3:
        return "Complex";
    case 4:
        return "String";
    case 5:
        return "Substrate reference";
    default:
        return "<illegal unknown type>";
    }
}

const char *ardent_param_type_string(int code)
{
    static const char *const names[] = {"Real", "Integer", "Mtrl", "String", "Complex"};
    if (code == -1)
        return "UNKNOWN (not set)";
    return code >= 0 && code <= 4 ? names[code] : "<illegal unknown type>";
}

int verify_parameter(const UserParamValue *slot, int expected)
{
    if (slot && slot->type == (expected & 0xff))
        return 0;
    // The report is an error, which fails the model call; the program goes on.
    PrintError(2, "DEBUG: parameter should be type `%s', but is `%s'.\n", param_type_string(expected),
               param_type_string(slot ? slot->type : 0));
    return 1;
}

int verify_ardent_parameter(const ArdentParamValue *slot, int expected)
{
    if (slot && slot->type == expected)
        return 1;
    PrintError(2, "DEBUG: parameter should be type `%s', but is `%s'.\n", ardent_param_type_string(expected),
               ardent_param_type_string(slot ? slot->type : -1));
    return 0;
}
