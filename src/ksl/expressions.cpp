// Expression contexts: the context table, the "expression" value type, reading,
// changing, deleting and evaluating named expressions with cached results, and
// the dependency tracking that marks results stale when a word they use changes.
#include "ksl/expressions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ksl/ksl.h"
#include "qcl/aerr.h"

// Stays null until aexpr_initialize makes the type. Every test for an expression compares a
// value's type with this pointer, so it is created once and kept.
TYPE_DEFINITION *AexprExpressionType = nullptr;

namespace {
constexpr int kLiteral = 22;

// The vocabulary is a counted reference that aexpr_delete_context releases. userData and notify
// are stored as plain pointers, so the caller must keep what they point to alive as long as the
// context.
struct Context {
    Value *vocabulary = nullptr;
    void *userData = nullptr;
    std::string name;
    AexprResolver resolver = nullptr;
    const AexprNotifyOps *notify = nullptr;
};

// A member access an expression makes (S.S21): the head word or string, the
// word of the dotted name in the context's vocabulary (which the expression
// depends on), and the member accesses that make the name.
struct MemberReference {
    // The head, the dotted word and each access value are references of their own, released in
    // free_expression. The dotted word is also held a second time through Expression::words.
    Value *head = nullptr;
    Value *dotted = nullptr;
    std::vector<AvalModEntry> accesses;
};

// The compiled expression and what it keeps between evaluations.
struct Expression {
    // Owned by the expression and run again whenever no usable cached result exists.
    Instruction *code = nullptr;
    std::vector<Value *> words; // the words it depends on, each held once (dotted words of member accesses too)
    std::vector<MemberReference> members;
    // The last result, or null when none has been computed. It may be out of date: a dirty mark on
    // the owner word says so, and evaluate_expression then discards it.
    Value *cached = nullptr;
    Value *owner = nullptr; // the word holding it (not counted: the word holds the expression)
    // Opaque pointer passed to the context's resolver. aexpr_modify carries it over to the new
    // definition.
    void *goal = nullptr;
    int named = 0;
    int context = 0;
    // Set while this expression is being computed, so that a definition that leads back to itself
    // at run time ends with an error rather than endless recursion.
    bool evaluating = false;
};

// A context's index is the handle callers keep. Growing the vector moves the unique_ptrs but not
// the Context objects, so a Context pointer stays valid until its slot is reset.
std::vector<std::unique_ptr<Context>> contextTable(20);
int currentContext = 0;
// The expressions being evaluated, innermost last: their context and goal
// information serve the names the dataset value type resolves.
std::vector<Expression *> evaluating;
// For each word an expression uses: the expression words that use it (counted references).
std::unordered_map<Value *, std::vector<Value *>> dependents;

// Returns a borrowed pointer, good only while some value still holds the expression. Callers drop
// their value reference early only where the word itself keeps holding it.
Expression *expression_of(Value *v)
{
    return v && v->type == AexprExpressionType ? static_cast<Expression *>(aval_raw_ptr(v)) : nullptr;
}

// A successful lookup also makes the context current, which later decides where names resolve when
// no expression is being evaluated. Lookups that must not have this effect index the table
// directly. A negative index, one past the end or an emptied slot gives null and leaves the
// current context alone.
Context *context_at(int index)
{
    if (index < 0 || index >= (int)contextTable.size() || !contextTable[(size_t)index])
        return nullptr;
    currentContext = index;
    return contextTable[(size_t)index].get();
}

bool undefined(Value *word) { return word && (word->flags & kFlagUndefined); }

// The name of a word or string that heads a member access.
std::string head_name(Value *v)
{
    const char *text = v && v->type == AvocWord ? avoc_word_name(v) : aval_string_text(v);
    return text ? text : "";
}

void report_pending()
{
    if (AerrFlag) {
        aerr_add_location();
        aerr_report();
    }
}

// The vocabulary an entry works in: the named one or the context's own; error
// 228 when it does not exist.
Value *entry_vocabulary(const Context *c, const char *voc, std::string &name)
{
    // Null and empty both select the context's own name. The chosen name goes back to the caller,
    // who needs its text for as long as a VocabularyScope points at it; the returned vocabulary is
    // a reference the caller frees.
    name = voc && *voc ? voc : c->name;
    Value *vocabulary = avoc_find(name.c_str());
    if (!vocabulary)
        aerr_process_error("KSL", 228, "could not find default vocabulary on read", "%s", name.c_str());
    return vocabulary;
}

// The type system passes the address of the value's storage, which holds one Expression pointer,
// hence the double indirection. The owner is not released, because the word holds the expression
// and counting the other direction too would keep both alive forever; the goal is not owned
// either.
void free_expression(void *data)
{
    Expression *e = *static_cast<Expression **>(data);
    if (!e)
        return;
    aprg_free_inst_list(e->code);
    for (Value *w : e->words)
        aval_free_value(w);
    for (MemberReference &m : e->members) {
        aval_free_value(m.head);
        aval_free_value(m.dotted);
        for (AvalModEntry &a : m.accesses)
            aval_free_value(a.value);
    }
    aval_free_value(e->cached);
    delete e;
}

// Tells the context's notifier that a name is wanted or no longer wanted. A member access is
// announced by its head name and its accesses, a plain word by its own name with no accesses. A
// null context, which is what a deleted one looks like in the table, or an absent hook makes this
// a no-op.
void notify_name(const Context *c, bool registering, Value *word, Value *user, const MemberReference *member = nullptr)
{
    if (!c || !c->notify)
        return;
    auto fn = registering ? c->notify->register_name : c->notify->unregister_name;
    if (!fn)
        return;
    if (member) {
        // The hook takes a writable array while the member is const, so it gets a copy of the
        // entries. The values inside are still the expression's own references.
        std::vector<AvalModEntry> accesses = member->accesses;
        fn(head_name(member->head).c_str(), (int)accesses.size(), accesses.data(), c->userData, user);
    } else
        fn(avoc_word_name(word), 0, nullptr, c->userData, user);
}

// The member access whose dotted word this is, or null for a plain word.
const MemberReference *member_of(const Expression *e, Value *word)
{
    for (const MemberReference &m : e->members)
        if (m.dotted == word)
            return &m;
    return nullptr;
}

// Marks every expression that depends on the word, directly or through other
// expressions, dirty and modified, and clears its error so it is computed again.
void reset_dependents(Value *word)
{
    // If b uses a and c uses b, a change of a finds b in the table, marks it and queues it, then
    // finds c through b. The starting word gets no mark of its own unless it is reached as a
    // dependent. Cached results stay in place here and are discarded when the marked word is next
    // evaluated.
    std::vector<Value *> pending{word};
    std::unordered_set<Value *> seen{word};
    while (!pending.empty()) {
        Value *w = pending.back();
        pending.pop_back();
        auto it = dependents.find(w);
        if (it == dependents.end())
            continue;
        for (Value *d : it->second) {
            d->flags = (uint16_t)((d->flags | kFlagDirty | kFlagModified) & ~kFlagHasError);
            // Queueing a word once keeps the walk finite even if the dependencies form a loop, and
            // keeps shared dependents from being expanded repeatedly.
            if (seen.insert(d).second)
                pending.push_back(d);
        }
    }
}

// Undoes register_dependencies and must run while the expression still holds its words, since the
// table's keys are uncounted pointers to them. The owner is removed from the list of each word
// used, its counted reference is released, and a list that becomes empty leaves the table.
void drop_dependencies(Value *owner, Expression *e)
{
    Context *c = contextTable[(size_t)e->context].get();
    for (Value *ref : e->words) {
        auto it = dependents.find(ref);
        if (it != dependents.end()) {
            auto &list = it->second;
            auto at = std::find(list.begin(), list.end(), owner);
            if (at != list.end()) {
                aval_free_value(*at);
                list.erase(at);
            }
            if (list.empty())
                dependents.erase(it);
        }
        // Mirrors the registration: a word that is still undefined was announced to the notifier,
        // so that interest is withdrawn.
        if (undefined(ref))
            notify_name(c, false, ref, ref, member_of(e, ref));
    }
}

// Announces the undefined words to the notifier, since their values may have to come from outside,
// then enters the owner under each word used. The search before the insert keeps an owner from
// being listed, and counted, twice.
void register_dependencies(Value *owner, Expression *e)
{
    Context *c = contextTable[(size_t)e->context].get();
    for (Value *ref : e->words)
        if (undefined(ref))
            notify_name(c, true, ref, ref, member_of(e, ref));
    for (Value *ref : e->words) {
        auto &list = dependents[ref];
        if (std::find(list.begin(), list.end(), owner) == list.end())
            list.push_back(aval_dup_value(owner));
        // Without this mark a new value for the word would not reach word_changed, and the results
        // that depend on it would stay stale.
        ref->flags |= kFlagCallback;
    }
}

// A word that carries the callback mark got a new value.
void word_changed(Value *word, Value *oldValue)
{
    // The old expression's links go first, because they are found through its own word list. The
    // dependents are then marked, and only after that is the new expression linked. Setting the
    // owner here also covers expressions put into a word by a route other than aexpr_read.
    if (Expression *old = expression_of(oldValue))
        drop_dependencies(word, old);
    reset_dependents(word);
    Value *now = avoc_get_word(word);
    if (Expression *e = expression_of(now)) {
        e->owner = word;
        register_dependencies(word, e);
    }
    aval_free_value(now);
}

// True when the expression reaches the target word through its references or
// the expressions of the words it references.
bool is_circular(Expression *e, Value *target)
{
    // Walks outward from the new expression through the values the words hold now, so it can run
    // before the target gets its new value. For a = b + 1 with b = a * 2, the walk goes from the
    // new expression to b, and from b's expression to a, which is the target.
    std::vector<Expression *> pending{e};
    std::unordered_set<Expression *> seen{e};
    while (!pending.empty()) {
        Expression *x = pending.back();
        pending.pop_back();
        // The head needs its own test, since the word list holds just the dotted word. Defining x
        // as x.size depends on the word x.size, which is not x, yet it still needs x itself.
        for (const MemberReference &m : x->members)
            if (m.head == target)
                return true;
        for (Value *ref : x->words) {
            if (ref == target)
                return true;
            Value *value = avoc_get_word(ref);
            Expression *next = expression_of(value);
            // The reference can go at once: the word still holds the expression, so next stays
            // usable.
            aval_free_value(value);
            if (next && seen.insert(next).second)
                pending.push_back(next);
        }
    }
    return false;
}

// Takes over the caller's reference. A value whose type can compute a current form is replaced by
// that form and released; other values pass through unchanged, so plain variables and expressions
// can be handled alike.
Value *current_result(Value *v)
{
    if (v && v->type->current) {
        Value *c = v->type->current(v, 0, nullptr);
        aval_free_value(v);
        return c;
    }
    return v;
}

// Returns a new reference to the cached result, computing it first when it is absent or the owner
// is dirty. A failure marks the owner with an error, and later calls skip the computation until
// something clears that mark, such as a changed dependency or aexpr_modify. This keeps a broken
// expression from running and reporting over and over.
Value *evaluate_expression(Expression *e)
{
    Value *owner = e->owner;
    if (owner && (owner->flags & kFlagDirty)) {
        aval_free_value(e->cached);
        e->cached = nullptr;
    }
    if (!e->cached && !(owner && (owner->flags & kFlagHasError))) {
        if (e->evaluating) {
            aerr_set("KSL", 260, "circular definition in expression", "%s", owner ? avoc_word_name(owner) : "tmp");
            return nullptr;
        }
        e->evaluating = true;
        // The innermost entry supplies the context and goal to aexpr_resolve and
        // aexpr_context_word while the instructions run, so the push and pop must stay paired
        // around the run.
        evaluating.push_back(e);
        ++ArunExpressionContextActive;
        int ok = arun_execute_instruction_list(e->code, nullptr);
        --ArunExpressionContextActive;
        evaluating.pop_back();
        // aexpr_read compiles the text as an assignment to EvaluationResult, so the answer is
        // fetched from that word. The result may itself be an expression, which current_result
        // evaluates; the evaluating mark is still set at this point, so a path back to this
        // expression is caught.
        Value *result = ok ? current_result(autil_find_word_value("KSL", "EvaluationResult")) : nullptr;
        e->evaluating = false;
        if (result) {
            e->cached = result;
            // The dirty mark is cleared only on success. After a failure the owner stays dirty as
            // well as in error.
            if (owner)
                owner->flags &= (uint16_t)~kFlagDirty;
        } else if (owner)
            owner->flags |= kFlagHasError;
    }
    return aval_dup_value(e->cached);
}

Value *expression_current(Value *v, int, AvalModEntry *) { return evaluate_expression(expression_of(v)); }

// Evaluates first, then applies the accesses to the result, so indexing a word that holds an
// expression works as if it held the plain result. A result type without a get hook gives null.
Value *expression_get(Value *v, int count, AvalModEntry *entries)
{
    Value *result = expression_current(v, 0, nullptr);
    if (count == 0 || !result)
        return result;
    Value *indexed = result->type->get ? result->type->get(result, count, entries) : nullptr;
    aval_free_value(result);
    return indexed;
}

// Method 0 reports the type of the cached result without triggering an evaluation. With no result,
// or one marked out of date, it answers 0 and leaves the answer untouched.
int expression_query(Value *v, int method, void *answer)
{
    Expression *e = expression_of(v);
    if (method != 0 || !e || !e->cached || (e->owner && (e->owner->flags & kFlagDirty)))
        return 0;
    *static_cast<TYPE_DEFINITION **>(answer) = e->cached->type;
    return 1;
}

// The words an expression reads, each once, without the result word; a word
// or string followed by member accesses (S.S21) is a member access, which
// depends on the word of its dotted name in the vocabulary (made undefined when
// missing) rather than on its head.
void collect_references(Expression *e, Value *vocabulary)
{
    auto add_word = [&](Value *w) {
        if (std::find(e->words.begin(), e->words.end(), w) == e->words.end())
            e->words.push_back(aval_dup_value(w));
    };
    // Scans the instructions for literals. A word x followed by the members b and c produces the
    // single dotted name x.b.c, and the word of that name is what the expression depends on.
    // Strings count only as the head of such a chain; other literals are ignored.
    for (Instruction *i = e->code; i; i = i->next) {
        if (i->kind != kLiteral || !i->value)
            continue;
        Value *v = i->value;
        Instruction *last = i;
        std::string dotted = head_name(v);
        std::vector<AvalModEntry> accesses;
        if (v->type == AvocWord || v->type == AvalString)
            for (Instruction *j = i->next; j && j->kind == kLiteral && j->value && j->value->type == AvocMember;
                 j = j->next) {
                const char *member = avoc_member_name(j->value);
                // A "*" member ends the chain, so the dependency is on the part of the name before
                // it.
                if (std::strcmp(member, "*") == 0)
                    break;
                dotted += std::strcmp(member, ".") == 0 ? "." : "." + std::string(member);
                // These values are borrowed from the instructions; they are duplicated further
                // down only if the member access is kept.
                accesses.push_back({0, j->value});
                last = j;
            }
        if (!accesses.empty()) {
            Value *word = avoc_find_word_no_search(vocabulary, dotted.c_str());
            if (!word && (word = avoc_add_word(vocabulary, dotted.c_str())))
                avoc_set_word_undefined(word, 1);
            // A repeated member access finds its dotted word already recorded and adds nothing.
            if (word && !member_of(e, word)) {
                MemberReference m;
                m.head = aval_dup_value(v);
                m.dotted = aval_dup_value(word);
                for (AvalModEntry a : accesses)
                    m.accesses.push_back({a.kind, aval_dup_value(a.value)});
                e->members.insert(e->members.begin(), std::move(m));
                add_word(word);
            }
            aval_free_value(word);
            // Jumps over the accesses already consumed, so the scan resumes after the whole chain.
            i = last;
        } else if (v->type == AvocWord && std::strcmp(avoc_word_name(v), "EvaluationResult") != 0)
            add_word(v);
    }
}

// Switches the AdbgVoc name for the length of a block and restores it on every exit path. Only the
// pointer is stored, so the string given must outlive the scope; callers declare the string first
// so that it is destroyed last.
struct VocabularyScope {
    const char *saved = AdbgVoc;
    explicit VocabularyScope(const char *voc) { AdbgVoc = voc; }
    ~VocabularyScope() { AdbgVoc = saved; }
};

// Visits the start word and every word the visit pushes, each once, with a work
// list rather than recursion (chains of expressions can be long).
template <typename Visit> void walk_words(Value *start, Visit visit)
{
    std::vector<Value *> pending{start};
    std::unordered_set<Value *> seen{start};
    auto push = [&](Value *w) {
        if (seen.insert(w).second)
            pending.push_back(w);
    };
    while (!pending.empty()) {
        Value *w = pending.back();
        pending.pop_back();
        visit(w, push);
    }
}

// Calls `visit` for every own word of the context's vocabulary that holds an expression.
template <typename Visit> void for_each_expression_word(int index, Visit visit)
{
    Context *c = context_at(index);
    for (int i = 0; c && i < avoc_word_count(c->vocabulary); ++i) {
        Value *word = avoc_word_at(c->vocabulary, i);
        Value *value = avoc_get_word(word);
        if (expression_of(value))
            visit(word);
        aval_free_value(value);
    }
}

// A word that is defined; otherwise the error for a missing word or for an undefined one.
bool defined_word(Value *word, int number, const char *notWord)
{
    if (!word || word->type != AvocWord) {
        aerr_process_error("KSL", number, notWord, nullptr);
        return false;
    }
    if (undefined(word)) {
        aerr_process_error("KSL", 228, "expression undefined ", "%s", avoc_word_name(word));
        return false;
    }
    return true;
}

// Asks the expression's context whether it can supply an undefined reference:
// a plain word by its name, a member access by its head name and accesses.
bool resolvable(const Expression *e, Value *ref)
{
    Context *owner = contextTable[(size_t)e->context].get();
    if (!owner || !owner->resolver)
        return false;
    int status = 10;
    const char *name = avoc_word_name(ref);
    if (const MemberReference *m = member_of(e, ref)) {
        std::vector<AvalModEntry> accesses = m->accesses;
        return owner->resolver(head_name(m->head).c_str(), (int)accesses.size(), accesses.data(), owner->userData,
                               e->goal, &status, nullptr, name);
    }
    return owner->resolver(name, 0, nullptr, owner->userData, e->goal, &status, nullptr, name);
}

// What a missing reference adds to the list of missing terms: the word, or the
// member access itself as a modifier (a new reference either way).
Value *missing_item(const Expression *e, Value *ref)
{
    const MemberReference *m = member_of(e, ref);
    if (!m)
        return aval_dup_value(ref);
    std::vector<AvalModEntry> accesses;
    for (const AvalModEntry &a : m->accesses)
        accesses.push_back({a.kind, aval_dup_value(a.value)});
    return aval_create_modifier_list(m->head, (int)accesses.size(), accesses.data());
}

// Removes every space and tab, inner ones included, so "my name " becomes "myname".
std::string trimmed_blanks(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}
} // namespace

