// Name patterns: substrings combined with "&", "|" and parentheses, compiled
// once and matched against many names (the analysis context of an
// optimisation goal selects its analyses this way).
#pragma once

struct PatternNode {
    int kind; // 0 juxtaposition, 1 or, 2 and, 3 leaf
    void *left; // subtree, or the leaf's own text (null matches every name)
    PatternNode *right;
};

enum PatternStatus { PATTERN_GOOD = 0, PATTERN_NO_MEMORY = 1, PATTERN_SYNTAX = 2 };

// The tree of `text`; *status tells whether it is usable (on a syntax error the
// tree is whatever was built last and may be null).
PatternNode *pattern_compile(const char *text, int *status);
int pattern_match(const char *name, const PatternNode *tree);
void pattern_free(PatternNode *tree);
PatternNode *pattern_alloc(int kind, void *left, PatternNode *right);
char *pattern_string_save(const char *text);
