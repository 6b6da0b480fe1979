/*
 * Implements a counted, null-terminated string and the wildcard matching built on it. A string
 * either points at the shared empty text or holds a heap buffer with room for allocated characters
 * plus the terminator, of which length are in use. AllocBuffer installs a new buffer without
 * freeing the previous one, so the assigning and appending methods keep the old pointer until its
 * characters are copied, and only then pass it to SafeDelete. IsMetaMatch turns a pattern into
 * tokens and runs them against the text, while MetaCompare walks two patterns against each other
 * to find which is the more general.
 */
#include "gcls/stringc.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <vector>

// The address of this byte, not its content, marks a string without a buffer. It is shared by all
// such strings and must not be written or deleted.
const char _afxChNil[1] = {0};
const StringC afxEmptyString;

void SafeDelete(char *text)
{
    if (text && text != _afxChNil)
        delete[] text;
}

// Does not release the current buffer; the caller must have freed or saved it first.
void StringC::Init()
{
    allocated = length = 0;
    text = const_cast<char *>(_afxChNil);
}

// A fresh buffer of exactly n characters (the old one is not freed here);
// false, with the empty state, when it cannot be allocated.
bool StringC::AllocBuffer(int n)
{
    // A request for nothing counts as success but leaves the shared empty text, so callers copy
    // only when they have characters to store.
    if (n <= 0) {
        Init();
        return true;
    }
    // The nothrow form reports failure as null, which becomes a false result here instead of an
    // exception. The extra byte holds the terminator.
    char *buffer = new (std::nothrow) char[(size_t)n + 1];
    if (!buffer) {
        Init();
        return false;
    }
    buffer[n] = 0;
    text = buffer;
    allocated = length = n;
    return true;
}

// The destination's previous buffer is not freed, so this is for freshly initialised strings. Any
// extra characters after the copied ones are left unset.
void StringC::AllocCopy(StringC &dest, int count, int first, int extra) const
{
    if (count + extra <= 0) {
        dest.Init();
        return;
    }
    if (dest.AllocBuffer(count + extra) && count > 0)
        std::memcpy(dest.text, text + first, (size_t)count);
}

void StringC::AssignCopy(int n, const char *source)
{
    // Assigning nothing keeps the buffer and its capacity for later use, whereas Empty gives it
    // back.
    if (n <= 0) {
        length = 0;
        if (owns())
            text[0] = 0;
        return;
    }
    if (allocated < n) {
        // The source may lie in the old buffer: copy before freeing it.
        char *old = text;
        if (!AllocBuffer(n)) {
            text = old;
            length = 0;
            return;
        }
        std::memcpy(text, source, (size_t)n);
        SafeDelete(old);
    } else {
        // The source may be a later part of this same buffer, so the ranges can overlap, which
        // memcpy does not allow.
        std::memmove(text, source, (size_t)n);
    }
    length = n;
    text[n] = 0;
}

// Overwrites text without freeing it, so the target must be fresh or its old buffer saved by the
// caller, as ConcatInPlace does.
void StringC::ConcatCopy(int n1, const char *s1, int n2, const char *s2)
{
    // The sum is taken in long long because two int lengths can overflow; the limit also leaves
    // room for the terminator.
    if ((long long)n1 + n2 > INT_MAX - 1 || !AllocBuffer(n1 + n2))
        return;
    if (n1 > 0)
        std::memcpy(text, s1, (size_t)n1);
    if (n2 > 0)
        std::memcpy(text + n1, s2, (size_t)n2);
}

void StringC::ConcatInPlace(int n, const char *source)
{
    if (n <= 0 || (long long)length + n > INT_MAX - 1)
        return;
    // A new buffer fits exactly: appending 2 characters to a full string of 3 allocates 5, and the
    // next append allocates again unless GetBuffer has reserved more.
    if (allocated < length + n) {
        char *old = text;
        int old_length = length, old_allocated = allocated;
        ConcatCopy(old_length, old, n, source);
        if (text == _afxChNil) { // no memory: the string stays as it was
            text = old;
            length = old_length;
            allocated = old_allocated;
            return;
        }
        // Freed only after both parts are copied, since the source may be this string's own text.
        SafeDelete(old);
        return;
    }
    std::memmove(text + length, source, (size_t)n);
    length += n;
    text[length] = 0;
}

StringC::StringC(const StringC &other)
{
    Init();
    if (other.length > 0)
        other.AllocCopy(*this, other.length, 0, 0);
}