// May be called repeatedly, and aexpr_create_context does so each time; the type is created on the
// first call only. Installing word_changed is what connects a new word value to the dependency
// tracking.
void aexpr_initialize()
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    if (!AexprExpressionType) {
        AexprExpressionType = aval_new_type("expression", sizeof(Expression *));
        AexprExpressionType->free = free_expression;
        AexprExpressionType->current = expression_current;
        AexprExpressionType->get = expression_get;
        AexprExpressionType->query = expression_query;
    }
    aexpr_create_dataset_type();
    avocWordChanged = word_changed;
}

int aexpr_create_context(const char *name, const char *parent, void *userData, AexprResolver resolver,
                         const AexprNotifyOps *notify)
{
    aexpr_initialize();
    // Takes the first free slot, so the index of a deleted context can be handed out again. With
    // the initial 20 slots full the search stops at 20, the table grows to 40 and slot 20 is used.
    size_t slot = 0;
    while (slot < contextTable.size() && contextTable[slot])
        ++slot;
    if (slot == contextTable.size())
        contextTable.resize(contextTable.size() + 20);
    // A missing, empty or unknown parent falls back to the KSL vocabulary.
    Value *parentVoc = avoc_find(parent && *parent ? parent : "KSL");
    if (!parentVoc)
        parentVoc = avoc_find("KSL");
    auto c = std::make_unique<Context>();
    c->vocabulary = avoc_create(name, parentVoc);
    aval_free_value(parentVoc);
    c->name = name;
    c->userData = userData;
    c->resolver = resolver;
    c->notify = notify;
    contextTable[slot] = std::move(c);
    currentContext = (int)slot;
    // The context is already in the table when the notifier receives the two callbacks.
    if (notify && notify->register_setup)
        notify->register_setup(userData, change_callback, send_callbacks_callback);
    return (int)slot;
}

