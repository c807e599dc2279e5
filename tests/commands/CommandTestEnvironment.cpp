// The environment of the command tests: a scratch working directory whose
// history and picture databases open with the tests' keys.

#include "EncryptorUtil.h"
#include "GiftCommandTestSupport.h"
#include "ResourceDatabase.h"
#include "ScratchWorkingDirectory.h"

#include <gtest/gtest.h>

namespace {

class CommandEnvironment : public ScratchWorkingDirectory {
public:
    CommandEnvironment() : ScratchWorkingDirectory("corvalen-commands-") {}

    void SetUp() override
    {
        ScratchWorkingDirectory::SetUp();
        GiftTest::UseScratchDatabases(EncryptorUtil::Encrypt(GiftTest::kResourceKey));
        ASSERT_TRUE(ResourceDatabase::GetInstance().CreateTables());
    }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new CommandEnvironment);

}  // namespace
