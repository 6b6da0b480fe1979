// The expression name resolver, its parameters and the alias database.
#include "datasetint/resolver.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qcl/qcl.h"
#include "qcl/regular_file.h"

namespace {

// The stat call follows symbolic links, so a link to a regular file counts as a file while a
// directory or device does not. An empty path gives false without a system call.
bool is_file(const std::string &path)
{
    struct stat st{};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns the text in gmem_kv_malloc memory, terminator included, or NULL when the allocation
// fails. The public functions hand this result straight to their callers, who release it with
// gmem_kv_free.
char *heap_copy(const std::string &text)
{
    auto *copy = static_cast<char *>(gmem_kv_malloc(text.size() + 1, 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The alias file along the search path (entries separated by ':'); only the
// path's own directories are searched, the name is not expanded.
std::string find_on_path(const char *file, const char *search_path)
{
    // An empty result stands for "not found" throughout, so a NULL or empty name ends the same way
    // as a failed search.
    if (!file || !*file)
        return "";
    // An absolute name bypasses the search path entirely: it either is a regular file itself or
    // the search fails.
    if (file[0] == '/')
        return is_file(file) ? file : "";
    std::string path = search_path ? search_path : "";
    // The test is <= so that the empty entry after a trailing ':' is still visited. With "a:" the
    // entries are "a" and, at start 2, the empty one, which becomes "."; an empty search path
    // likewise gives the single entry ".".
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string directory = path.substr(start, end - start);
        if (directory.empty())
            directory = ".";
        std::string candidate = directory + "/" + file;
        if (is_file(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

// ---- alias database

int alias_add(DSalias *db, const char *alias, const char *text)
{
    // An empty alias is refused, but an empty text is accepted and makes the alias stand for
    // nothing.
    if (!db || !db->tree || !alias || !*alias || !text)
        return 0;
    // The copy is taken before the tree is touched, so a failed allocation leaves an existing
    // alias with its old text.
    char *copy = ZV_stringcopy(text);
    if (!copy)
        return 0;
    // An alias that exists already is redefined in place: the old text is freed and the slot takes
    // the new copy. Pointers handed out earlier by alias_lookup for this alias become invalid
    // here.
    if (void **slot = db->tree->get(db->tree, alias)) {
        gmem_kv_free(*slot);
        *slot = copy;
        return 1;
    }
    if (!db->tree->add(db->tree, alias, copy)) {
        // The tree did not take the copy, so it still belongs to this function.
        gmem_kv_free(copy);
        return 0;
    }
    return 1;
}

// Gives 1 only when the tree reports a removal. The text is not freed here because the tree was
// created with gmem_kv_free as its release function.
int alias_remove(DSalias *db, const char *alias)
{
    return db && db->tree && alias && db->tree->remove(db->tree, alias) ? 1 : 0;
}

// The returned text belongs to the database: it holds until the alias is redefined or removed or
// the database is deleted, and the caller must not free it.
const char *alias_lookup(DSalias *db, const char *alias)
{
    if (!db || !db->tree || !alias)
        return nullptr;
    void **slot = db->tree->get(db->tree, alias);
    return slot ? static_cast<const char *>(*slot) : nullptr;
}

void alias_dump(DSalias *db, FILE *out)
{
    if (!out)
        out = stderr;
    if (!db || !db->tree)
        return;
    std::fprintf(out, "\n***** Alias dump (case %ssensitive):\n\n", db->tree->case_insensitive ? "in" : "");
    // The callback captures nothing, which lets it convert to a plain function pointer; the output
    // stream travels as the user argument instead.
    db->tree->foreach(
        db->tree,
        [](const char *key, void *value, void *stream) -> int {
            std::fprintf(static_cast<FILE *>(stream), "\t\"%s\" -> \"%s\"\n", key, static_cast<const char *>(value));
            return 1;
        },
        out);
}

// A fixed set of characters, so that the parsing of alias files does not vary with the locale as
// isspace could.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Reads the alias file into the database; false when an add fails. A line
// longer than the reader takes is reported and skipped.
bool load_alias_file(DSalias *db, const std::string &path, FILE *file)
{
    constexpr size_t kLine = 10000;
    std::string line;
    char buffer[kLine];
    int number = 0;
    while (std::fgets(buffer, sizeof buffer, file)) {
        ++number;
        line = buffer;
        // A buffer without a newline means either the last line of the file or a line that did not
        // fit; feof tells the two apart, so a short last line without a newline is still accepted.
        bool complete = !line.empty() && line.back() == '\n';
        if (!complete && !std::feof(file)) {
            // Skip the rest of an over-long line; it is refused as a whole.
            int c;
            // Without this loop the remainder would come back from the next fgets as a line of its
            // own, giving a false alias and wrong line numbers in later messages.
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
            std::fprintf(stderr,
                         "\nAlias error in file \"%s\" at line %d:\n\t\"%.60s...\" (longer than %zu characters)\n",
                         path.c_str(), number, line.c_str(), kLine - 1);
            continue;
        }
        // Stripping '\r' too lets files with CR LF line ends load like the others.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        size_t at = 0;
        while (at < line.size() && is_blank(line[at]))
            ++at;
        // A '#' starts a comment only as the first non-blank character; further along the line it
        // is part of the alias or its text.
        if (at == line.size() || line[at] == '#')
            continue;
        // The first two blank-separated words are the alias and its text, and whatever follows is
        // ignored: "  vout  top.out  extra" gives the alias "vout" for "top.out".
        size_t alias_end = at;
        while (alias_end < line.size() && !is_blank(line[alias_end]))
            ++alias_end;
        size_t text_start = alias_end;
        while (text_start < line.size() && is_blank(line[text_start]))
            ++text_start;
        size_t text_end = text_start;
        while (text_end < line.size() && !is_blank(line[text_end]))
            ++text_end;
        // An alias without a text is reported and skipped, and loading goes on with the next line.
        if (alias_end == line.size() || text_start == text_end) {
            std::fprintf(stderr, "\nAlias error in file \"%s\" at line %d:\n\t\"%s\"\n", path.c_str(), number,
                         line.c_str());
            continue;
        }
        std::string alias = line.substr(at, alias_end - at), text = line.substr(text_start, text_end - text_start);
        // An alias defined twice keeps its last text, since the add replaces. A refused add ends
        // the load, and DSalias_new then discards the whole database.
        if (!db->add(db, alias.c_str(), text.c_str()))
            return false;
    }
    // fgets gives NULL at the end of the file and on a read error alike; only the latter makes the
    // load fail.
    return !std::ferror(file);
}

// ---- parameters and patterns

bool grow_parms(int *count, DSexprResolverParm **parms, int *capacity)
{
    // A NULL array means an empty one, whatever the caller's count and capacity held before.
    if (!*parms) {
        *count = 0;
        *capacity = 0;
    }
    void *array = *parms;
    // The allocator works on a copy of the count, so growing does not change the caller's;
    // DSexpr_resolver_add_parm raises it itself once the new entry is complete.
    int used = *count;
    if (ZV_alloc_array_sequentially(&array, &used, capacity, sizeof(DSexprResolverParm), 10) < 0)
        return false;
    *parms = static_cast<DSexprResolverParm *>(array);
    return true;
}

// The alias of a name token where the resolver substitutes it.
std::string token_text(ExprResolver *r, const DSexprResolverParm &parm, bool last)
{
    // The whole token is looked up, once, and the result is not looked up again. Unless
    // substitute_all is set, only the last token is eligible: with vout standing for out, the
    // tokens vout, vout give "vout.out".
    std::string text = parm.text ? parm.text : "";
    if (r && r->aliases && (r->substitute_all || last))
        if (const char *alias = r->aliases->lookup(r->aliases, text.c_str()))
            text = alias;
    return text;
}

// Turns the tokens into what the index searches for: a plain dotted name when all are names,
// otherwise a regular expression. The tokens a, b give "a.b"; a, wildcard, b give
// "(^|\.)a\..*\.b$", which matches a.x.b and top.a.x.y.b but not a.b. False means a token of
// another kind, and the pattern is then left untouched.
bool build_pattern(ExprResolver *r, int count, const DSexprResolverParm *parms, std::string &pattern, bool &regexp)
{
    regexp = false;
    // The kind of search must be known before anything is written, because names are escaped in a
    // regular expression but not in a plain lookup.
    for (int i = 0; i < count; ++i) {
        if (parms[i].kind == DSEXPR_PARM_WILDCARD)
            regexp = true;
        else if (parms[i].kind != DSEXPR_PARM_NAME)
            return false;
    }
    pattern.clear();
    if (!regexp) {
        for (int i = 0; i < count; ++i) {
            if (i)
                pattern += '.';
            pattern += token_text(r, parms[i], i == count - 1);
        }
        return true;
    }
    // The opening group and the closing '$' tie the match to whole components: the first name must
    // begin one and the last must end the stored name.
    pattern = "(^|\\.)";
    bool written = false, after_wildcard = false;
    for (int i = 0; i < count; ++i) {
        if (parms[i].kind == DSEXPR_PARM_WILDCARD) {
            // Several wildcards in a row write ".*" once, as after_wildcard stays set until the
            // next name.
            if (written && !after_wildcard)
                pattern += "\\..*";
            after_wildcard = true;
            continue;
        }
        if (written)
            pattern += "\\.";
        // Escaping comes after the alias substitution, so special characters in an alias text are
        // matched literally as well.
        for (char c : token_text(r, parms[i], i == count - 1)) {
            if (DS_is_regexp_char((unsigned char)c))
                pattern += '\\';
            pattern += c;
        }
        written = true;
        after_wildcard = false;
    }
    // A leading wildcard writes nothing: "(^|\.)" already lets the name
    // start at any component.
    pattern += '$';
    return true;
}

// ---- resolver slots

int resolver_reset(ExprResolver *r)
{
    if (!r)
        return 0;
    // The old index goes first, so when the new one cannot be built the resolver is left with a
    // NULL db. The searches check for that and find nothing until a later reset succeeds.
    datasetDB_delete(r->db);
    // The call goes through the slot, which therefore has to be set before the first reset. The
    // NULL directory selects the resolver's own search directory.
    r->db = r->get_datasetDB(r, nullptr, nullptr, r->case_insensitive, r->unique);
    return r->db ? 1 : 0;
}

int resolver_set_search_directory(ExprResolver *r, const char *directory)
{
    if (!r || !directory)
        return 0;
    // Copying before freeing keeps the old directory when memory runs out, and allows the caller
    // to pass r->search_directory itself.
    char *copy = ZV_stringcopy(directory);
    if (!copy)
        return 0;
    gmem_kv_free(r->search_directory);
    r->search_directory = copy;
    // The directory is given to the index when it is built, so a change takes effect only through
    // a rebuild. If that fails, the new directory stays set for the next reset.
    return resolver_reset(r);
}

int resolver_set_default_dataset(ExprResolver *r, const char *name)
{
    if (!r || !name)
        return 0;
    char *copy = ZV_stringcopy(name);
    if (!copy)
        return 0;
    gmem_kv_free(r->default_dataset);
    // No rebuild is needed: resolver_search reads the default dataset afresh on each call and
    // passes it to the index.
    r->default_dataset = copy;
    return 1;
}

int resolver_set_parms(ExprResolver *r, int case_insensitive, int unique)
{
    if (!r)
        return 0;
    // Both settings are fixed in the index at its creation, hence the reset.
    r->case_insensitive = case_insensitive;
    r->unique = unique;
    return resolver_reset(r);
}

// Puts the outputs into their "nothing found" state; each may be NULL. With keep_ambiguous the
// flag survives, so a failed search can still tell its caller that there were several candidates.
void clear_outputs(char **path, DSnameInfo *info, int *ambiguous, bool keep_ambiguous)
{
    if (path)
        *path = nullptr;
    if (info)
        std::memset(info, 0, sizeof *info);
    if (ambiguous && !keep_ambiguous)
        *ambiguous = 0;
}

// Succeeds only for exactly one match. No match gives 0 with *ambiguous 0, several give 0 with
// *ambiguous 1, and in both cases the path is NULL and the info zeroed.
int resolver_search(ExprResolver *r, const char *dataset, const char *pattern, int is_regexp, char **path,
                    DSnameInfo *info, int *ambiguous)
{
    clear_outputs(path, info, ambiguous, false);
    // The info is required, while path and ambiguous are optional. A NULL dataset selects the
    // default one.
    if (!r || !r->db || !info || !pattern || !*pattern)
        return 0;
    const char *name = dataset ? dataset : r->default_dataset;
    const char *found_path = nullptr;
    if (is_regexp) {
        DSnameInfo *matches = nullptr;
        int count = 0;
        // The match array is released on the failing branch too, since a count other than 1 can
        // come with an array to free.
        if (!r->db->match(r->db, name, pattern, &found_path, &matches, &count) || count != 1) {
            if (count > 1 && ambiguous)
                *ambiguous = 1;
            gmem_kv_free(matches);
            clear_outputs(path, info, ambiguous, true);
            return 0;
        }
        *info = matches[0];
        gmem_kv_free(matches);
    } else {
        int shared = 0;
        // A name that is found but shared counts as a failure, just as several matches of a
        // regular expression do.
        if (!r->db->lookup(r->db, name, pattern, &found_path, info, &shared) || shared) {
            if (shared && ambiguous)
                *ambiguous = 1;
            // The lookup may already have written to the info, so it is cleared again; the
            // ambiguity flag set just above is kept.
            clear_outputs(path, info, ambiguous, true);
            return 0;
        }
    }
    // The caller receives its own copy of the path and frees it; found_path itself is not freed
    // here.
    if (path) {
        *path = ZV_stringcopy(found_path ? found_path : "");
        if (!*path) {
            clear_outputs(path, info, ambiguous, false);
            return 0;
        }
    }
    return 1;
}

// Tries two readings of the tokens. For run1, x, y it first searches the default dataset for
// "run1.x.y", and only if that fails searches the dataset run1 for "x.y". The default dataset
// therefore wins when both would match.
int resolver_token_search(ExprResolver *r, int count, const DSexprResolverParm *parms, char **path, DSnameInfo *info,
                          int *ambiguous)
{
    clear_outputs(path, info, ambiguous, false);
    if (!r || count <= 0 || !parms)
        return 0;
    std::string pattern;
    bool regexp = false;
    if (!build_pattern(r, count, parms, pattern, regexp))
        return 0;
    if (r->search(r, nullptr, pattern.c_str(), regexp, path, info, ambiguous))
        return 1;
    // The second reading needs a name to serve as the dataset and at least one token after it; a
    // leading wildcard cannot name a dataset.
    if (count < 2 || parms[0].kind != DSEXPR_PARM_NAME || !parms[0].text)
        return 0;
    // The first token as the dataset: only a dataset the search directory
    // lists, so that a name never makes the index open an arbitrary path.
    if (!r->db || !r->db->dataset_exists(r->db, parms[0].text))
        return 0;
    // The pattern is built anew rather than cut, since dropping the first token can change its
    // form: run1, wildcard, x now gives "(^|\.)x$". The dataset token itself is used without alias
    // substitution.
    if (!build_pattern(r, count - 1, parms + 1, pattern, regexp))
        return 0;
    // The next search clears the flag on entry, so the first reading's result is saved here and
    // merged back if the second fails too. A successful second reading leaves the flag at 0.
    int first_ambiguous = ambiguous ? *ambiguous : 0;
    int found = r->search(r, parms[0].text, pattern.c_str(), regexp, path, info, ambiguous);
    if (!found && ambiguous)
        *ambiguous |= first_ambiguous;
    return found;
}

// A given dataset becomes the first token instead of being passed to the search directly, so it is
// subject to both readings of token_search.
int resolver_string_search(ExprResolver *r, const char *dataset, const char *text, char **path, DSnameInfo *info,
                           int *ambiguous)
{
    clear_outputs(path, info, ambiguous, false);
    int count = 0, capacity = 0;
    DSexprResolverParm *parms = nullptr;
    // On failure the parser has already released its tokens, so there is nothing to free on this
    // path.
    if (!DSexpr_resolver_parse_into_resolver_parameters(r, dataset, text, &count, &parms, &capacity))
        return 0;
    int found = r->token_search(r, count, parms, path, info, ambiguous);
    DSexpr_resolver_free_parms(count, parms, 1);
    return found;
}

// Drops the index of one dataset and leaves the others alone, unlike reset_resolver, which
// rebuilds the whole database.
int resolver_delete_dataset_index(ExprResolver *r, const char *dataset)
{
    if (!r || !r->db || !dataset || !*dataset)
        return 0;
    // The directory database takes a plain name as one in its directory.
    return r->db->zap_dataset_index(r->db, dataset);
}

datasetDB *resolver_get_datasetDB(ExprResolver *r, DSalias *, const char *directory, int case_insensitive, int unique)
{
    if (!r)
        return nullptr;
    // The index renames stored names through a plain function; the resolver
    // applies its aliases to the names it searches for instead.
    return datasetDB_new(nullptr, directory ? directory : r->search_directory, case_insensitive, unique,
                         r->list_datasets, r->list_variables, r->user_data);
}

} // namespace

// ---------------------------------------------------------------- aliases

DSalias *DSalias_new(const char *alias_file, const char *search_path, int case_insensitive)
{
    // A file name needs a search path to go with it; without a file name the search path is
    // ignored and the database starts empty.
    if (alias_file && !search_path)
        return nullptr;
    std::string path;
    if (alias_file) {
        path = find_on_path(alias_file, search_path);
        if (path.empty()) {
            std::fprintf(stderr, "\nERROR -- Unable to locate alias file \"%s\" in search path \"%s\"!\n\n",
                         alias_file, search_path);
            return nullptr;
        }
    }
    auto *db = static_cast<DSalias *>(gmem_kv_calloc(1, sizeof(DSalias)));
    if (!db)
        return nullptr;
    db->tree = ZVstringDB_new(gmem_kv_free, case_insensitive);
    db->add = alias_add;
    db->remove = alias_remove;
    db->lookup = alias_lookup;
    db->destroy = DSalias_delete;
    db->dump = alias_dump;
    // The tree is checked only after the slots are set; DSalias_delete accepts a database whose
    // tree is missing.
    if (!db->tree) {
        DSalias_delete(db);
        return nullptr;
    }
    if (!alias_file)
        return db;
    FILE *file = qcl_fopen_regular(path.c_str(), "r", nullptr);
    // A file that cannot be opened or read, or a refused add, gives no database at all. Malformed
    // lines alone do not: they are reported and the rest is kept.
    bool ok = file && load_alias_file(db, path, file);
    if (file)
        std::fclose(file);
    if (!ok) {
        DSalias_delete(db);
        return nullptr;
    }
    return db;
}

// These functions call the implementations directly, so replacing a slot of the database does not
// affect them.
int DSalias_add(DSalias *db, const char *alias, const char *text) { return alias_add(db, alias, text); }
int DSalias_remove(DSalias *db, const char *alias) { return alias_remove(db, alias); }
const char *DSalias_lookup(DSalias *db, const char *alias) { return alias_lookup(db, alias); }
void DSalias_dump(DSalias *db, FILE *out) { alias_dump(db, out); }

void DSalias_delete(DSalias *db)
{
    if (!db)
        return;
    // Releases the aliases along with the tree, so texts obtained from a lookup end here.
    if (db->tree)
        db->tree->delete_tree(db->tree);
    gmem_kv_free(db);
}

int DS_get_alias_location(char **alias_file, char **search_path)
{
    *alias_file = nullptr;
    *search_path = nullptr;
    // The file variable is required, while a missing search path only warns and falls back to the
    // current directory. On success the caller owns both strings; on failure both are NULL.
    const char *file = std::getenv("EXPR_ALIAS_FILE");
    if (!file) {
        std::fputs("\n***** WARNING: expression alias file not specified!\n\n", stderr);
        return 0;
    }
    const char *path = std::getenv("EXPR_ALIAS_FILE_SEARCHPATH");
    if (!path) {
        std::fputs("\n***** WARNING: expression alias search path not specified!\n\n", stderr);
        path = ".";
    }
    *alias_file = ZV_stringcopy(file);
    *search_path = ZV_stringcopy(path);
    // One copy may have succeeded where the other failed, so both are released and the caller
    // never sees half a result.
    if (!*alias_file || !*search_path) {
        gmem_kv_free(*alias_file);
        gmem_kv_free(*search_path);
        *alias_file = *search_path = nullptr;
        return 0;
    }
    return 1;
}

namespace {

// An underscore starts an identifier as a letter does, so that _vout is one
// name and not "_" followed by the alias vout.
bool ident_start_char(char c) { return std::isalpha((unsigned char)c) != 0 || c == '_'; }
// Digits may continue an identifier but not start one. The casts matter because the ctype
// functions are undefined for negative char values.
bool ident_char(char c) { return std::isalnum((unsigned char)c) != 0 || c == '_'; }

// Replaces the identifier that runs from start to the end of the output by its alias, if it has
// one, and marks that no identifier is open. It must run before the character that ended the
// identifier is appended, as everything from start on is taken as the name.
void end_identifier(DSalias *db, std::string &out, long &start)
{
    if (start < 0)
        return;
    std::string identifier = out.substr((size_t)start);
    if (const char *alias = db->lookup(db, identifier.c_str()))
        out.replace((size_t)start, std::string::npos, alias);
    start = -1;
}

} // namespace

// Copies the text while substituting whole identifiers, leaving quoted strings and $ references
// alone. In a dotted name only the last component is looked up: with vout standing for out, "vout
// + $vout + a.vout + vout.b" gives "out + $vout + a.out + vout.b". Alias texts are not scanned
// again, so an alias that mentions itself cannot loop. The caller frees the result.
char *DSexpr_ifc_substitute_aliases_generic(DSalias *db, const char *text)
{
    if (!db || !text)
        return nullptr;
    std::string out;
    out.reserve(std::max<size_t>(100, std::strlen(text) + 1));
    char quote = 0;
    bool reference = false;
    long start = -1; // position in the output of the current identifier
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (quote) {
            out += c;
            // The character after a backslash is copied unseen, so an escaped quote does not end
            // the string. The test of p[1] keeps a final backslash from stepping over the
            // terminator.
            if (c == '\\' && p[1])
                out += *++p;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (reference) {
            if (ident_char(c)) {
                out += c;
                continue;
            }
            // The character that ends a reference is not part of it and goes on through the rules
            // below.
            reference = false;
            start = -1;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            out += c;
            continue;
        }
        if (c == '$') {
            reference = true;
            out += c;
            continue;
        }
        // The component before the dot is forgotten without a lookup, and the next character opens
        // a new identifier. A dot not followed by a letter or underscore falls through and ends
        // the identifier, which is then looked up.
        if (c == '.' && ident_start_char(p[1])) {
            start = -1;
            out += c;
            continue;
        }
        if (start < 0) {
            if (ident_start_char(c))
                start = (long)out.size();
            out += c;
            continue;
        }
        if (ident_char(c)) {
            out += c;
            continue;
        }
        end_identifier(db, out, start);
        out += c;
    }
    // The end of the text closes an open identifier just as a delimiter would; inside a reference
    // nothing is substituted.
    if (!reference)
        end_identifier(db, out, start);
    return heap_copy(out);
}

// Uses one alias database for the whole process, loaded on the first call that can and kept from
// then on, so later changes to the file or the environment have no effect. Whatever goes wrong
// with the aliases, the caller gets a copy of the unchanged text to free.
char *DSexpr_ifc_substitute_aliases(const char *text)
{
    static DSalias *process_aliases = nullptr;
    static bool location_reported = false;
    if (!text)
        text = "";
    if (!process_aliases) {
        char *file = nullptr, *path = nullptr;
        // The location is looked up again on each call until it succeeds, but this error line is
        // printed only once.
        if (!DS_get_alias_location(&file, &path)) {
            if (!location_reported)
                std::fputs("\n\nERROR: unable to get alias file location!\n\n", stderr);
            location_reported = true;
            return ZV_stringcopy(text);
        }
        // The process-wide aliases are case sensitive.
        process_aliases = DSalias_new(file, path, 0);
        if (!process_aliases)
            std::fprintf(stderr,
                         "\n\nERROR: unable to generate alias database from file:\n\t\"%s\"\nSearch path = \"%s\"\n\n",
                         file, path);
        // The strings are released only now because the message above still prints them.
        gmem_kv_free(file);
        gmem_kv_free(path);
        if (!process_aliases)
            return ZV_stringcopy(text);
    }
    char *substituted = DSexpr_ifc_substitute_aliases_generic(process_aliases, text);
    if (substituted)
        return substituted;
    std::fprintf(stderr, "\n\nERROR: unable to substitute aliases into expression:\n\t\"%s\"\n\n", text);
    return ZV_stringcopy(text);
}

// ---------------------------------------------------------------- parameters

int DSexpr_resolver_add_parm(int kind, const char *text, int *count, DSexprResolverParm **parms, int *capacity)
{
    if (!count || !parms || !capacity)
        return 0;
    // A name must have a text shorter than kDSexprMaxParmText; an empty one is accepted. Other
    // kinds may come without a text.
    if (kind == DSEXPR_PARM_NAME && (!text || std::strlen(text) >= (size_t)kDSexprMaxParmText))
        return 0;
    if (!grow_parms(count, parms, capacity))
        return 0;
    // The length stays -1 for an entry without text, which sets it apart from an empty name of
    // length 0.
    DSexprResolverParm parm{kind, nullptr, -1};
    if (text) {
        parm.text = ZV_stringcopy(text);
        // The array may have grown by now, but the count has not, so the caller's list is still
        // consistent.
        if (!parm.text)
            return 0;
        parm.length = (int)std::strlen(text);
    }
    (*parms)[(*count)++] = parm;
    return 1;
}

// Unlike the parser below, splitting here knows no wildcards: "a..b" gives the three names "a", ""
// and "b". Without split the text becomes a single name, dots included.
int DSexpr_resolver_add_string_parm(const char *text, int *count, DSexprResolverParm **parms, int *capacity, int split)
{
    if (!text || std::strlen(text) >= (size_t)kDSexprMaxParmText)
        return 0;
    if (!split)
        return DSexpr_resolver_add_parm(DSEXPR_PARM_NAME, text, count, parms, capacity);
    std::string all = text;
    for (size_t start = 0;;) {
        size_t dot = all.find('.', start);
        std::string piece = all.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Pieces added before a failure stay in the array, counted, and are the caller's to free.
        if (!DSexpr_resolver_add_parm(DSEXPR_PARM_NAME, piece.c_str(), count, parms, capacity))
            return 0;
        if (dot == std::string::npos)
            return 1;
        start = dot + 1;
    }
}

// Turns a dotted text into tokens, an empty component standing for a wildcard: "a..b" gives a,
// wildcard, b. The outputs are overwritten at the start, so an array the caller still holds there
// must be freed beforehand. An empty text without a dataset succeeds with a count of 0.
int DSexpr_resolver_parse_into_resolver_parameters(ExprResolver *, const char *dataset, const char *text, int *count,
                                                   DSexprResolverParm **parms, int *capacity)
{
    if (!text || !count || !parms || !capacity)
        return 0;
    *count = 0;
    *parms = nullptr;
    *capacity = 0;
    bool ok = true;
    if (dataset)
        ok = DSexpr_resolver_add_parm(DSEXPR_PARM_NAME, dataset, count, parms, capacity);
    size_t n = std::strlen(text), i = 0;
    // One leading dot is just skipped, so ".a" equals "a", while two make a leading wildcard, as
    // in "..a".
    if (ok && n > 0 && text[0] == '.') {
        if (n > 1 && text[1] == '.') {
            ok = DSexpr_resolver_add_parm(DSEXPR_PARM_WILDCARD, nullptr, count, parms, capacity);
            i = 2;
        } else {
            i = 1;
        }
    }
    while (ok && i < n) {
        // The dot that ends a name is consumed with the name, so a dot seen here is a second one
        // and means a wildcard. A single trailing dot adds nothing: "a." gives only a.
        if (text[i] == '.') {
            ok = DSexpr_resolver_add_parm(DSEXPR_PARM_WILDCARD, nullptr, count, parms, capacity);
            ++i;
            continue;
        }
        const char *dot = std::strchr(text + i, '.');
        size_t end = dot ? (size_t)(dot - text) : n;
        std::string piece(text + i, end - i);
        ok = DSexpr_resolver_add_parm(DSEXPR_PARM_NAME, piece.c_str(), count, parms, capacity);
        i = dot ? end + 1 : n;
    }
    if (!ok) {
        DSexpr_resolver_free_parms(*count, *parms, 1);
        *count = 0;
        *parms = nullptr;
        *capacity = 0;
    }
    return ok ? 1 : 0;
}

// With free_array 0 the array stays usable by its owner; the texts are set to NULL, so a second
// call does not free them twice.
void DSexpr_resolver_free_parms(int count, DSexprResolverParm *parms, int free_array)
{
    if (!parms)
        return;
    for (int i = 0; i < count; ++i) {
        gmem_kv_free(parms[i].text);
        parms[i].text = nullptr;
    }
    if (free_array)
        gmem_kv_free(parms);
}

void DSexpr_resolver_dump_parms(FILE *out, int count, const DSexprResolverParm *parms)
{
    if (!out)
        out = stderr;
    std::fputs("\n***** Resolver parameters:\n\t", out);
    for (int i = 0; parms && i < count; ++i) {
        if (parms[i].kind == DSEXPR_PARM_NAME)
            std::fprintf(out, "%s\"%s\"", i ? " . " : "", parms[i].text ? parms[i].text : "");
        else if (parms[i].kind == DSEXPR_PARM_WILDCARD)
            std::fputs(" .... ", out);
        else
            std::fprintf(out, " (Unknown: %d)", parms[i].kind);
    }
    std::fputc('\n', out);
}

// Writes the tokens back in the parser's notation. A wildcard adds one dot and each name after the
// first position another, so a, wildcard, b gives "a..b" and a leading wildcard gives "..a".
char *DSexpr_resolver_dump_parms_string(int count, const DSexprResolverParm *parms)
{
    std::string text;
    for (int i = 0; parms && i < count; ++i) {
        if (parms[i].kind == DSEXPR_PARM_NAME) {
            if (i)
                text += '.';
            text += parms[i].text ? parms[i].text : "";
        } else if (parms[i].kind == DSEXPR_PARM_WILDCARD) {
            text += '.';
        } else {
            text += " (Unknown: " + std::to_string(parms[i].kind) + ")";
        }
    }
    return heap_copy(text);
}

// Shows the pattern token_search would use for these tokens. A NULL resolver only means no
// aliases; an unknown kind gives an empty string, and NULL is returned only when memory runs out.
char *DSexpr_resolver_pattern(ExprResolver *r, int count, const DSexprResolverParm *parms, int *is_regexp)
{
    std::string pattern;
    bool regexp = false;
    if (!build_pattern(r, count, parms, pattern, regexp))
        pattern.clear();
    if (is_regexp)
        *is_regexp = regexp ? 1 : 0;
    return heap_copy(pattern);
}

// ---------------------------------------------------------------- resolver

ExprResolver *ExprResolver_new(const char *alias_file, const char *alias_search_path, int substitute_all,
                               const char *search_directory, const char *default_dataset, int case_insensitive,
                               DS_list_datasets_function list_datasets, DS_list_variables_function list_variables,
                               void *user_data)
{
    if (!search_directory || !list_datasets || !list_variables)
        return nullptr;
    // The zeroed memory lets ExprResolver_delete clean up a resolver at any stage of a failed
    // construction.
    auto *r = static_cast<ExprResolver *>(gmem_kv_calloc(1, sizeof(ExprResolver)));
    if (!r)
        return nullptr;
    r->search_directory = ZV_stringcopy(search_directory);
    r->default_dataset = ZV_stringcopy(default_dataset ? default_dataset : "dataset");
    r->substitute_all = substitute_all;
    r->case_insensitive = case_insensitive;
    r->unique = 0;
    r->list_datasets = list_datasets;
    r->list_variables = list_variables;
    r->user_data = user_data;
    r->set_search_directory = resolver_set_search_directory;
    r->set_default_dataset = resolver_set_default_dataset;
    r->set_resolver_parms = resolver_set_parms;
    r->reset_resolver = resolver_reset;
    r->search = resolver_search;
    r->token_search = resolver_token_search;
    r->string_search = resolver_string_search;
    r->delete_dataset_index = resolver_delete_dataset_index;
    r->get_datasetDB = resolver_get_datasetDB;
    r->dump = ExprResolver_dump;
    r->destroy = ExprResolver_delete;
    r->aliases = DSalias_new(alias_file, alias_search_path, case_insensitive);
    // The reset comes last because it needs the search directory and the get_datasetDB slot. Any
    // failure, including an alias file that cannot be loaded, gives no resolver.
    if (!r->search_directory || !r->default_dataset || !r->aliases || !resolver_reset(r)) {
        ExprResolver_delete(r);
        return nullptr;
    }
    return r;
}

// The index goes before the strings, as it was built from the search directory. The user_data
// belongs to the caller and is left alone.
void ExprResolver_delete(ExprResolver *r)
{
    if (!r)
        return;
    datasetDB_delete(r->db);
    DSalias_delete(r->aliases);
    gmem_kv_free(r->search_directory);
    gmem_kv_free(r->default_dataset);
    gmem_kv_free(r);
}

// A missing resolver or index is reported on the stream instead of being an error, so this can be
// called after a failed reset.
void ExprResolver_dump(ExprResolver *r, FILE *out)
{
    if (!out)
        out = stderr;
    if (!r) {
        std::fputs("\n***** resolver is NULL!\n", out);
        return;
    }
    if (!r->db) {
        std::fputs("\n***** resolver->db is NULL!\n", out);
        return;
    }
    std::fputs("\n* Resolver dump:\n", out);
    r->db->dump(r->db, out);
}