StringC::StringC(const char *source)
{
    Init();
    size_t n = source ? std::strlen(source) : 0;
    if (n > 0 && n < INT_MAX && AllocBuffer((int)n))
        std::memcpy(text, source, n);
}

// Takes exactly n characters without looking for a terminator, so the source must have that many
// readable.
StringC::StringC(const char *source, int n)
{
    Init();
    if (source && n > 0 && AllocBuffer(n))
        std::memcpy(text, source, (size_t)n);
}

StringC::StringC(char c, int n)
{
    Init();
    if (n > 0 && AllocBuffer(n))
        std::memset(text, c, (size_t)n);
}

StringC::StringC(unsigned, const char *format, ...)
{
    Init();
    if (!format)
        return;
    va_list args, again;
    va_start(args, format);
    // The measuring pass consumes args, so the writing pass needs its own copy of the argument
    // list.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative result means a formatting error and leaves the string empty, as does an empty
    // result.
    if (n > 0 && AllocBuffer(n))
        std::vsnprintf(text, (size_t)n + 1, format, again);
    va_end(again);
}

StringC::~StringC() { SafeDelete(text); }

StringC &StringC::operator=(const StringC &other)
{
    if (this != &other)
        AssignCopy(other.length, other.text);
    return *this;
}

StringC &StringC::operator=(const char *source)
{
    size_t n = source ? std::strlen(source) : 0;
    AssignCopy(n < INT_MAX ? (int)n : 0, source);
    return *this;
}

StringC &StringC::operator=(char c)
{
    AssignCopy(1, &c);
    return *this;
}

// Compares byte by byte as signed values, so bytes of 128 and above sort before ASCII. When one
// string is a prefix of the other, the shorter is less: "ab" comes before "abc".
StrCompValE StringC::Compare(const StringC &other, StrCompModE mode) const
{
    if (!text)
        return other.text ? kStrLess : kStrEqual;
    if (!other.text)
        return kStrGreater;
    int n = length < other.length ? length : other.length;
    for (int k = 0; k < n; ++k) {
        signed char a = (signed char)text[k], b = (signed char)other.text[k];
        if (mode == kStrCompareIgnoreCase) {
            // tolower is defined only for unsigned char values and EOF, hence the cast on the way
            // in.
            a = (signed char)std::tolower((unsigned char)a);
            b = (signed char)std::tolower((unsigned char)b);
        }
        if (a != b)
            return a < b ? kStrLess : kStrGreater;
    }
    return length < other.length ? kStrLess : length > other.length ? kStrGreater : kStrEqual;
}

StringC StringC::Left(int n) const
{
    if (n > length)
        n = length;
    StringC result;
    AllocCopy(result, n < 0 ? 0 : n, 0, 0);
    return result;
}

StringC StringC::Right(int n) const
{
    if (n > length)
        n = length;
    if (n < 0)
        n = 0;
    StringC result;
    AllocCopy(result, n, length - n, 0);
    return result;
}

StringC StringC::Mid(int first) const { return Mid(first, length - first); }

// Out-of-range arguments are clamped, not rejected: Mid(3, 10) on "abcde" gives "de", and a
// negative first counts as 0.
StringC StringC::Mid(int first, int count) const
{
    if (first < 0)
        first = 0;
    if (count < 0)
        count = 0;
    StringC result;
    if (first >= length)
        return result;
    // Compared with the remaining length instead of adding first and count, which could overflow.
    if (count > length - first)
        count = length - first;
    AllocCopy(result, count, first, 0);
    return result;
}

// Here last is an inclusive index and -1 means the final character: mid(1, 3) on "abcde" gives
// "bcd". Unlike Mid, a negative first yields an empty string.
StringC StringC::mid(int first, int last) const
{
    if (last == -1 || last >= length)
        last = length - 1;
    StringC result;
    if (first < 0 || !owns() || last < first)
        return result;
    AllocCopy(result, last - first + 1, first, 0);
    return result;
}

// A null set acts as an empty one, which gives an empty result here and the whole text in
// SpanExcluding.
StringC StringC::SpanIncluding(const char *set) const { return Left((int)std::strspn(text, set ? set : "")); }

StringC StringC::SpanExcluding(const char *set) const { return Left((int)std::strcspn(text, set ? set : "")); }

// Searching for the null character finds the terminator, so the result is then an index and not
// -1.
int StringC::Find(char c) const
{
    const char *at = std::strchr(text, c);
    return at ? (int)(at - text) : -1;
}

int StringC::Find(const char *sub) const
{
    const char *at = sub ? std::strstr(text, sub) : nullptr;
    return at ? (int)(at - text) : -1;
}

