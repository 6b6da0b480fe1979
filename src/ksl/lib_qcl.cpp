// Support-library bindings: thin words that hand path, file and folder services
// of the support layer to scripts and turn their answers into values.
#include <sys/stat.h>

#include <string>

#include "ksl/library.h"
#include "qcl/gfile.h"
#include "qcl/qcl.h"

namespace {
// Fetches the string arguments first..first+n-1 without reporting anything;
// false when one is missing or not a string.
bool strings(int first, int n, std::string *out)
{
    for (int i = 0; i < n; ++i)
        if (arun_peek_parm(first + i) != AvalString || !afnlib_string_arg(first + i, out[i]))
            return false;
    return true;
}

// An omitted argument counts as success and leaves *value alone, so the caller has to store the
// default first.
bool optional_int(int index, int32_t *value)
{
    return index >= arun_num_parm() || arun_get_int_parm(index, value);
}

Value *owned_text(char *text)
{
    Value *v = text ? aval_create_string(text) : nullptr;
    // The text belongs to the support layer's allocator and is released here on every path, so the
    // value made above must not depend on it afterwards.
    gmem_kv_free(text);
    return v;
}

Value *flag(bool b) { return b ? AvalTrue : AvalFalse; }
} // namespace

Value *aqcl_astr_add_extent_ksl()
{
    std::string s[2];
    return strings(0, 2, s) ? owned_text(astr_add_extent(s[0].c_str(), s[1].c_str())) : nullptr;
}

Value *aqcl_astr_remove_extent_ksl()
{
    std::string s[1];
    return strings(0, 1, s) ? owned_text(astr_remove_extent(s[0].c_str())) : nullptr;
}

Value *aqcl_astr_matches_at_tail_ksl()
{
    std::string s[2];
    return strings(0, 2, s) ? aval_create_raw_integer(astr_str_matches_at_tail(s[0].c_str(), s[1].c_str())) : nullptr;
}

Value *aqcl_gdir_compare_paths_ksl()
{
    std::string s[2];
    // Arguments that are not two strings answer 0 here, not null.
    return aval_create_raw_integer(strings(0, 2, s) ? gdir_compare_paths(s[0].c_str(), s[1].c_str()) : 0);
}

Value *aqcl_rm_ksl()
{
    std::string s[1];
    int32_t flags = 0;
    // The flags argument is fetched unconditionally; the initial 0 does not make it optional.
    // Unusable arguments give null, a failed removal gives AvalFalse.
    if (!strings(0, 1, s) || !arun_get_int_parm(1, &flags))
        return nullptr;
    return flag(gfile_rm(s[0].c_str(), flags));
}

Value *aqcl_cp_ksl()
{
    std::string s[2];
    int32_t flags = 0;
    if (!strings(0, 2, s) || !arun_get_int_parm(2, &flags))
        return nullptr;
    return flag(gfile_cp(s[0].c_str(), s[1].c_str(), flags));
}

Value *aqcl_chmod_ksl()
{
    std::string s[1];
    int32_t mode;
    if (!strings(0, 1, s) || !arun_get_int_parm(1, &mode))
        return nullptr;
    // A refused change answers AvalFalse, unlike afnlib_chmod, which answers null.
    return flag(gfile_chmod(s[0].c_str(), mode));
}

Value *aqcl_move_ksl()
{
    std::string s[2];
    // As in the copy word below, unusable arguments answer the integer 0 instead of null.
    return aval_create_raw_integer(strings(0, 2, s) ? gfile_move(s[0].c_str(), s[1].c_str()) : 0);
}

Value *aqcl_copy_ksl()
{
    std::string s[2];
    return aval_create_raw_integer(strings(0, 2, s) ? gfile_copy(s[0].c_str(), s[1].c_str()) : 0);
}

Value *aqcl_exists_ksl()
{
    std::string s[1];
    return strings(0, 1, s) ? aval_create_raw_integer(gfile_exists(s[0].c_str())) : nullptr;
}

Value *aqcl_hasfullpath_ksl()
{
    std::string s[1];
    return strings(0, 1, s) ? aval_create_raw_integer(gfile_hasfullpath(s[0].c_str())) : nullptr;
}

Value *aqcl_file_name_strcmp_ksl()
{
    std::string s[2];
    // Unusable arguments answer -1 rather than 0, so they cannot be taken for equal names.
    return aval_create_raw_integer(strings(0, 2, s) ? gfile_file_name_strcmp(s[0].c_str(), s[1].c_str()) : -1);
}

Value *aqcl_file_name_strncmp_ksl()
{
    std::string s[2];
    int32_t count;
    // The count's type is peeked as well, so a count that is not an integer ends in -1 without a
    // fetch.
    if (!strings(0, 2, s) || arun_peek_parm(2) != AvalInteger || !arun_get_int_parm(2, &count))
        return aval_create_raw_integer(-1);
    return aval_create_raw_integer(gfile_file_name_strncmp(s[0].c_str(), s[1].c_str(), count));
}

Value *aqcl_mkdir_ksl()
{
    std::string s[1];
    // Both settings are optional; these defaults hold when the script leaves them out.
    int32_t parents = 1, mode = 0755;
    if (!strings(0, 1, s) || !optional_int(1, &parents) || !optional_int(2, &mode))
        return AvalFalse;
    struct stat status;
    // A path that already exists answers true without calling gfile_mkdir, which makes repeating
    // the word harmless. Otherwise the answer is the integer gfile_mkdir returned.
    if (qcl_stat(s[0].c_str(), &status) == 0)
        return AvalTrue;
    return aval_create_raw_integer(gfile_mkdir(s[0].c_str(), parents, mode));
}
