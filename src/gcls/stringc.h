// The class library's counted string: value semantics, buffers exactly as large
// as needed, substrings, searching, case changes, comparison and the wildcard
// patterns of names ("*" any run, "?" one character, "\" makes the next literal).
#pragma once

// 1 ignores case; any other value compares exactly.
enum StrCompModE { kStrCompareExact = 0, kStrCompareIgnoreCase = 1 };
// -1 less (or the argument is more general), 0 equal, 1 greater (or this is
// more general), -99 not comparable (wildcard comparison only).
enum StrCompValE { kStrLess = -1, kStrEqual = 0, kStrGreater = 1, kStrNotComparable = -99 };

// The one shared empty text; it is never written.
extern const char _afxChNil[1];

class StringC {
  public:
    StringC() { Init(); }
    StringC(const StringC &other);
    StringC(const char *text);
    StringC(const char *text, int n);
    StringC(char c, int n);
    // printf-style; the text grows to fit whatever size the caller gives.
    StringC(unsigned size, const char *format, ...) __attribute__((format(printf, 3, 4)));
    ~StringC();

    StringC &operator=(const StringC &other);
    StringC &operator=(const char *text);
    StringC &operator=(char c);

    int GetLength() const { return length; }
    int GetAllocLength() const { return allocated; }
    const char *c_str() const { return text; }
    operator const char *() const { return text; }
    int IsEmpty() const { return length == 0 || !text; }
    StrCompValE Compare(const StringC &other, StrCompModE mode = kStrCompareExact) const;

    StringC Left(int n) const;
    StringC Right(int n) const;
    StringC Mid(int first) const;
    StringC Mid(int first, int count) const;
    // Characters first to last inclusive; last -1 means the end.
    StringC mid(int first, int last) const;
    StringC SpanIncluding(const char *set) const;
    StringC SpanExcluding(const char *set) const;

    int Find(char c) const;
    int Find(const char *sub) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char *set) const;

    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void Empty();

    StringC &operator+=(const StringC &other);
    StringC &operator+=(const char *other);
    StringC &operator+=(char c);
    friend StringC operator+(const StringC &a, const StringC &b);
    friend StringC operator+(const StringC &a, const char *b);
    friend StringC operator+(const char *a, const StringC &b);
    friend StringC operator+(const StringC &a, char c);
    friend StringC operator+(char c, const StringC &b);

    // A writable buffer of at least n characters holding the text; null when
    // it cannot be allocated. ReleaseBuffer(-1) takes the NUL-terminated length.
    char *GetBuffer(int n);
    void ReleaseBuffer(int n = -1);
    char *GetBufferSetLength(int n);

    int IsMetaMatch(const StringC &pattern) const;
    StrCompValE MetaCompare(const StringC &other) const;

  private:
    void Init();
    bool AllocBuffer(int n);
    void AllocCopy(StringC &dest, int count, int first, int extra) const;
    void AssignCopy(int n, const char *source);
    void ConcatCopy(int n1, const char *s1, int n2, const char *s2);
    void ConcatInPlace(int n, const char *source);
    bool owns() const { return text != _afxChNil; }

    int allocated;
    int length;
    char *text;
};

// The empty string, made at start-up.
extern const StringC afxEmptyString;

// Frees a text unless it is null or the shared empty text.
void SafeDelete(char *text);