int StringC::ReverseFind(char c) const
{
    const char *at = std::strrchr(text, c);
    return at ? (int)(at - text) : -1;
}

int StringC::FindOneOf(const char *set) const
{
    const char *at = set ? std::strpbrk(text, set) : nullptr;
    return at ? (int)(at - text) : -1;
}

void StringC::MakeUpper()
{
    for (int k = 0; k < length; ++k)
        if (std::islower((unsigned char)text[k]))
            text[k] = (char)std::toupper((unsigned char)text[k]);
}

void StringC::MakeLower()
{
    for (int k = 0; k < length; ++k)
        if (std::isupper((unsigned char)text[k]))
            text[k] = (char)std::tolower((unsigned char)text[k]);
}

void StringC::MakeReverse()
{
    // With length 0, b starts at -1 and the loop is skipped, so the shared empty byte is not
    // written.
    for (int a = 0, b = length - 1; a < b; ++a, --b) {
        char c = text[a];
        text[a] = text[b];
        text[b] = c;
    }
}

void StringC::Empty()
{
    SafeDelete(text);
    Init();
}

StringC &StringC::operator+=(const StringC &other)
{
    ConcatInPlace(other.length, other.text);
    return *this;
}

StringC &StringC::operator+=(const char *other)
{
    size_t n = other ? std::strlen(other) : 0;
    ConcatInPlace(n < INT_MAX ? (int)n : 0, other);
    return *this;
}

StringC &StringC::operator+=(char c)
{
    ConcatInPlace(1, &c);
    return *this;
}

// The operators build into a fresh result, which stays empty when the joined text is too long or
// cannot be allocated.
StringC operator+(const StringC &a, const StringC &b)
{
    StringC result;
    result.ConcatCopy(a.length, a.text, b.length, b.text);
    return result;
}

StringC operator+(const StringC &a, const char *b)
{
    StringC result;
    result.ConcatCopy(a.length, a.text, b ? (int)std::strlen(b) : 0, b);
    return result;
}

StringC operator+(const char *a, const StringC &b)
{
    StringC result;
    result.ConcatCopy(a ? (int)std::strlen(a) : 0, a, b.length, b.text);
    return result;
}

StringC operator+(const StringC &a, char c)
{
    StringC result;
    result.ConcatCopy(a.length, a.text, 1, &c);
    return result;
}

StringC operator+(char c, const StringC &b)
{
    StringC result;
    result.ConcatCopy(1, &c, b.length, b.text);
    return result;
}

// Reserves capacity without changing the length. After writing through the pointer, the caller
// must call ReleaseBuffer to set the new length. A request of 0 on a string without a buffer
// returns the shared empty text, which must not be written.
char *StringC::GetBuffer(int n)
{
    if (n < 0)
        n = 0;
    if (allocated >= n)
        return text;
    char *old = text;
    int old_length = length;
    if (!AllocBuffer(n)) {
        text = old;
        length = old_length;
        allocated = old == _afxChNil ? 0 : allocated;
        return nullptr;
    }
    if (old_length > 0)
        std::memcpy(text, old, (size_t)old_length);
    // AllocBuffer set the length to the full capacity, so the real one is restored.
    length = old_length;
    text[length] = 0;
    SafeDelete(old);
    return text;
}

void StringC::ReleaseBuffer(int n)
{
    // With -1 the length is measured, so the written text must be null-terminated within the
    // buffer.
    if (n == -1)
        n = (int)std::strlen(text);
    if (n < 0)
        n = 0;
    if (n > allocated)
        n = allocated;
    length = n;
    if (owns())
        text[n] = 0;
}

char *StringC::GetBufferSetLength(int n)
{
    char *buffer = GetBuffer(n);
    if (buffer && owns()) {
        // Characters between the old length and the new one are not initialised; the caller is
        // expected to fill them.
        length = n < 0 ? 0 : n;
        text[length] = 0;
    }
    return buffer;
}

