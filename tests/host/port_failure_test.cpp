// What the host says when a port does not open: the reason, and for a line the user
// may not open, what gives access to it.
#include <errno.h>
#include <gtest/gtest.h>

#include "run/PortOverride.h"

namespace {

TEST(PortOpenFailure, NamesTheReasonAndTheGroupThatGivesAccess) {
    struct Case {
        status_t result;
        const char* says;
    } cases[] = {
        {-EACCES, "Permission denied: serial lines belong to a group, usually dialout; join it"},
        {-EPERM, "Operation not permitted: serial lines belong to a group, usually dialout"},
        {-ENOENT, "No such file or directory"},
        {B_BAD_VALUE, "not a serial line"},
    };
    for (const Case& c : cases) {
        std::string said = host::describe_open_failure(c.result);
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    }
    EXPECT_EQ(host::describe_open_failure(-ENOENT).find("dialout"), std::string::npos);
}

}  // namespace
