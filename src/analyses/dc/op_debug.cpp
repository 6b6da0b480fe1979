// Interactive checks of the operating-point queries on the standard streams,
// for a developer at a terminal: nothing in the program calls them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "analyses/dc/op_point.h"
#include "output/output.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Lines longer than this are cut; the rest of such a line is read as the next.
constexpr int kLineLength = 512;

// Prompts until a line holds a word: the first word goes to `name`, the rest
// stay in `words`. False at the end of the input.
bool read_query(const char *prompt, std::istringstream &words, std::string &name)
{
    char buffer[kLineLength];
    for (;;) {
        std::fprintf(stderr, "%s", prompt);
        if (!std::fgets(buffer, sizeof buffer, stdin))
            return false;
        words.clear();
        words.str(buffer);
        if (words >> name)
            return true;
    }
}

void to_root()
{
    if (sym_root_directory())
        sym_change_directory(sym_root_directory(), ".");
}

} // namespace

int dcopGetVweHandle() { return -1; }

void dcopSubCktNodesTest()
{
    std::istringstream words;
    std::string name;
    while (read_query(" Enter DC SubCkt instance or Node; or <quit> to quit the query \n", words, name) &&
           name != "quit") {
        to_root();
        SubCktNode *record = dcopQuerySubCktNodes(name.c_str());
        dcopDumpSubCktNode(name.c_str(), record);
        dcop_deinit_SubCktNode(record);
    }
}

void dcopDebugTest()
{
    std::istringstream words;
    std::string name, level;
    while (read_query(" Enter DC OP Device: or <quit> to quit the query \n", words, name)) {
        if (name == "quit") {
            dcopSubCktNodesTest();
            return;
        }
        while (words >> level) {
            int number = static_cast<int>(std::strtoul(level.c_str(), nullptr, 10));
            to_root();
            DcopDevInst *record = dcopQueryDevice(name.c_str(), number);
            dcopDumpDevice(name.c_str(), record, number);
            dcop_deinit_DcopDevInst(record);
        }
    }
}
