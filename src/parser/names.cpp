// The parser's name tables: interned names (so that every other table compares
// names by pointer), scoped variable and cell bindings where the newest binding
// hides the older ones, and the table of device primitives.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "parser/parse_records.h"
#include "parser/st.h"
#include "utils/pmem.h"

st_table *name_table = nullptr;
st_table *reserved_expr_names_table = nullptr;

namespace {
st_table *var_table = nullptr;
st_table *cell_table = nullptr;
st_table *prim_table = nullptr;

struct Binding {
    unsigned short type;
    short level;
    void *datum;
    Binding *next;
};

int compare_text(const char *a, const char *b) { return std::strcmp(a, b); }

Binding *new_binding(int type, int level, void *datum, Binding *next)
{
    Binding *b = static_cast<Binding *>(mm_alloc(ip_mem, sizeof(Binding)));
    if (!b) {
        ip_error(4, nullptr);
        return nullptr;
    }
    b->type = static_cast<unsigned short>(type);
    b->level = static_cast<short>(level);
    b->datum = datum;
    b->next = next;
    return b;
}

void push_binding(st_table *table, const char *name, int type, int level, void *datum)
{
    void **slot = nullptr;
    if (!table || st_find_or_add(table, name, &slot) < 0) {
        ip_error(4, nullptr);
        return;
    }
    Binding *b = new_binding(type, level, datum, static_cast<Binding *>(*slot));
    if (b)
        *slot = b;
}

void pop_binding(st_table *table, const char *name)
{
    void **slot = nullptr;
    if (!table || !name || !st_find(table, name, &slot) || !*slot)
        return;
    Binding *top = static_cast<Binding *>(*slot);
    *slot = top->next;
    mm_free(ip_mem, top);
    if (!*slot) {
        void *key = const_cast<char *>(name);
        st_delete(table, &key, nullptr);
    }
}

Binding *find_binding(st_table *table, const char *name, int type)
{
    void *head = nullptr;
    if (!table || !name || !st_lookup(table, name, &head))
        return nullptr;
    for (Binding *b = static_cast<Binding *>(head); b; b = b->next)
        if (type <= 0 || b->type == type)
            return b;
    return nullptr;
}

void (*cell_visitor)(ip_cell *) = nullptr;
st_retval visit_cell(char *, char *record, char *)
{
    Binding *b = reinterpret_cast<Binding *>(record);
    if (b && cell_visitor)
        cell_visitor(static_cast<ip_cell *>(b->datum));
    return ST_CONTINUE;
}
} // namespace

int ip_init_tables()
{
    name_table = st_init_table(compare_text, st_strhash);
    var_table = st_init_table(st_ptrcmp, st_ptrhash);
    cell_table = st_init_table(st_ptrcmp, st_ptrhash);
    prim_table = st_init_table(st_ptrcmp, st_ptrhash);
    reserved_expr_names_table = st_init_table(st_ptrcmp, st_ptrhash);
    if (!name_table || !var_table || !cell_table || !prim_table || !reserved_expr_names_table) {
        ip_error(4, nullptr);
        return 0;
    }
    return 1;
}

void ip_free_tables()
{
    for (st_table **table : {&name_table, &var_table, &cell_table, &prim_table, &reserved_expr_names_table}) {
        if (*table)
            st_free_table(*table);
        *table = nullptr;
    }
}

const char *ip_add_name(const char *text)
{
    if (!text)
        return nullptr;
    void *found = nullptr;
    if (name_table && st_lookup(name_table, text, &found))
        return static_cast<const char *>(found);
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(ip_stack ? sm_alloc(ip_stack, static_cast<int>(n)) : nullptr);
    if (!copy || !name_table) {
        ip_error(4, nullptr);
        return nullptr;
    }
    std::memcpy(copy, text, n);
    if (st_add_direct(name_table, copy, copy) < 0)
        ip_error(4, nullptr);
    return copy;
}

const char *ip_look_name(const char *text)
{
    void *found = nullptr;
    if (!name_table || !text || !st_lookup(name_table, text, &found))
        return nullptr;
    return static_cast<const char *>(found);
}

void ip_free_name(const char *text)
{
    if (!name_table || !text)
        return;
    void *key = const_cast<char *>(text);
    st_delete(name_table, &key, nullptr);
}

void ip_ins_var(const char *name, int type, void *datum, int level)
{
    push_binding(var_table, name, type, level, datum);
}

void ip_del_var(const char *name) { pop_binding(var_table, name); }

void *ip_look_var(const char *name, int *type, int *level)
{
    Binding *b = find_binding(var_table, name, type ? *type : 0);
    if (!b)
        return nullptr;
    if (type && *type <= 0)
        *type = b->type;
    if (level)
        *level = b->level;
    return b->datum;
}

void ip_ins_cell(ip_cell *cell, int kind)
{
    if (cell && cell->name)
        push_binding(cell_table, cell->name, kind, 0, cell);
}

void ip_del_cell(ip_cell *cell)
{
    if (cell)
        pop_binding(cell_table, cell->name);
}

void ip_ins_cell_as(const char *name, ip_cell *cell, int kind)
{
    if (cell && name)
        push_binding(cell_table, name, kind, 0, cell);
}

void ip_del_cell_as(const char *name) { pop_binding(cell_table, name); }

ip_cell *ip_look_cell(const char *name, int kind)
{
    Binding *b = find_binding(cell_table, name, kind);
    return b ? static_cast<ip_cell *>(b->datum) : nullptr;
}

void ip_foreach_cell(void (*fn)(ip_cell *cell))
{
    if (!cell_table)
        return;
    cell_visitor = fn;
    st_foreach(cell_table, visit_cell, nullptr);
    cell_visitor = nullptr;
}

int ip_ins_prim(ip_prim *primitive)
{
    if (!prim_table || !primitive || !primitive->name)
        return 0;
    if (st_lookup(prim_table, primitive->name, nullptr))
        return 0;
    if (st_add_direct(prim_table, primitive->name, primitive) < 0) {
        ip_error(4, nullptr);
        return 0;
    }
    return 1;
}

ip_prim *ip_look_prim(const char *name)
{
    void *found = nullptr;
    if (!prim_table || !name || !st_lookup(prim_table, name, &found))
        return nullptr;
    return static_cast<ip_prim *>(found);
}

int ip_look_id(const char *name, int count, const ip_param *table, int *id)
{
    int low = 0, high = count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        ip_param key{};
        key.name = name;
        int order = ip_cmpparam(&key, &table[middle]);
        if (order == 0) {
            if (id)
                *id = table[middle].id;
            return 1;
        }
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return 0;
}

const char *ip_call_id(int position, const char *name)
{
    static char buffer[32];
    if (name)
        return name;
    std::snprintf(buffer, sizeof buffer, "%d", position);
    return buffer;
}

int ip_tag_models(int x) { return x; }
