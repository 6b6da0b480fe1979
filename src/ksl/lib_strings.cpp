// Strings, lists, the two tokenisers, number formatting and the printf-style
// format engine of the base vocabulary. Lists are shared between holders, so
// every word that changes one answers a new list and leaves its argument alone.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ksl/library.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

// Supplies the string and list words of the base vocabulary together with the argument helpers
// other word files call. List words copy a list into a vector of held items, work on that, build a
// fresh list and then release the items. Formatting reads a printf format piece by piece and hands
// the C library one rebuilt conversion at a time. Parsing has two routes: a state table when only
// the text is given, and caller-chosen separators otherwise. Throughout, a fetched value is a
// reference that must be released on every way out.
bool afnlib_string_arg(int index, std::string &out)
{
    Value *v;
    if (!arun_get_typed_parm(index, AvalString, &v))
        return false;
    out = aval_string_text(v);
    aval_free_value(v);
    return true;
}

bool afnlib_true_arg(int index)
{
    TYPE_DEFINITION *type = nullptr;
    Value *v = nullptr;
    if (!arun_get_parm(index, &type, &v))
        return false;
    // Compares identity with the one true value, so an integer 1 or a non-empty string is not
    // true. A failed fetch is false as well.
    bool truth = v == AvalTrue;
    aval_free_value(v);
    return truth;
}

// False covers both an omitted argument and one that was refused, so a caller that must tell them
// apart has to count the parameters itself.
bool afnlib_optional_string(int index, std::string &out)
{
    return index < arun_num_parm() && afnlib_string_arg(index, out);
}

// The text crosses as a C string and therefore ends at its first zero byte.
Value *afnlib_new_string(const std::string &text) { return aval_create_string(text.c_str()); }

namespace {
// Argument `index` as a list: null is the empty list; any other type is a parameter error.
bool list_arg(int index, Value **list)
{
    TYPE_DEFINITION *t;
    if (!arun_get_parm(index, &t, list))
        return false;
    if (*list && t != AvalList) {
        // After a success the caller owns a reference in *list; on this path it is released here,
        // so a caller has nothing to clean up after false.
        aval_free_value(*list);
        arun_parm_error(304, index, "wrong parameter type");
        return false;
    }
    return true;
}

std::vector<Value *> list_items(Value *list)
{
    std::vector<Value *> items;
    // The walk holds a reference of its own, so releasing cells along the way does not use up the
    // caller's.
    Value *cell = aval_dup_value(list);
    while (cell && cell->type == AvalList) {
        Value *item = nullptr;
        aval_get_list_item(cell, 0, &item);
        items.push_back(item);
        // The tail has to be taken before the cell is released. The loop ends at null or at a tail
        // that is not a list.
        Value *next = aval_tail_list(cell, 1);
        aval_free_value(cell);
        cell = next;
    }
    aval_free_value(cell);
    return items;
}

// Counterpart of list_items: gives back the reference held for each item. Clearing the vector
// guards against a second release.
void release_items(std::vector<Value *> &items)
{
    for (Value *item : items)
        aval_free_value(item);
    items.clear();
}

} // namespace

// A new list of the items (the items keep their own references).
Value *afnlib_list_of(const std::vector<Value *> &items)
{
    Value *list = nullptr;
    // Insertion works at the front, so the items are taken from last to first: for (a b), b goes
    // in and then a. The index is tested before it is decremented, which lets the unsigned counter
    // stop at 0 without wrapping.
    for (size_t i = items.size(); i-- > 0;) {
        Value *longer = aval_insert_list_item(list, items[i]);
        aval_free_value(list);
        list = longer;
    }
    return list;
}

namespace {
Value *list_of(const std::vector<Value *> &items) { return afnlib_list_of(items); }

// Shared by the words that take a position and then a list. When the number is refused no list has
// been fetched, so after false there is nothing to release.
bool int_and_list(int32_t *n, Value **list)
{
    if (!arun_get_int_parm(0, n))
        return false;
    return list_arg(1, list);
}

bool equal_values(Value *a, Value *b)
{
    int order;
    // Identical pointers are equal without a comparison, which also covers two nulls. Values that
    // cannot be compared count as different and raise no error.
    return a == b || (aval_compare_value(a, b, &order) && order == 0);
}
} // namespace

Value *afnlib_listlen()
{
    if (arun_num_parm() < 1)
        return nullptr;
    Value *list;
    if (!list_arg(0, &list))
        return nullptr;
    int n = aval_list_length(list);
    aval_free_value(list);
    return aval_create_raw_integer(n);
}

