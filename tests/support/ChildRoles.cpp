/*
 * Lets a test program act as a child of itself: roles sit in a name table, and a gtest listener
 * added with the first registration runs the role named by TARN_TEST_ROLE at program start and
 * exits with its result.
 */
#include "support/ChildRoles.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

std::map<QString, ChildRole>& roles()
{
    static std::map<QString, ChildRole> table;
    return table;
}

class RolePlayer : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest&) override
    {
        // Roles this table does not know may belong to another listener of the program.
        const auto found = roles().find(qEnvironmentVariable("TARN_TEST_ROLE"));
        if (found == roles().end())
            return;
        const int code = found->second();
        // _exit skips the flushing of stdio buffers, so buffered output is flushed first.
        std::fflush(nullptr);
        ::_exit(code);
    }
};

} // namespace

bool registerChildRole(const char* name, ChildRole role)
{
    if (roles().empty())
        testing::UnitTest::GetInstance()->listeners().Append(new RolePlayer);
    roles()[QString::fromUtf8(name)] = role;
    return true;
}
