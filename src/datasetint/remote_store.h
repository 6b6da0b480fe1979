// Store kind 5 over the dataset server, and server datasets as data managers.
#pragma once
#include "datasetint/dataset_server.h"
#include "gendata/gendata.h"

// The open parameters of a server store.
struct ZVvmDatasetParams {
    int handle;     // the messaging handle of the dataset server
    char *path;     // the dataset on the server
    int block_size; // raises the store's minimum window buffer; sent with D_new
    int read_only;  // mode bit 1 of D_new
    int writable;   // mode bit 2
    int third;      // mode bit 4: the dataset starts afresh
    int unused7;
    int buffer_size; // the store's buffer unit when above 16,384
    int size_hint;   // 0 asks for 64 x the minimum buffer, at most 65,536
    int unused10, unused11;
    int store_id; // the server's number of the open dataset, -1 until known
};

extern const ZVvmDescription ZVvmDatasetDescription;
int vmDataset_dump_stats();
void reinit_remote_store();

// A data manager of store kind 5 on the dataset D/N(.ds): flags bit 0 opens
// read-only, bit 4 or 5 writable, bit 5 afresh. NULL for a NULL server, an
// empty name or a path over 1,023 characters, or when the server refuses.
ZVdataManager *dataset_open(DataServer *server, const char *directory, const char *name, int flags, int buffer_size,
                            int block_size);
int dataset_close(ZVdataManager *manager);

// The change-list functions of server datasets (install them with
// ZVcnotify_set_fcns): only managers of store kind 5 take part; for any other
// the registration gives -1 and the other two 1, sending nothing.
struct ZVcnotifyRecord;
int dataset_register_vars(ZVdataManager *manager, const char *variable_name, ZVcnotifyRecord *record, void *);
int dataset_send_notify(ZVdataManager *manager, int kind, ZVcnotifyRecord *record, void *);
int dataset_unregister_vars(ZVdataManager *manager, ZVcnotifyRecord *record, void *);