namespace {
Value *cons_of(int itemIndex, int listIndex)
{
    TYPE_DEFINITION *t;
    Value *item, *list;
    if (!arun_get_parm(itemIndex, &t, &item))
        return nullptr;
    if (!list_arg(listIndex, &list)) {
        // The item was fetched first and would be lost if the list is refused.
        aval_free_value(item);
        return nullptr;
    }
    Value *result = aval_insert_list_item(list, item);
    aval_free_value(item);
    aval_free_value(list);
    return result;
}
} // namespace

// Both words build the same list and differ in argument order: cons takes the item first, insert
// takes the list first.
Value *afnlib_cons() { return cons_of(0, 1); }
Value *afnlib_insert() { return cons_of(1, 0); }

Value *afnlib_car()
{
    // `item` starts as null, and that is the answer for an empty list.
    Value *list, *item = nullptr;
    if (!list_arg(0, &list))
        return nullptr;
    if (list)
        aval_get_list_item(list, 0, &item);
    aval_free_value(list);
    return item;
}

Value *afnlib_cdr()
{
    Value *list;
    if (!list_arg(0, &list))
        return nullptr;
    Value *tail = aval_tail_list(list, 1);
    aval_free_value(list);
    return tail;
}

Value *afnlib_nth()
{
    int32_t n;
    Value *list, *item = nullptr;
    if (!int_and_list(&n, &list))
        return nullptr;
    // Positions count from 0, the one afnlib_car uses for the first item. The fetch result is not
    // tested, because `item` was set to null beforehand.
    aval_get_list_item(list, n, &item);
    aval_free_value(list);
    return item;
}

Value *afnlib_nthcdr()
{
    int32_t n;
    Value *list;
    if (!int_and_list(&n, &list))
        return nullptr;
    Value *tail = aval_tail_list(list, n);
    aval_free_value(list);
    return tail;
}

namespace {
// Looks for the first item of argument 1 equal to argument 0 and answers what
// `found` makes of the list, its items and the position; null when none matches.
Value *first_match(Value *(*found)(Value *list, std::vector<Value *> &items, size_t at))
{
    TYPE_DEFINITION *t;
    Value *x, *list;
    if (!arun_get_parm(0, &t, &x))
        return nullptr;
    if (!list_arg(1, &list)) {
        aval_free_value(x);
        return nullptr;
    }
    Value *result = nullptr;
    std::vector<Value *> items = list_items(list);
    for (size_t i = 0; i < items.size(); ++i)
        if (equal_values(x, items[i])) {
            // The callback may change `items`, as afnlib_delete does, because the search stops
            // right after it. Whatever is left in the vector is released below, so the callback
            // must release anything it takes out.
            result = found(list, items, i);
            break;
        }
    release_items(items);
    aval_free_value(x);
    aval_free_value(list);
    return result;
}
} // namespace

Value *afnlib_member()
{
    // Answers the tail that starts at the match: looking for 2 in (1 2 3) gives (2 3).
    return first_match([](Value *list, std::vector<Value *> &, size_t at) { return aval_tail_list(list, (int)at); });
}

Value *afnlib_insert_nth()
{
    int32_t n;
    Value *list, *x;
    TYPE_DEFINITION *t;
    if (!int_and_list(&n, &list))
        return nullptr;
    if (!arun_get_parm(2, &t, &x)) {
        aval_free_value(list);
        return nullptr;
    }
    std::vector<Value *> items = list_items(list);
    Value *result = nullptr;
    // n may equal the length, which appends: position 2 in (a b) gives (a b x). A negative or
    // larger position answers null.
    if (n >= 0 && (size_t)n <= items.size()) {
        // The vector needs a reference of its own to x, because release_items gives back every
        // entry and x is released separately as well.
        items.insert(items.begin() + n, aval_dup_value(x));
        result = list_of(items);
    }
    release_items(items);
    aval_free_value(x);
    aval_free_value(list);
    return result;
}

Value *afnlib_delete_nth()
{
    int32_t n;
    Value *list;
    if (!int_and_list(&n, &list))
        return nullptr;
    std::vector<Value *> items = list_items(list);
    Value *result = nullptr;
    if (n >= 0 && (size_t)n < items.size()) {
        // Once erased, the item is out of reach of release_items, so its reference is given back
        // first. Deleting the only item leaves an empty list, which is null.
        aval_free_value(items[(size_t)n]);
        items.erase(items.begin() + n);
        result = list_of(items);
    }
    release_items(items);
    aval_free_value(list);
    return result;
}

Value *afnlib_delete()
{
    return first_match([](Value *, std::vector<Value *> &items, size_t at) {
        aval_free_value(items[at]);
        items.erase(items.begin() + (long)at);
        return list_of(items);
    });
}

