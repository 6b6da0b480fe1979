// One row per parameter: the expansions that turn a kind's list of
// parameter rows into both its ParamDef table (name, help, attribute words,
// unit, type) and its field rows (member, given mark, check, recompute bits,
// sensitivity step, flags, initial value), so that each parameter is written
// once. A kind writes its list as
//
//   #define KIND_ROWS(REAL, GIVEN, FIELD, HELP) REAL(...) GIVEN(...) FIELD(...) HELP(...) ...
//
// where
//   REAL(id, Name, attributes, unit, help, field...)  a real parameter held in member Name;
//   GIVEN(id, Name, Given, attributes, unit, help, field...)
//                                                     the same, marking the bool member Given;
//   FIELD(id, "name", Member, field type, given mark, attributes, unit, help type, help, field...)
//                                                     any other row;
//   HELP(id, "name", attributes, unit, help type, help)
//                                                     a help line without a field: a second name
//                                                     or text of an id above, or a parameter the
//                                                     kind reads by hand.
// (The four names are the macro's parameters, so no member may bear one.)
// "field..." are the ParamField members after the given mark, as designated
// initialisers (.check, .recompute, .step, .flags, .initial, ...). The list
// is expanded by
//
//   ParamDef KindParams[] = {KIND_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
//   #define ZV_ROW_RECORD KindRecord
//   const ParamField kKindFields[] = {KIND_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
//   #undef ZV_ROW_RECORD
//
// A list may pass one position twice, or ZV_ROW_NONE, to split its rows
// over several field tables.
#pragma once
#include "admin/param_fields.h"
#include "utils/records.h"

#define ZV_DEF_R(id, name, attrs, unit, text, ...) {id, #name, 0, text, attrs, unit, kTypeReal},
#define ZV_DEF_G(id, name, given, attrs, unit, text, ...) {id, #name, 0, text, attrs, unit, kTypeReal},
#define ZV_DEF_F(id, name, member, type, given, attrs, unit, def_type, text, ...)                                   \
    {id, name, 0, text, attrs, unit, def_type},
#define ZV_DEF_D(id, name, attrs, unit, def_type, text) {id, name, 0, text, attrs, unit, def_type},

#define ZV_FIELD_R(id, name, attrs, unit, text, ...) ZV_FIELD(ZV_ROW_RECORD, id, Real, name, {}, __VA_ARGS__),
#define ZV_FIELD_G(id, name, given, attrs, unit, text, ...)                                                         \
    ZV_FIELD(ZV_ROW_RECORD, id, Real, name, ZV_GIVEN(ZV_ROW_RECORD, given), __VA_ARGS__),
#define ZV_FIELD_F(id, name, member, type, given, attrs, unit, def_type, text, ...)                                 \
    ZV_FIELD(ZV_ROW_RECORD, id, type, member, given, __VA_ARGS__),
#define ZV_ROW_NONE(...)