// The lookup makes the index current just before its slot is emptied, so code that uses
// currentContext must still check the slot for null. Expressions can outlive their context, which
// is why the dependency and resolver code also tests for a null context.
void aexpr_delete_context(int index)
{
    if (Context *c = context_at(index)) {
        aval_free_value(c->vocabulary);
        contextTable[(size_t)index].reset();
    }
}

// Looks at the first equals sign only. "a = b+1" gives the name a, while "a==b", "a<=b" and "a!=b"
// are comparisons and give no name. "=5" returns true with an empty name, which aexpr_isvalid_name
// then rejects. The output string is untouched when the result is false.
bool aexpr_getname_from_string(const char *text, std::string &name)
{
    const char *equal = text ? std::strchr(text, '=') : nullptr;
    if (!equal)
        return false;
    if ((equal > text && std::strchr("!<>", equal[-1])) || equal[1] == '=')
        return false;
    name = trimmed_blanks(std::string(text, (size_t)(equal - text)));
    return true;
}

// A dot or digit is refused only at the start: "x2" and "a.b" pass, "2x" and ".b" do not. The loop
// ends before the terminator, which matters because strchr would otherwise match it.
int aexpr_isvalid_name(const char *text)
{
    if (!text || !*text || *text == '.' || (*text >= '0' && *text <= '9'))
        return 0;
    for (const char *p = text; *p; ++p)
        if (std::strchr("\t\n\v\f\r !%&()*+-/:<>?@[]|~", *p))
            return 0;
    return 1;
}