Value *afnlib_replace()
{
    Value *list, *x;
    TYPE_DEFINITION *t;
    int32_t n = 0;
    if (!list_arg(0, &list))
        return nullptr;
    if (!arun_get_parm(1, &t, &x) || (arun_num_parm() > 2 && !arun_get_int_parm(2, &n))) {
        aval_free_value(list);
        return nullptr;
    }
    // aval_put_list_item changes a list in place, so it is applied to a clone and other holders of
    // the original see no change.
    Value *copy = aval_clone_value(list);
    // When the position cannot be set, the clone is dropped and the answer is null.
    if (!copy || !aval_put_list_item(copy, n, x)) {
        aval_free_value(copy);
        copy = nullptr;
    }
    aval_free_value(x);
    aval_free_value(list);
    return copy;
}

Value *afnlib_append()
{
    std::vector<Value *> all;
    bool any = false;
    for (int i = 0; i < arun_num_parm(); ++i) {
        Value *list;
        if (!list_arg(i, &list)) {
            // A refused argument abandons the whole word, including the items already gathered
            // from earlier lists.
            release_items(all);
            return nullptr;
        }
        any = any || list;
        std::vector<Value *> items = list_items(list);
        // The references move along with the pointers into `all`, so `items` must not be released
        // here as well.
        all.insert(all.end(), items.begin(), items.end());
        aval_free_value(list);
    }
    Value *result = any ? list_of(all) : nullptr;
    release_items(all);
    return result;
}

namespace {
// Sorting state: the compare function (or null for the value comparison).
struct Sorter {
    // Borrowed while sorting; afnlib_sort_list fetches it and releases it.
    Value *compare = nullptr;
    // Once set, order answers 0 without comparing and the loops in sort stop, so one error ends
    // the sort and is not repeated for every pair.
    bool failed = false;

    // Positive when a belongs after b in the final ascending list, negative when before, 0 when
    // equal. A script's compare function must follow the same convention.
    int order(Value *a, Value *b)
    {
        if (failed)
            return 0;
        if (!compare) {
            int result;
            if (!aval_compare_value(a, b, &result)) {
                arun_parm_error(317, 0, "values not comparable");
                failed = true;
                return 0;
            }
            return result;
        }
        // The call renames the running function for error reports; a refused
        // answer is reported under this word's own name.
        static std::string caller;
        // The name is copied because the call changes KSLerrFunction. The string is static so that
        // the pointer stored back below stays valid after this method returns.
        caller = KSLerrFunction ? KSLerrFunction : "";
        arun_push_temp(compare);
        arun_push_temp(a);
        arun_push_temp(b);
        if (!arun_call_op(18, 3)) {
            failed = true;
            return 0;
        }
        // Restored before the answer is examined, so the error below names the sorting word and
        // not the compare function.
        KSLerrFunction = caller.empty() ? nullptr : caller.c_str();
        Value *answer = arun_pop_temp();
        int32_t n = 0;
        if (!answer || answer->type != AvalInteger) {
            // The popped answer is owned here and released on both paths. A real such as 1.0 is
            // refused too, since the type must be exactly integer.
            aval_free_value(answer);
            arun_parm_error(316, 1, "illegal return value from compare function");
            failed = true;
            return 0;
        }
        aval_integer_value(answer, &n);
        aval_free_value(answer);
        return n;
    }

    // Quicksort from greatest to least with the first element as pivot; the
    // smaller range is sorted by recursion and the larger by the loop, so the
    // depth stays logarithmic whatever the order of the input.
    void sort(std::vector<Value *> &a, long low, long high)
    {
        while (low < high && !failed) {
            // Lifting the pivot out leaves a hole at `low`. The two inner loops fill it
            // alternately from the right and the left until i and j meet, where the pivot goes
            // back in. For [2, 3, 1], 3 moves into the hole at 0, the hole ends at 1, and the
            // result is [3, 2, 1].
            Value *pivot = a[(size_t)low];
            long i = low, j = high;
            while (i < j && !failed) {
                while (i < j && order(pivot, a[(size_t)j]) >= 0 && !failed)
                    --j;
                a[(size_t)i] = a[(size_t)j];
                while (i < j && order(pivot, a[(size_t)i]) <= 0 && !failed)
                    ++i;
                a[(size_t)j] = a[(size_t)i];
            }
            a[(size_t)i] = pivot;
            // With i the pivot's final place, the ranges hold i - low and high - i elements.
            // Recursing into the smaller one at most halves the range per level.
            if (i - low < high - i) {
                sort(a, low, i - 1);
                low = i + 1;
            } else {
                sort(a, i + 1, high);
                high = i - 1;
            }
        }
    }
};
} // namespace

