// Command words and the confinement of dataset paths to the served directories.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "dss/dss.h"

// Turns what a client sends into values the server can use: command text becomes a list of words,
// and a path word becomes an absolute path checked against the served directories. The two
// functions share no state; a caller splits first and then passes a single word on to be confined.
// Splitting reports an unclosed quote by returning false, while confinement returns an empty
// string and puts the reason in its last argument.
bool dss_split_words(const std::string &text, std::vector<std::string> &words)
{
    words.clear();
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        if (at >= text.size())
            break;
        std::string word;
        if (text[at] == '"') {
            ++at;
            bool closed = false;
            while (at < text.size()) {
                char c = text[at++];
                // Inside quotes a backslash takes the next character literally, so "a\"b" yields
                // a"b. Outside quotes it is an ordinary character.
                if (c == '\\' && at < text.size()) {
                    word += text[at++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed)
                return false;
        } else {
            while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
                word += text[at++];
        }
        // A quoted "" arrives here as an empty word and is kept, so callers that count words still
        // see it.
        words.push_back(std::move(word));
    }
    return true;
}

namespace {

bool inside(const DssRoots &roots, const std::string &canonical)
{
    for (const std::string &root : roots.directories) {
        if (canonical == root)
            return true;
        // The character after the prefix must be a slash: the root /data admits /data/x but not
        // /data2/x. The root "/" is tested apart because it already ends in the slash.
        if (root == "/" || (canonical.compare(0, root.size(), root) == 0 && canonical.size() > root.size() &&
                            canonical[root.size()] == '/'))
            return true;
    }
    return false;
}

// Gives an empty string when realpath fails, for example because a component does not exist.
std::string real(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

// With directory set the whole path must exist and is resolved. Otherwise only the parent must
// exist, so a file still to be created can be named.
std::string dss_confine(const DssRoots &roots, const std::string &path, bool directory, std::string &why)
{
    if (path.empty()) {
        why = "empty path";
        return "";
    }
    // c_str() would end at the NUL, and the system calls would then see a shorter path than the
    // one checked here.
    if (path.find('\0') != std::string::npos) {
        why = "path holds a NUL byte";
        return "";
    }
    // A ".." component is refused outright, whatever it would resolve to.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            why = "path \"" + path + "\" leaves the served directories";
            return "";
        }
        // Empty and "." components are dropped, so "a//./b/" becomes a and b.
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string absolute;
    if (path[0] != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) {
            why = "no working directory";
            return "";
        }
        absolute = here;
    }
    for (const std::string &part : parts)
        absolute += "/" + part;
    // Only an absolute path without real components, such as "/" or "/.", gets here empty.
    if (absolute.empty())
        absolute = "/";
    // The parent is resolved through its links so that a link cannot lead out;
    // an existing file is resolved too.
    std::string resolved;
    if (directory) {
        resolved = real(absolute);
        if (resolved.empty()) {
            why = "no directory \"" + path + "\"";
            return "";
        }
    } else {
        if (parts.empty()) {
            why = "path \"" + path + "\" names no file";
            return "";
        }
        size_t slash = absolute.rfind('/');
        std::string parent = real(slash == 0 ? "/" : absolute.substr(0, slash));
        if (parent.empty()) {
            why = "no directory for \"" + path + "\"";
            return "";
        }
        // A parent of "/" is replaced by nothing, since the part taken from absolute begins with
        // its own slash: "/x" and not "//x".
        resolved = (parent == "/" ? "" : parent) + absolute.substr(slash);
        struct stat status;
        // A missing file passes, because it may be about to be created. A link must lead to an
        // existing target inside the roots, yet the path returned is still that of the link.
        if (lstat(resolved.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            std::string target = real(resolved);
            if (target.empty() || !inside(roots, target)) {
                why = "path \"" + path + "\" leaves the served directories";
                return "";
            }
        }
    }
    if (!inside(roots, resolved)) {
        why = "path \"" + path + "\" leaves the served directories";
        return "";
    }
    return resolved;
}