// Compiles the text into a word of the vocabulary, or into a word called tmp when no name is
// given. The caller gets a word even if compiling fails or the definition is circular, and
// recognises that by the word being undefined; null means that no word could be obtained at all.
Value *aexpr_read(int index, const char *voc, const char *text, void *goal)
{
    Context *c = context_at(index);
    std::string vocName;
    Value *vocabulary = c && text ? entry_vocabulary(c, voc, vocName) : nullptr;
    if (!vocabulary)
        return nullptr;
    VocabularyScope scope(vocName.c_str());
    std::string name;
    bool named = aexpr_getname_from_string(text, name);
    Value *word = nullptr;
    if (named && !aexpr_isvalid_name(name.c_str())) {
        aerr_set("KSL", 0, "invalid expression name", "%s", name.c_str());
    } else if (named) {
        Value *found = avoc_find_word(vocabulary, name.c_str());
        Value *value = found && !undefined(found) ? avoc_get_word(found) : nullptr;
        // The first lookup supplies any defined value visible under the name, and one that is not
        // an expression blocks the definition. The second looks for the vocabulary's own word,
        // which may be reused only if undefined and unprotected. After y = x.len is read, the word
        // x.len exists but is undefined, so it can still be defined later.
        Value *own = avoc_find_word_no_search(vocabulary, name.c_str());
        if (value && !expression_of(value))
            aerr_set("KSL", 0, aprg_function_data(value) ? "already defined as a function" : "already defined as a variable",
                     "%s", name.c_str());
        else if (own && (!undefined(own) || avoc_get_word_protect(own)))
            aerr_set("KSL", 0, "already defined as an expression", "%s", name.c_str());
        else
            word = avoc_add_word(vocabulary, name.c_str());
        aval_free_value(found);
        aval_free_value(value);
        aval_free_value(own);
    } else
        word = avoc_create_word("tmp", nullptr);
    if (!word) {
        report_pending();
        aval_free_value(vocabulary);
        return nullptr;
    }
    // Keeps what follows the same equals sign that ended the name. "a = b+1" is compiled as
    // "EvaluationResult=( b+1);", and evaluate_expression later reads that word.
    std::string body = named ? std::strchr(text, '=') + 1 : text;
    std::string statement = "EvaluationResult=(" + body + ");";
    Instruction *code = nullptr;
    agramExpressionContext = 1;
    int compiled = agram_read_comd(vocName.c_str(), statement.c_str());
    // The mode must be off again before anything else is compiled, whether or not this text was
    // accepted.
    agramExpressionContext = 0;
    if (compiled)
        code = aprg_pop_instruction_list();
    else
        aprg_free_instruction_list();
    // Undefined until the definition is known to be good, so the failure paths can simply leave
    // the word as it is.
    avoc_set_word_undefined(word, 1);
    if (code && !AerrFlag) {
        auto *e = new Expression;
        e->code = code;
        collect_references(e, vocabulary);
        e->owner = word;
        e->goal = goal;
        e->named = named;
        e->context = index;
        Value *value = aval_create_raw_ptr(AexprExpressionType, e);
        // Checked before the expression is put into the word. If it is rejected, the release of
        // value below drops it without it having been linked into the dependency table.
        if (is_circular(e, word)) {
            aerr_set("KSL", 260, "circular definition in expression", "%s", name.c_str());
            avoc_put_word(word, nullptr);
        } else {
            avoc_set_word_undefined(word, 0);
            // The callback mark has to be on before the put, since that is what makes word_changed
            // run and register the dependencies. The dirty mark forces a computation at the first
            // evaluation.
            word->flags |= kFlagDirty | kFlagCallback;
            avoc_put_word(word, value);
            // Protection guards the definition against aexpr_add_expr and a second read;
            // aexpr_modify and aexpr_delete lift it before changing the value.
            avoc_set_word_protect(word, 1);
            // Each expression that used the word while it was undefined registered the name once,
            // so it is unregistered once per dependent: two dependents give two calls. With no
            // dependents a single call is made.
            auto it = dependents.find(word);
            if (it == dependents.end() || it->second.empty())
                notify_name(c, false, word, word);
            else
                for (size_t d = 0; d < it->second.size(); ++d)
                    notify_name(c, false, word, word);
        }
        aval_free_value(value);
    } else {
        aprg_free_inst_list(code);
        if (!AerrFlag)
            aerr_set("KSL", 228, "error in expression definition ", "%s", name.c_str());
    }
    report_pending();
    aval_free_value(vocabulary);
    return word;
}