namespace {
// A pattern with every unescaped "*" that directly follows an unescaped "*"
// dropped; empty for an empty pattern.
std::string normalised(const char *pattern, int length)
{
    std::string out;
    bool escaped = false, last_star = false;
    for (int k = 0; k < length; ++k) {
        char c = pattern[k];
        // An escaped star is a literal and does not start a run: "a**b" becomes "a*b", but "*\**"
        // stays as it is.
        if (escaped) {
            out += c;
            escaped = last_star = false;
        } else if (c == '\\') {
            out += c;
            escaped = true;
            last_star = false;
        } else if (c == '*') {
            if (!last_star)
                out += c;
            last_star = true;
        } else {
            out += c;
            last_star = false;
        }
    }
    return out;
}

// One element of a pattern: a run of anything, one character, or a literal.
// A trailing lone "\" is a literal no text character equals.
struct Token {
    enum Kind { Star, One, Literal, Never } kind;
    char c;
};

std::vector<Token> tokens_of(const std::string &pattern)
{
    std::vector<Token> tokens;
    for (size_t k = 0; k < pattern.size(); ++k) {
        char c = pattern[k];
        // The character after the backslash becomes a literal whatever it is, so "\*" matches only
        // a star.
        if (c == '\\') {
            if (k + 1 < pattern.size())
                tokens.push_back({Token::Literal, pattern[++k]});
            else
                tokens.push_back({Token::Never, 0});
        } else if (c == '*') {
            tokens.push_back({Token::Star, 0});
        } else if (c == '?') {
            tokens.push_back({Token::One, 0});
        } else {
            tokens.push_back({Token::Literal, c});
        }
    }
    return tokens;
}

// Matching with one back-tracking point per star (the last one seen), which
// finds a match whenever one exists, in time proportional to the product of
// the lengths and without recursion.
int meta_match(const char *text, int length, const std::vector<Token> &tokens)
{
    // The largest index value means that no star has been seen yet.
    size_t p = 0, star = SIZE_MAX;
    int t = 0, star_text = 0;
    while (t < length) {
        if (p < tokens.size() && tokens[p].kind == Token::Star) {
            // The star first stands for nothing; its position and the text position are remembered
            // for extending it later.
            star = p++;
            star_text = t;
        } else if (p < tokens.size() && (tokens[p].kind == Token::One ||
                                         (tokens[p].kind == Token::Literal && tokens[p].c == text[t]))) {
            ++p;
            ++t;
        } else if (star != SIZE_MAX) {
            // On a mismatch the last star swallows one more character and the tokens after it
            // start over. For "a*bd" on "abbd", the first b fits but d does not meet the second b,
            // so the star takes the first b and "bd" then matches.
            p = star + 1;
            t = ++star_text;
        } else {
            return 0;
        }
    }
    // The text is used up, so only stars, which can stand for nothing, may remain.
    while (p < tokens.size() && tokens[p].kind == Token::Star)
        ++p;
    return p == tokens.size();
}

// Whether v became -99 after taking d: an unset v takes d, opposite senses
// make the patterns not comparable.
bool alter(int &v, int d)
{
    // A sense of 1 means the leading pattern is the more general so far, -1 the other one, and 0
    // that no difference has been met.
    if (v == 0)
        v = d;
    else if ((v == 1 && d == -1) || (v == -1 && d == 1))
        v = kStrNotComparable;
    return v == kStrNotComparable;
}

// Used when the patterns trade places, once on the sense passed in and once on the result; 0 and
// not comparable read the same from both sides.
int reversed(int v) { return v == 1 ? -1 : v == -1 ? 1 : v; }

// Merges alternative alignments: equality wins, a comparable result beats a failed one, and two
// opposite senses cancel to not comparable.
int best_of(int a, int b)
{
    if (a == 0 || b == 0)
        return 0;
    if (a == kStrNotComparable)
        return b;
    if (b == kStrNotComparable)
        return a;
    return a == b ? a : kStrNotComparable;
}

// Which of two normalised patterns is the more general. The walk branches at
// pairs of stars; each state (which pattern leads, both positions, the sense
// so far) is computed once, so the time stays polynomial.
class MetaComparison {
  public:
    // Only the addresses are kept, so both strings must outlive this object.
    MetaComparison(const std::string &a, const std::string &b) : patterns{&a, &b} {}
    int compare(int first, size_t i, size_t j, int v);