Value *afnlib_sort_list()
{
    Value *list;
    if (!list_arg(0, &list))
        return nullptr;
    Sorter sorter;
    TYPE_DEFINITION *t;
    if (arun_num_parm() > 1 && !arun_get_parm(1, &t, &sorter.compare)) {
        aval_free_value(list);
        return nullptr;
    }
    std::vector<Value *> items = list_items(list);
    // An empty list is answered as it came, passing the fetched reference on. For a list with
    // items, `result` is replaced and the original released.
    Value *result = list;
    if (!items.empty()) {
        // Partitioning overwrites elements, so it runs on a copy of the pointers. `items` stays
        // intact and remains the holder of the references; `order` must not be released.
        std::vector<Value *> order = items;
        sorter.sort(order, 0, (long)order.size() - 1);
        result = nullptr;
        if (!sorter.failed) {
            // The sort ran from greatest to least, so reading it backwards gives ascending order.
            // Equal items need not keep their order: two equal items a, b come out as b, a.
            std::vector<Value *> ascending(order.rbegin(), order.rend());
            result = list_of(ascending);
        }
        aval_free_value(list);
    }
    release_items(items);
    aval_free_value(sorter.compare);
    return result;
}

Value *afnlib_strlen()
{
    std::string s;
    // Counts bytes, so a character encoded in several bytes counts several times.
    return afnlib_string_arg(0, s) ? aval_create_raw_integer((int32_t)s.size()) : nullptr;
}

namespace {
bool two_strings(std::string &a, std::string &b) { return afnlib_string_arg(0, a) && afnlib_string_arg(1, b); }
} // namespace

Value *afnlib_strcmp()
{
    std::string a, b;
    return two_strings(a, b) ? aval_create_raw_integer(qcl_strcmp(a.c_str(), b.c_str())) : nullptr;
}

Value *afnlib_strcasecmp()
{
    std::string a, b;
    if (!two_strings(a, b))
        return nullptr;
    // Folds ASCII letters only, independent of the locale. Because it folds to upper case, "_"
    // (95) sorts after every letter (65 to 90).
    auto upper = [](char c) { return (signed char)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); };
    size_t i = 0;
    while (i < a.size() && i < b.size() && upper(a[i]) == upper(b[i]))
        ++i;
    // A string that has ended counts as 0. For "ab" and "ABC" the loop stops at i = 2 with x = 0
    // and y = 67, which answers -1.
    int x = i < a.size() ? upper(a[i]) : 0, y = i < b.size() ? upper(b[i]) : 0;
    return aval_create_raw_integer(x < y ? -1 : x > y);
}

Value *afnlib_index()
{
    std::string s, t;
    if (!two_strings(s, t))
        return nullptr;
    // Positions count from 0. Empty strings are sorted out first because find would report an
    // empty search text as found at 0, while this word answers -1.
    size_t at = s.empty() || t.empty() ? std::string::npos : s.find(t);
    return aval_create_raw_integer(at == std::string::npos ? -1 : (int32_t)at);
}

namespace {
Value *change_case(bool upper)
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    auto convert = [upper](int32_t c) -> int32_t {
        if (upper && c >= 'a' && c <= 'z')
            return c - 'a' + 'A';
        if (!upper && c >= 'A' && c <= 'Z')
            return c - 'A' + 'a';
        return c;
    };
    // An integer is treated as a character code and answered as one: 97 becomes 65 in upper case.
    // A type that is neither integer nor string answers null.
    if (t == AvalInteger) {
        int32_t n;
        return arun_get_int_parm(0, &n) ? aval_create_raw_integer(convert(n)) : nullptr;
    }
    std::string s;
    if (t != AvalString || !afnlib_string_arg(0, s))
        return nullptr;
    for (char &c : s)
        c = (char)convert((unsigned char)c);
    return afnlib_new_string(s);
}

// The first or last n characters, padded with blanks to n.
Value *string_side(bool left)
{
    std::string s;
    int32_t n;
    // Padding is limited so that a huge count is refused instead of exhausting memory.
    if (!afnlib_string_arg(0, s) || !arun_get_int_parm(1, &n) || n < 0 || n > (1 << 24))
        return nullptr;
    size_t width = (size_t)n;
    // With "abc", a count of 2 gives "ab" on the left and "bc" on the right; a count of 5 gives
    // "abc" followed by two blanks, or preceded by them.
    if (s.size() >= width)
        return afnlib_new_string(left ? s.substr(0, width) : s.substr(s.size() - width));
    std::string padding(width - s.size(), ' ');
    return afnlib_new_string(left ? s + padding : padding + s);
}
} // namespace