Value *aexpr_modify(int index, const char *voc, Value *word, const char *text)
{
    if (!word)
        return aexpr_read(index, voc, text, nullptr);
    if (word->type != AvocWord) {
        aerr_process_error("KSL", 261, "expression expected", nullptr);
        return nullptr;
    }
    Context *c = context_at(index);
    std::string vocName;
    Value *vocabulary = c ? entry_vocabulary(c, voc, vocName) : nullptr;
    if (!vocabulary)
        return nullptr;
    Value *own = avoc_find_word_no_search(vocabulary, avoc_word_name(word));
    Value *value = avoc_get_word(word);
    // The goal is saved before the old expression is replaced, so the new definition resolves
    // names against the same one.
    void *goal = expression_of(value) ? expression_of(value)->goal : nullptr;
    aval_free_value(value);
    // aexpr_read refuses a defined or protected word, so the word is opened up first. This is done
    // only when it is the vocabulary's own word; the references are needed just for the
    // comparison.
    if (own == word) {
        avoc_set_word_undefined(word, 1);
        avoc_set_word_protect(word, 0);
    }
    aval_free_value(own);
    aval_free_value(vocabulary);
    Value *result = aexpr_read(index, voc, text, goal);
    // Succeeds only when the new text defines this same word. If reading failed or produced
    // another word, the old word loses its value and is left undefined and unprotected, and the
    // return value is whatever aexpr_read gave.
    if (result == word && !undefined(word))
        word->flags |= kFlagModified;
    else {
        word->flags |= kFlagDirty;
        if (!avoc_put_word(word, nullptr))
            aerr_set("KSL", 262, "cannot set up expression", "%s", avoc_word_name(word));
        avoc_set_word_undefined(word, 1);
        avoc_set_word_protect(word, 0);
    }
    // An error from the earlier definition must not block evaluation of the new one.
    word->flags &= (uint16_t)~kFlagHasError;
    report_pending();
    return result;
}