  private:
    const std::string *patterns[2];
    std::map<std::tuple<int, size_t, size_t, int>, int> memo;
};

int MetaComparison::compare(int first, size_t i, size_t j, int v)
{
    // Built before the loop, which changes i, j and v, so that the result is stored under the
    // arguments of the call.
    auto key = std::make_tuple(first, i, j, v);
    auto found = memo.find(key);
    if (found != memo.end())
        return found->second;
    const char *A = patterns[first]->c_str(), *B = patterns[1 - first]->c_str();
    size_t la = patterns[first]->size(), lb = patterns[1 - first]->size();
    // These record that a backslash was just read in the leading or the other pattern, so the next
    // character there is a plain literal.
    bool ea = false, eb = false;
    int result;
    for (;;) {
        char ca = i < la ? A[i] : 0, cb = j < lb ? B[j] : 0;
        if (!ca) {
            if (ea || eb) {
                result = kStrNotComparable;
                break;
            }
            // The leading pattern has ended, so the other may have only stars left, each making it
            // the more general: "a" against "a*" gives -1.
            if (cb != '*') {
                result = cb ? kStrNotComparable : v;
                break;
            }
            if (alter(v, -1)) {
                result = kStrNotComparable;
                break;
            }
            ++j;
            continue;
        }
        if (ca == '?' && !ea && !eb) {
            if (cb == '*') {
                // Trading places lets the star branch below handle this pair, with the star in the
                // leading pattern.
                result = reversed(compare(1 - first, j, i, reversed(v)));
                break;
            }
            if (!cb) {
                result = kStrNotComparable;
                break;
            }
            // A question mark covers a plain literal, so the leading pattern is the more general
            // here; against another question mark the sense stays.
            if (cb != '?' && alter(v, 1)) {
                result = kStrNotComparable;
                break;
            }
            ++i;
            ++j;
            continue;
        }
        if (ca == '*' && !ea) {
            if (!cb) {
                // A star left over against the end matches nothing more, yet still makes the
                // leading pattern the more general.
                if (eb || alter(v, 1)) {
                    result = kStrNotComparable;
                    break;
                }
                ++i;
                continue;
            }
            if (cb == '*' && !eb) {
                // Either both stars end together, or one is passed while the other stays to cover
                // more of the opposite pattern.
                result = best_of(compare(first, i + 1, j + 1, v),
                                 best_of(compare(first, i, j + 1, v), compare(first, i + 1, j, v)));
                break;
            }
            if (cb == '\\' && !eb) {
                eb = true;
                continue;
            }
            // A literal of B, or an escaped one, against the star.
            result = alter(v, 1) ? kStrNotComparable
                                 : best_of(compare(first, i, j + 1, v), compare(first, i + 1, j + 1, v));
            break;
        }
        if (ca == '\\' && !ea) {
            ea = true;
            ++i;
            continue;
        }
        if (cb == '\\' && !eb) {
            eb = true;
            ++j;
            continue;
        }
        if (!ea && !eb && (cb == '*' || cb == '?' || !cb)) {
            // The leading pattern has a plain literal and the other a wildcard or its end, so they
            // swap and the cases above decide.
            result = reversed(compare(1 - first, j, i, reversed(v)));
            break;
        }
        if (ea && !eb) {
            if (!cb) {
                result = kStrNotComparable;
                break;
            }
            if (cb == '*') {
                // The other pattern's star covers the escaped literal and either stays for more or
                // ends here.
                result = alter(v, -1) ? kStrNotComparable
                                      : best_of(compare(first, i + 1, j, v), compare(first, i + 1, j + 1, v));
                break;
            }
            if (cb == '?') {
                if (alter(v, -1)) {
                    result = kStrNotComparable;
                    break;
                }
                ++i;
                ++j;
                ea = eb = false;
                continue;
            }
        }
        // Two literals must be identical; "ab" and "ac" match different texts, so neither is the
        // more general.
        if (ca != cb) {
            result = kStrNotComparable;
            break;
        }
        ++i;
        ++j;
        ea = eb = false;
    }
    memo[key] = result;
    return result;
}

// Patterns longer than this are not compared: the walk nests as deep as the
// two patterns are long together.
constexpr int kLongestComparedPattern = 1000;
} // namespace

// The whole text must fit the pattern, case included. An empty string on either side never
// matches, not even with the pattern "*".
int StringC::IsMetaMatch(const StringC &pattern) const
{
    if (IsEmpty() || pattern.IsEmpty())
        return 0;
    return meta_match(text, length, tokens_of(normalised(pattern.text, pattern.length)));
}

StrCompValE StringC::MetaCompare(const StringC &other) const
{
    // The limit applies to the lengths as given, before repeated stars are dropped.
    if (IsEmpty() || other.IsEmpty() || length > kLongestComparedPattern || other.length > kLongestComparedPattern)
        return kStrNotComparable;
    std::string a = normalised(text, length), b = normalised(other.text, other.length);
    MetaComparison comparison(a, b);
    // The result is seen from this string: "a*" against "ab" gives 1 because the star covers b,
    // while "a?" against "?b" is not comparable, each being wider in one place.
    return (StrCompValE)comparison.compare(0, 0, 0, 0);
}