Value *afnlib_toupper() { return change_case(true); }
Value *afnlib_tolower() { return change_case(false); }
Value *afnlib_leftstr() { return string_side(true); }
Value *afnlib_rightstr() { return string_side(false); }

Value *afnlib_midstr()
{
    Value *s;
    int32_t first, last = -1;
    if (!arun_get_typed_parm(0, AvalString, &s))
        return nullptr;
    Value *result = nullptr;
    // An omitted third argument is passed on as -1. The string is kept as a value because
    // aval_sub_string works on one, and it is released whether or not the numbers could be read.
    if (arun_get_int_parm(1, &first) && (arun_num_parm() < 3 || arun_get_int_parm(2, &last)))
        result = aval_sub_string(s, first, last);
    aval_free_value(s);
    return result;
}

Value *afnlib_stripstr()
{
    std::string s;
    if (!afnlib_string_arg(0, s))
        return nullptr;
    size_t first = s.find_first_not_of(" \t"), last = s.find_last_not_of(" \t");
    // A text that is empty or all blanks answers null, not an empty string. Blanks between words
    // are kept.
    if (first == std::string::npos)
        return nullptr;
    return afnlib_new_string(s.substr(first, last - first + 1));
}

// Without a precision: the most digits that fit the width; with one: fixed point.
Value *afnlib_fmt()
{
    double x;
    int32_t width = 10, precision = -1;
    if (!arun_get_real_parm(0, &x) || (arun_num_parm() > 1 && !arun_get_int_parm(1, &width)) ||
        (arun_num_parm() > 2 && !arun_get_int_parm(2, &precision)))
        return nullptr;
    // These limits keep the output inside the buffer: the largest double has 309 digits before the
    // point, and sign, point and 340 decimals bring it to 651 characters, while the width adds
    // padding up to 1024.
    if (width < 1 || width > 1024 || precision > 340)
        return nullptr;
    char buffer[1400];
    if (precision >= 0) {
        // Here the width is a minimum: a number that needs more room is printed in full.
        std::snprintf(buffer, sizeof buffer, "%*.*f", (int)width, (int)precision, x);
        return aval_create_string(buffer);
    }
    // The digit count falls until the text fits, so the first hit is the most precise one.
    // 3.14159265 in width 5 fails with 5 digits ("3.1416") and succeeds with 4 ("3.142"). If even
    // one digit is too long the answer is null.
    for (int digits = 15; digits >= 1; --digits) {
        int n = std::snprintf(buffer, sizeof buffer, "%*.*g", (int)width, digits, x);
        if (n <= width)
            return aval_create_string(buffer);
    }
    return nullptr;
}

Value *afnlib_fmt_tokens()
{
    Value *list;
    if (!list_arg(0, &list))
        return nullptr;
    std::string separator = " ";
    if (arun_num_parm() > 1 && !afnlib_string_arg(1, separator)) {
        aval_free_value(list);
        return nullptr;
    }
    std::string out;
    bool first = true;
    std::vector<Value *> items = list_items(list);
    for (Value *item : items) {
        std::string text;
        // Strings go in as they are; any other value is formatted first. One that cannot be
        // formatted leaves `text` empty and is then passed over.
        if (const char *s = aval_string_text(item))
            text = s;
        else {
            char buffer[1025];
            if (aval_format_value(item, sizeof buffer, buffer))
                text = buffer;
        }
        // Skipped before the separator is written, so "a", "" and "b" join to "a b" with a single
        // separator.
        if (text.empty())
            continue;
        if (!first)
            out += separator;
        out += text;
        first = false;
    }
    release_items(items);
    aval_free_value(list);
    return afnlib_new_string(out);
}

// No message catalogue is installed in this build, so the default (or an empty
// text) is the answer.
Value *afnlib_xlate_string()
{
    std::string key, fallback;
    int32_t number;
    // The key and the number do not influence the answer but are still fetched, so a call with
    // wrong types fails.
    if (!afnlib_string_arg(0, key) || !arun_get_int_parm(1, &number))
        return nullptr;
    if (arun_num_parm() > 2 && !afnlib_string_arg(2, fallback))
        return nullptr;
    return afnlib_new_string(fallback);
}