// The word itself survives, empty and undefined, because other expressions may still refer to it.
// The undefined mark is lifted for the put and set again only once that has succeeded.
int aexpr_delete(int index, const char *, Value *word)
{
    Context *c = context_at(index);
    if (!word || word->type != AvocWord) {
        aerr_process_error("KSL", 264, "cannot delete expression", nullptr);
        return 0;
    }
    avoc_set_word_undefined(word, 0);
    avoc_set_word_protect(word, 0);
    int ok = avoc_put_word(word, nullptr);
    if (!ok) {
        aerr_process_error("KSL", 264, "cannot delete expression", "%s", avoc_word_name(word));
        return 0;
    }
    word->flags |= kFlagUndefined | kFlagDirty | kFlagModified;
    // The dependents now refer to an undefined name again, so the notifier is told once for each
    // of them, the reverse of the unregistering done in aexpr_read.
    auto it = dependents.find(word);
    if (it != dependents.end())
        for (Value *d : it->second)
            notify_name(c, true, word, d);
    return ok;
}

// Works for words with plain values too, since current_result passes those through. The result is
// a reference the caller owns, or null if the word is unusable or the evaluation failed.
Value *aexpr_evaluate(int index, const char *voc, Value *word)
{
    Context *c = context_at(index);
    if (!defined_word(word, 228, "Invalid expression"))
        return nullptr;
    std::string vocName = voc && *voc ? voc : c ? c->name : "KSL";
    VocabularyScope scope(vocName.c_str());
    Value *value = avoc_get_word(word);
    Value *result = current_result(value);
    report_pending();
    return result;
}

