// The registration table of the linear models: its names and order, the
// record set that recognises the family's own records by identity, and the
// install that registers each name once however often it is called.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "admin/device_registry.h"
#include "ardent_objects/userdefs.h"
#include "devices/devices.h"
#include "devices/linear_model_table.h"
#include "devices/usermod/substrate_link.h"
#include "utils/records.h"

namespace {

int registrations_of(const char *name)
{
    int count = 0;
    for (int k = 0; k < gDeviceCount; ++k)
        if (gDeviceDescriptor[k] && gDeviceDescriptor[k]->name && std::strcmp(gDeviceDescriptor[k]->name, name) == 0)
            ++count;
    return count;
}

const DeviceDescriptor *registered(const char *name)
{
    for (int k = 0; k < gDeviceCount; ++k)
        if (gDeviceDescriptor[k] && gDeviceDescriptor[k]->name && std::strcmp(gDeviceDescriptor[k]->name, name) == 0)
            return gDeviceDescriptor[k];
    return nullptr;
}

int user_eval(const char *, int, double, double *out, int, UserParamValue *, void *, void **)
{
    out[0] = 1.0;
    out[1] = 0.0;
    return 0;
}
USER_MODEL UserCompiled = {2, "UM_NOT_OF_THE_TABLE", nullptr, 1, nullptr, 0, USER_Y_PARAMETERS, user_eval};

} // namespace

// The table holds the 166 names once each, in registration order: the
// positions checked are those the families are counted by (1, 23, 24, 29,
// 49, 91, 166).
TEST(LinearModelTable, HoldsEveryNameOnceInItsOrder)
{
    const auto table = distributed::linear_model_table();
    ASSERT_EQ(table.size(), 166u);
    const struct {
        size_t position; // from 1
        const char *name;
    } marks[] = {{1, "MSCTL"},   {8, "MSTAPER"},  {10, "MSTEE"},     {11, "MSCROSS"},        {12, "MCROS"},
                 {23, "MSTL"},   {24, "SLSTEP"},  {29, "CAPP2"},     {49, "PC_Corner"},      {76, "MLIN"},
                 {91, "MTEE"},   {165, "RWGT"},   {166, "vsgf_device"}};
    for (const auto &mark : marks)
        EXPECT_STREQ(table[mark.position - 1].name, mark.name) << mark.position;
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_STRNE(table[i].name, table[j].name) << i << " " << j;
}

// Before the first install of the process no record is the family's (an
// earlier test may have built the registry already); after it each built
// record is and a user-compiled record is not. Every name is registered
// once, and a second install without a rebuilt registry adds nothing.
TEST(LinearModelTable, InstallRegistersEachNameOnce)
{
    const auto table = distributed::linear_model_table();
    if (gDeviceCount == 0) {
        for (const auto &entry : table)
            EXPECT_FALSE(is_new_tarsus_model(entry.record)) << entry.name;
    }
    EXPECT_FALSE(is_new_tarsus_model(&UserCompiled));
    initialize_device_descriptors();
    const int count = gDeviceCount;
    for (const auto &entry : table) {
        EXPECT_EQ(registrations_of(entry.name), 1) << entry.name;
        const DeviceDescriptor *kind = registered(entry.name);
        ASSERT_NE(kind, nullptr) << entry.name;
        // A built model is a kind that runs; the others answer that they are
        // not available.
        EXPECT_EQ(device_kind_available(kind), entry.record != nullptr) << entry.name;
        if (entry.record) {
            EXPECT_TRUE(is_new_tarsus_model(entry.record)) << entry.name;
        }
    }
    EXPECT_EQ(define_linear_model(&UserCompiled), 0);
    EXPECT_FALSE(is_new_tarsus_model(&UserCompiled));
    const int with_user = gDeviceCount;
    EXPECT_EQ(with_user, count + 1);
    install_new_tarsus_models();
    EXPECT_EQ(gDeviceCount, with_user);
    // A rebuilt registry (a later start-up) registers the table again, once.
    initialize_device_descriptors();
    for (const auto &entry : table)
        EXPECT_EQ(registrations_of(entry.name), 1) << entry.name;
}