namespace {
// Largest width or precision a conversion may ask for; without a bound a short format could demand
// gigabytes of padding.
constexpr int kLongestField = 65535;

// Appends one printed conversion; `pattern` holds only flags, width and precision.
template <typename T> void append_printed(std::string &out, const std::string &pattern, T value)
{
    // The first call only measures, the second prints into a buffer of that size. The extra byte
    // is for the terminator, which is not appended. T must match the conversion letter, since
    // snprintf cannot check it.
    int needed = std::snprintf(nullptr, 0, pattern.c_str(), value);
    if (needed < 0)
        return;
    std::string text((size_t)needed + 1, '\0');
    std::snprintf(text.data(), text.size(), pattern.c_str(), value);
    out.append(text.data(), (size_t)needed);
}

bool string_conversion_arg(int index, std::string &text)
{
    TYPE_DEFINITION *t;
    Value *v;
    if (!arun_get_parm(index, &t, &v))
        return false;
    // A null value prints as its source text so a missing result shows in the output.
    if (!v)
        text = "NULL";
    else if (aval_string_text(v))
        text = aval_string_text(v);
    else {
        char buffer[1024];
        if (!aval_format_value(v, sizeof buffer, buffer)) {
            aval_free_value(v);
            arun_parm_error(304, index, "wrong type of parameter");
            return false;
        }
        text = buffer;
    }
    aval_free_value(v);
    return true;
}
} // namespace

// Appends to `out` and stores in *next the index of the first unused argument. When a conversion
// fails it returns false and leaves *next unset, so callers must test the result before reading
// it.
bool afnlib_build_string(const std::string &format, int firstArgument, std::string &out, int *next)
{
    int index = firstArgument;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        size_t start = i++;
        // The conversion is rebuilt piece by piece instead of being copied from the format, so
        // that only accepted parts reach snprintf.
        std::string pattern = "%";
        bool half = false, done = false, field = true;
        // The C library is handed only what it defines: flags, then a width,
        // then a precision, then a length. Anything else (a flag after the
        // width, a second precision, an unknown letter) makes the conversion
        // malformed, and a malformed one is refused when it would print.
        enum { kFlags, kWidth, kPrecision, kLength } stage = kFlags;
        bool malformed = false;
        while (i < format.size() && !done) {
            char c = format[i];
            // A zero among the flags is the padding flag and goes to the default case; later it is
            // a digit. In "%05d" the 0 becomes a flag and the 5 the width.
            if (c == '.' || (std::isdigit((unsigned char)c) && !(c == '0' && stage == kFlags))) {
                // Stages may only move forward. "%8.3f" passes from flags to width to precision,
                // while the second point in "%8.3.1f" finds the stage already at precision.
                if (stage >= (c == '.' ? kPrecision : kWidth))
                    malformed = true;
                stage = c == '.' ? kPrecision : kWidth;
                size_t digits = i + (c == '.');
                size_t end = digits;
                while (end < format.size() && std::isdigit((unsigned char)format[end]))
                    ++end;
                // Widths and precisions beyond any sensible field are left as literal text.
                if (end - digits > 5 || (end > digits && std::atol(format.substr(digits, end - digits).c_str()) > kLongestField))
                    field = false;
                pattern += format.substr(i, end - i);
                i = end;
                continue;
            }
            // Assumes that this character ends the conversion; the cases for length letters and
            // flags set it back to false.
            done = true;
            if (malformed && std::strchr("eEfgGdiouxXcs", c)) {
                out += format.substr(start, i - start);
                arun_parm_error(304, firstArgument - 1, "malformed conversion in format");
                return false;
            }
            switch (c) {
            case '%': out += '%'; break;
            // Prints nothing and uses up no argument, so addresses do not appear in script output.
            case 'p': break;
            // Skips its argument without printing. It must never reach snprintf, where this
            // conversion writes through a pointer.
            case 'n': ++index; break;
            case 'h': half = true; stage = kLength; done = false; break;
            // Noted but not copied into the pattern, because the values passed are int and double:
            // "%ld" is printed as "%d".
            case 'l': case 'L': stage = kLength; done = false; break;
            case 'e': case 'E': case 'f': case 'g': case 'G': {
                double x;
                if (!field || !arun_get_real_parm(index, &x)) {
                    out += format.substr(start, i - start);
                    return false;
                }
                append_printed(out, pattern + c, x);
                ++index;
                break;
            }
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': {
                int32_t n;
                if (!field || !arun_get_int_parm(index, &n)) {
                    out += format.substr(start, i - start);
                    return false;
                }
                if (c == 'c')
                    append_printed(out, pattern + 'c', (int)(unsigned char)(n & 0xff));
                else if (half)
                    append_printed(out, pattern + 'h' + c, (int)(c == 'd' || c == 'i' ? (int16_t)n : (uint16_t)n));
                else
                    append_printed(out, pattern + c, n);
                ++index;
                break;
            }
            case 's': {
                std::string text;
                if (!field || !string_conversion_arg(index, text)) {
                    out += format.substr(start, i - start);
                    return false;
                }
                append_printed(out, pattern + 's', text.c_str());
                ++index;
                break;
            }
            default:
                // Flags count only before the width. Any other character marks the conversion as
                // malformed, and scanning goes on to the next conversion letter or the end.
                if (stage == kFlags && std::strchr("-+ #0", c))
                    pattern += c;
                else
                    malformed = true;
                done = false;
            }
            ++i;
        }
        // The format ended inside a conversion, so its text is copied as it stands: a final "50%"
        // prints "50%".
        if (!done)
            out += format.substr(start, i - start);
    }
    *next = index;
    return true;
}