// Works toward the words an expression uses, the opposite direction to reset_dependents. If c uses
// b and b uses a, resetting c also discards the results of b and a, provided each is an expression
// with a result.
Value *aexpr_reset_result(Value *word, const char *)
{
    walk_words(word, [](Value *w, auto &push) {
        Value *value = avoc_get_word(w);
        if (Expression *e = expression_of(value)) {
            w->flags |= kFlagDirty;
            // Noted before the result is dropped, because it decides whether to go deeper. The
            // walk stops at an expression that had no result.
            bool hadResult = e->cached != nullptr;
            aval_free_value(e->cached);
            e->cached = nullptr;
            if (hadResult)
                for (Value *ref : e->words)
                    push(ref);
        }
        aval_free_value(value);
    });
    return word;
}

void aexpr_reset_modified_flag(int index)
{
    // The dirty mark is kept, so stale results are still recomputed; clearing the error mark lets
    // failed expressions be tried again.
    for_each_expression_word(index, [](Value *word) { word->flags &= (uint16_t)~(kFlagModified | kFlagHasError); });
}

// Returns a list of the undefined terms that the context cannot supply, following defined words
// into their own expressions. Null means that nothing is missing.
Value *aexpr_terms_exist(int index, const char *, Value *word)
{
    Context *c = context_at(index);
    if (!defined_word(word, 261, "expression expected"))
        return nullptr;
    Value *list = nullptr;
    std::unordered_set<Value *> listed;
    walk_words(word, [&](Value *w, auto &push) {
        Value *value = avoc_get_word(w);
        Expression *e = expression_of(value);
        for (Value *ref : e ? e->words : std::vector<Value *>{}) {
            if (!undefined(ref)) {
                push(ref);
                continue;
            }
            // An undefined word is put to the resolver once per call, however many expressions use
            // it.
            if (listed.insert(ref).second && !resolvable(e, ref)) {
                Value *item = missing_item(e, ref);
                Value *longer = aval_insert_list_item(list, item);
                aval_free_value(item);
                aval_free_value(list);
                list = longer;
            }
        }
        aval_free_value(value);
    });
    (void)c;
    return list;
}

namespace {
// Names are compared by text, so a memo should not be shared between vocabularies that give one
// name different meanings.
AexprResolvedName *memo_find(AexprResolvedName *memo, const char *name)
{
    for (; memo; memo = memo->next)
        if (name && std::strcmp(memo->name, name) == 0)
            return memo;
    return nullptr;
}

void memo_add(AexprResolvedName **memo, const char *name, int allExist)
{
    auto *entry = static_cast<AexprResolvedName *>(std::malloc(sizeof(AexprResolvedName)));
    if (!entry)
        aerr_memory_error();
    // The entry and its name come from malloc and strdup, so aexpr_free_resolved_list must release
    // them with free.
    entry->name = strdup(name ? name : "");
    entry->allExist = allExist;
    entry->next = *memo;
    *memo = entry;
}

// Takes no ownership of the item: the caller still frees its own reference. The old list is
// released and replaced by the extended one.
void push_front(Value **list, Value *item)
{
    Value *longer = aval_insert_list_item(*list, item);
    aval_free_value(*list);
    *list = longer;
}
} // namespace

// The expression words are checked depth first with an explicit stack (no
// recursion as deep as a chain of expressions); each finished word enters the
// memo as complete when it added nothing to the list.
Value *aexpr_terms_exist_with_list(int index, const char *voc, Value *word, AexprResolvedName **memo)
{
    if (!memo)
        return aexpr_terms_exist(index, voc, word);
    if (!defined_word(word, 261, "expression expected"))
        return nullptr;
    // A remembered word is not searched again. When it was incomplete the answer is the integer 10
    // in place of a list, so callers must accept a non-null result that names no terms.
    if (AexprResolvedName *hit = memo_find(*memo, avoc_word_name(word)))
        return hit->allExist ? nullptr : aval_create_raw_integer(10);
    struct Pending {
        Value *word;
        std::vector<Value *> refs;
        size_t next;
        // The list length when the word was entered. If a and then b are entered at length 0 and b
        // adds one term, both finish at length 1 and both are recorded as incomplete.
        int lengthBefore;
        Expression *expression;
    };
    Value *list = nullptr;
    std::unordered_set<Value *> listed, open;
    std::vector<Pending> stack;
    auto enter = [&](Value *w) {
        Value *value = avoc_get_word(w);
        Expression *e = expression_of(value);
        // The word holds the expression; the reference taken here is not needed.
        aval_free_value(value);
        open.insert(w);
        stack.push_back({w, e ? e->words : std::vector<Value *>{}, 0, aval_list_length(list), e});
    };
    enter(word);
    while (!stack.empty()) {
        Pending &top = stack.back();
        if (top.next >= top.refs.size()) {
            memo_add(memo, avoc_word_name(top.word), aval_list_length(list) == top.lengthBefore);
            open.erase(top.word);
            stack.pop_back();
            continue;
        }
        Value *ref = top.refs[top.next++];
        if (undefined(ref)) {
            if (listed.insert(ref).second && !resolvable(top.expression, ref)) {
                Value *item = missing_item(top.expression, ref);
                push_front(&list, item);
                aval_free_value(item);
            }
            continue;
        }
        Value *value = avoc_get_word(ref);
        bool isExpression = expression_of(value) != nullptr;
        aval_free_value(value);
        // Plain variables have nothing to follow, and a word still open on the stack is already
        // being checked, so skipping it stops a loop.
        if (!isExpression || open.count(ref))
            continue;
        if (AexprResolvedName *hit = memo_find(*memo, avoc_word_name(ref))) {
            // The placeholder 10 makes the list longer, so the words now open are also recorded as
            // incomplete although the missing terms are not repeated.
            if (!hit->allExist) {
                Value *ten = aval_create_raw_integer(10);
                push_front(&list, ten);
                aval_free_value(ten);
            }
            continue;
        }
        // Must stay the last step of the pass: pushing can move the stack's storage, after which
        // the reference top is no longer valid.
        enter(ref);
    }
    return list;
}

