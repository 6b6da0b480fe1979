// The shared walks over a kind's model chain and its instances, on a chain
// built by hand: models without a model record and instances without an
// instance record are passed over, and a visit's failure status stops the
// walk and comes back from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_support.h"

using namespace devices;

namespace {

struct Model {
    int number;
};
struct Record {
    int number;
};

// Three model knots: the anchor without a model record (as a kind's anchor
// is), then models 1 and 2. Model 1 holds instances 11, 12 (without a
// record) and 13; model 2 holds instance 21.
struct Chain {
    Model models[2] = {{1}, {2}};
    Record records[3] = {{11}, {13}, {21}};
    InstKnot instances[4] = {};
    ModelKnot knots[3] = {};

    Chain()
    {
        knots[0].next = &knots[1];
        knots[1].next = &knots[2];
        knots[1].model_data = &models[0];
        knots[2].model_data = &models[1];
        instances[0].instance_data = &records[0];
        instances[2].instance_data = &records[1];
        instances[3].instance_data = &records[2];
        instances[0].next = &instances[1];
        instances[1].next = &instances[2];
        knots[1].first_instance = &instances[0];
        knots[2].first_instance = &instances[3];
        for (InstKnot &instance : instances)
            instance.model = &knots[1];
        instances[3].model = &knots[2];
    }
};

TEST(SharedWalks, VisitOnlyKnotsWithRecordsInChainOrder)
{
    Chain chain;
    std::string seen;
    EXPECT_EQ(for_each_model<Model>(&chain.knots[0],
                                    [&](ModelKnot *, Model *m) { seen += std::to_string(m->number) + " "; }),
              0);
    EXPECT_EQ(seen, "1 2 ");

    seen.clear();
    for_each_instance(&chain.knots[0], [&](InstKnot *instance) {
        seen += std::to_string(record_of<Record>(instance)->number) + " ";
    });
    EXPECT_EQ(seen, "11 13 21 ");

    seen.clear();
    for_each_model_instance<Model, Record>(&chain.knots[0], [&](InstKnot *, Model *m, Record *r) {
        seen += std::to_string(m->number) + ":" + std::to_string(r->number) + " ";
    });
    EXPECT_EQ(seen, "1:11 1:13 2:21 ");
}

// A visit that returns a status: the first nonzero one ends the walk and is
// returned; the rest of the chain is not visited.
TEST(SharedWalks, FirstFailureStatusStopsTheWalk)
{
    struct Case {
        int failing; // the model or instance number that fails; 0 for none
        int status;
        const char *seen;
    };
    const Case model_cases[] = {{0, 0, "1 2 "}, {1, 5, "1 "}, {2, 9, "1 2 "}};
    for (const Case &c : model_cases) {
        Chain chain;
        std::string seen;
        int status = for_each_model<Model>(&chain.knots[0], [&](ModelKnot *, Model *m) {
            seen += std::to_string(m->number) + " ";
            return m->number == c.failing ? c.status : 0;
        });
        EXPECT_EQ(status, c.status) << c.failing;
        EXPECT_EQ(seen, c.seen) << c.failing;
    }
    const Case instance_cases[] = {{0, 0, "11 13 "}, {11, 4, "11 "}, {13, 5, "11 13 "}};
    for (const Case &c : instance_cases) {
        Chain chain;
        std::string seen;
        int status = for_each_instance_of(&chain.knots[1], [&](InstKnot *instance) {
            int number = record_of<Record>(instance)->number;
            seen += std::to_string(number) + " ";
            return number == c.failing ? c.status : 0;
        });
        EXPECT_EQ(status, c.status) << c.failing;
        EXPECT_EQ(seen, c.seen) << c.failing;
    }
}

} // namespace