Value *afnlib_sprintf()
{
    std::string format, out;
    int next;
    // An empty result answers null, the same as a failed conversion.
    if (!afnlib_string_arg(0, format) || !afnlib_build_string(format, 1, out, &next) || out.empty())
        return nullptr;
    return afnlib_new_string(out);
}

namespace {
Value *token_value(const std::string &text, int kind)
{
    if (kind == 2) {
        long long n = std::strtoll(text.c_str(), nullptr, 10);
        // Integers outside this range become reals: 2147483648 is answered as a real. strtoll
        // stops at its own limits on overflow, so even longer digit runs fail the test and take
        // the real route too.
        if (n <= 2147483647LL && n >= -2147483647LL)
            return aval_create_raw_integer((int32_t)n);
        kind = 3;
    }
    if (kind == 3)
        return aval_create_raw_real(std::strtod(text.c_str(), nullptr));
    return afnlib_new_string(text);
}

// Tokens are gathered first and listed at the end (appending to a list walks it).
struct Tokens {
    std::vector<Value *> items;
    // Releases the gathered tokens on every return; the list made by list() holds references of
    // its own and survives this.
    ~Tokens() { release_items(items); }
    bool add(Value *token)
    {
        if (token)
            items.push_back(token);
        // A null token is not stored, and false tells the tokeniser to stop with what it has.
        return token != nullptr;
    }
    Value *list() const { return list_of(items); }
};

bool punct(int c)
{
    return (c >= 1 && c <= 31 && c != 5) || (c && std::strchr("!#%&'*/:<=>?@\\^|~`", c));
}
// Zero is excluded because strchr would find it as the terminator of the set.
bool bracket(int c) { return c && std::strchr("(),;[]{}", c); }
bool word_char(int c) { return std::isalpha(c) || c == '_' || c == '$'; }

// Signals, not states: all three lie above 12 and must never be used as an index into kAccept.
constexpr int kNone = 255, kSkip = 100, kQuote = 113;
// Accept kinds of the 13 states: 0 none, 1 string, 2 integer, 3 real.
constexpr int kAccept[13] = {0, 1, 2, 1, 3, 3, 0, 0, 3, 1, 1, 1, 1};

// Gives the state after reading c, or one of the three signals. c must lie in 1 to 127.
int transition(int state, int c, bool signAllowed)
{
    bool digit = c >= '0' && c <= '9', exponent = c == 'e' || c == 'E';
    switch (state) {
    case 0:
        if (c == ' ' || c == 5) return kSkip;
        // After a blank or at the start a sign may begin a number; directly after a token it is an
        // operator.
        if (c == '+' || c == '-') return signAllowed ? 1 : 10;
        if (digit) return 2;
        if (c == '.') return 3;
        if (word_char(c)) return 9;
        if (punct(c)) return 10;
        if (bracket(c)) return 12;
        if (c == '"') return kQuote;
        return kNone;
    case 1: return digit ? 2 : c == '.' ? 11 : kNone;
    case 2: return digit ? 2 : c == '.' ? 4 : exponent ? 6 : kNone;
    case 3: case 11:
        if (digit) return 5;
        return punct(c) || c == '"' || bracket(c) || c == '+' || c == '-' || c == '.' ? 10 : kNone;
    case 4: case 5: return digit ? 5 : exponent ? 6 : kNone;
    // States 6 and 7 follow an exponent letter and its sign and accept nothing, so a number cannot
    // end there.
    case 6: return c == '+' || c == '-' ? 7 : digit ? 8 : kNone;
    case 7: case 8: return digit ? 8 : kNone;
    case 9: return word_char(c) || digit ? 9 : c == 5 ? 0 : kNone;
    case 10: return punct(c) || c == '(' || c == ')' || c == '+' || c == '-' || c == '.' ? 10 : kNone;
    }
    return kNone;
}

// The state-table tokeniser: words, numbers, operator runs, single brackets and
// quoted strings, backing up to the last accepting state when a token stops short.
Value *state_tokens(const std::string &text)
{
    Tokens list;
    size_t position = 0;
    bool signAllowed = true;
    while (position < text.size()) {
        size_t start = position;
        int state = 0;
        // Remembers each state with its end position, so that a token that breaks off can return
        // to its last valid end.
        std::vector<std::pair<int, size_t>> trail; // state entered, position after its character
        for (;;) {
            // The end of the text reads as 0, which forces kNone and closes a pending token. The
            // top bit is masked off, which keeps c within the range the table and isalpha can
            // take.
            int c = position < text.size() ? (unsigned char)text[position] & 0x7f : 0;
            int next = c ? transition(state, c, signAllowed) : kNone;
            if (next == kSkip && trail.empty()) {
                start = ++position;
                // Blanks make a sign part of a number again: "a -1" gives a and -1, while "a-1"
                // gives a, "-" and 1.
                signAllowed = true;
                continue;
            }
            if (next == kQuote && trail.empty()) {
                size_t close = text.find('"', position + 1);
                if (close != std::string::npos) {
                    if (!list.add(afnlib_new_string(text.substr(position + 1, close - position - 1))))
                        return list.list();
                    position = close + 1;
                    break;
                }
                // Without a closing quote, the quote is a one-character token and the text after
                // it is read normally.
                next = 12;
            }
            if (next == kNone || next == kSkip || next == kQuote) {
                size_t end = position;
                int kind = kAccept[state];
                // For "12e+x" the states are 2, 2, 6, 7. The last two accept nothing, so the trail
                // is popped back to the second 2, giving the integer 12 and resuming at "e".
                while (!kind && !trail.empty()) {
                    trail.pop_back();
                    kind = trail.empty() ? 0 : kAccept[trail.back().first];
                    end = trail.empty() ? start : trail.back().second;
                }
                // If no prefix was accepted, tokenising ends and the tokens so far are the answer.
                // Trailing blanks and a zero byte in the text end here too.
                if (!kind || end == start || !list.add(token_value(text.substr(start, end - start), kind)))
                    return list.list();
                position = end;
                break;
            }
            state = next;
            trail.emplace_back(state, ++position);
        }
        signAllowed = false;
    }
    return list.list();
}

Value *typed_token(const std::string &text)
{
    const char *s = text.c_str();
    char *end;
    long long n = std::strtoll(s, &end, 10);
    // The whole token must be consumed, so "12a" is not 12. Out of range values fail the limits
    // and are tried as reals.
    if (!*end && end != s && n >= -2147483648LL && n <= 2147483647LL)
        return aval_create_raw_integer((int32_t)n);
    // strtod also reads words such as "inf" and "nan" and hexadecimal forms like "0x10"; the
    // character set keeps those as strings, while "1e3" becomes the real 1000.
    if (text.find_first_not_of("0123456789+-.eE") == std::string::npos) {
        double x = std::strtod(s, &end);
        if (!*end && end != s)
            return aval_create_raw_real(x);
    }
    return afnlib_new_string(text);
}

// The set tokeniser: separators end tokens, singles are tokens of their own.
Value *set_tokens(const std::string &text, const std::string &separators, const std::string &singles)
{
    Tokens list;
    std::string token;
    auto flush = [&]() {
        // An empty token counts as success and is not added, so neighbouring separators produce no
        // empty strings.
        bool ok = token.empty() || list.add(typed_token(token));
        token.clear();
        return ok;
    };
    for (char c : text) {
        // Singles are tested before separators, so a character in both sets becomes a token. With
        // separator "," and single "=", "a=1,b" gives a, "=", 1 and b.
        if (c && singles.find(c) != std::string::npos) {
            if (!flush())
                return list.list();
            token = c;
            if (!flush())
                return list.list();
        } else if (!c || separators.find(c) != std::string::npos) {
            if (!flush())
                return list.list();
        } else
            token += c;
    }
    // The last token has no separator behind it. The result need not be tested, since the list is
    // answered either way.
    flush();
    return list.list();
}
} // namespace

Value *afnlib_parse()
{
    std::string text, separators, singles;
    if (!afnlib_string_arg(0, text))
        return nullptr;
    // The number of arguments, not their content, picks the tokeniser: an empty separator string
    // still selects the set tokeniser.
    if (arun_num_parm() == 1)
        return state_tokens(text);
    if (!afnlib_string_arg(1, separators) || (arun_num_parm() > 2 && !afnlib_string_arg(2, singles)))
        return nullptr;
    return set_tokens(text, separators, singles);
}