// Returns null so the caller can clear its memo pointer in the same assignment.
AexprResolvedName *aexpr_free_resolved_list(AexprResolvedName *list)
{
    while (list) {
        AexprResolvedName *next = list->next;
        std::free(list->name);
        std::free(list);
        list = next;
    }
    return nullptr;
}

// Checks the text without defining anything. Returns 1 when it is acceptable; the column and
// message are written only on failure, so both must be supplied.
int aexpr_syntax_check(const char *text, int *column, std::string &message)
{
    std::string name;
    if (aexpr_getname_from_string(text, name) && !aexpr_isvalid_name(name.c_str())) {
        *column = 1;
        message = "ERROR:    (column 1) Invalid expression name.";
        return 0;
    }
    std::string statement = std::string(text ? text : "") + ";";
    if (autil_check_syntax(statement.c_str()))
        return 1;
    message = autil_get_error();
    // "column " is seven characters, so for a message containing "column 12" the number is read
    // from just after it and gives 12. A message without a column gives 0.
    const char *at = std::strstr(message.c_str(), "column ");
    *column = at ? std::atoi(at + 7) : 0;
    return 0;
}

// Stores a ready-made value under a name in the context's vocabulary. A protected word, such as
// one defined by aexpr_read, is refused. On success the caller receives a reference to the word.
Value *aexpr_add_expr(int index, const char *name, Value *value)
{
    Context *c = context_at(index);
    Value *vocabulary = c ? avoc_find(c->name.c_str()) : nullptr;
    if (!vocabulary) {
        std::fputs("ERROR: could not find default vocabulary on read\n", stderr);
        return nullptr;
    }
    Value *word = avoc_add_word(vocabulary, name);
    aval_free_value(vocabulary);
    if (!word)
        return nullptr;
    if (avoc_get_word_protect(word)) {
        aerr_process_error("KSL", 228, "cannot redefine expression ", "%s", name);
        aval_free_value(word);
        return nullptr;
    }
    avoc_set_word_undefined(word, 0);
    word->flags |= kFlagDirty;
    avoc_put_word(word, value);
    return word;
}

// Given to the notifier at set-up so that it can report an outside change. The expressions that
// use the word are marked, but the word itself is not.
void change_callback(int, Value *word) { reset_dependents(word); }

void send_callbacks_callback(int index, void (*function)(Value *word), int mask)
{
    for_each_expression_word(index, [&](Value *word) {
        // Bits of the mask other than dirty and modified are ignored, so a mask without either
        // calls nothing.
        if (word->flags & mask & (kFlagDirty | kFlagModified))
            function(word);
    });
}

Value *aexpr_context_word(const char *name)
{
    // While an expression runs, its own context wins over the current one, because any call that
    // looks up another context in the meantime moves currentContext.
    int index = evaluating.empty() ? currentContext : evaluating.back()->context;
    Context *c = index >= 0 && index < (int)contextTable.size() ? contextTable[(size_t)index].get() : nullptr;
    return c && name ? avoc_find_word_no_search(c->vocabulary, name) : nullptr;
}

int aexpr_context_in_use() { return evaluating.empty() ? currentContext : evaluating.back()->context; }

// Asks the context's resolver for a value during evaluation, passing the goal of the innermost
// expression, or null when none is running. Returns 0 when there is no context or resolver,
// otherwise what the resolver answers.
int aexpr_resolve(const char *name, int count, AvalModEntry *entries, const char *fullName, Value **out)
{
    const Expression *e = evaluating.empty() ? nullptr : evaluating.back();
    int index = e ? e->context : currentContext;
    Context *c = index >= 0 && index < (int)contextTable.size() ? contextTable[(size_t)index].get() : nullptr;
    if (!c || !c->resolver)
        return 0;
    int status = 0;
    return c->resolver(name, count, entries, c->userData, e ? e->goal : nullptr, &status, out, fullName);
}

// The word is returned without adding a reference, so the caller must not free it.
Value *aexpr_owner_word(Value *expression)
{
    Expression *e = expression_of(expression);
    return e ? e->owner : nullptr;
}

// Unlike the entries that go through context_at, this leaves the current context unchanged. The
// vocabulary comes back as a counted reference for the caller to free.
Value *aexpr_context_vocabulary(int index)
{
    Context *c = index >= 0 && index < (int)contextTable.size() ? contextTable[(size_t)index].get() : nullptr;
    return c ? aval_dup_value(c->vocabulary) : nullptr;
}
