// Change lists of a data manager's variables: each watched variable with its
// descriptions, announcements deferred while a batch of changes runs, and the
// three process-wide functions that register, announce and unregister.
#pragma once
#include <cstdio>

#include "gendata/gendata.h"

struct ZVcnotifyDescription {
    char *name;
    ZVdataArrayInfo *array; // the array the name stands for, or NULL
};

struct ZVcnotifyRecord {
    char *variable_name;
    int number; // given by the registration function; -1 until registered
    ZVcnotifyDescription *descriptions;
    int count;
    int capacity;
};

struct ZVcnotify_list;
typedef int (*ZVcnotifyRegister)(ZVdataManager *manager, const char *variable_name, ZVcnotifyRecord *record,
                                 void *user_data);
typedef int (*ZVcnotifySend)(ZVdataManager *manager, int kind, ZVcnotifyRecord *record, void *user_data);
typedef int (*ZVcnotifyUnregister)(ZVdataManager *manager, ZVcnotifyRecord *record, void *user_data);

struct ZVcnotify_list {
    ZVdataManager *manager;
    int registrations;
    ZVcnotifyRecord **records;
    int slot_count;
    int capacity;
    ZVhash *index;
    int deferral;
    int pending[3];
    int (*add)(ZVcnotify_list *list, ZVvar *variable);
    int (*remove)(ZVcnotify_list *list, ZVvar *variable);
    int (*is_deferred)(ZVcnotify_list *list);
    void (*defer)(ZVcnotify_list *list);
    int (*send)(ZVcnotify_list *list, int kind);
    int (*undefer)(ZVcnotify_list *list);
    void (*destroy)(ZVcnotify_list *list);
};

ZVcnotify_list *ZVcnotify_list_new(ZVdataManager *manager);
int ZVcnotify_list_add(ZVcnotify_list *list, ZVvar *variable);
int ZVcnotify_list_remove(ZVcnotify_list *list, ZVvar *variable);
int ZVcnotify_is_deferred(ZVcnotify_list *list);
void ZVcnotify_list_defer_notify(ZVcnotify_list *list);
// Kinds 1 (created), 2 (data changed) and 3; any other kind fails (0).
int ZVcnotify_list_send_notify(ZVcnotify_list *list, int kind);
int ZVcnotify_list_undefer_notify(ZVcnotify_list *list);
void ZVcnotify_list_delete(ZVcnotify_list *list);
ZVcnotifyRecord *ZVcnotify_register_vars(ZVdataManager *manager, ZVcnotifyRecord *record, const char *name,
                                         ZVvariableList *list, int independent, int no_registration);
int ZVcnotify_unregister_vars(ZVdataManager *manager, ZVcnotifyRecord *record);
int ZVcnotify_send_notify(ZVdataManager *manager, ZVcnotifyRecord *record, int kind);
int ZVcnotify_set_fcns(ZVcnotifyRegister registration, ZVcnotifySend send, ZVcnotifyUnregister unregistration,
                       void *user_data);
void ZVcnotify_dump(FILE *out, ZVcnotifyRecord *record);
int ZVcnotify_debug_enable(int value);
void ZVcnotify_record_free(ZVcnotifyRecord *record);
void reinit_gendata_cnotify();
