/*
 * Checks that registering the classroom family lets the shared factory create each of the three
 * classroom modules from its page name. Each created module has the matching type and reports that
 * same name back.
 */
#include "modules/classroom/unit/ClassroomModuleFixture.h"

#include <memory>

#include "modules/classroom/ClassroomModules.h"
#include "modules/classroom/ImManager.h"
#include "modules/classroom/InteractClassManager.h"
#include "modules/classroom/RtcManager.h"
#include "webhost/RegisterFactory.h"

using ostrel_lumio::ImManager;
using ostrel_lumio::InteractClassManager;
using ostrel_lumio::ModuleBase;
using ostrel_lumio::RegisterFactory;
using ostrel_lumio::RtcManager;

TEST_F(ClassroomModuleTest, TheFamilyGivesTheFactoryItsModulesUnderTheirPageNames)
{
    // Registration must come before createModule is asked for any of these names.
    registerClassroomModules();
    const std::unique_ptr<ModuleBase> classroom(RegisterFactory::instance()->createModule(QStringLiteral("IcManager")));
    const std::unique_ptr<ModuleBase> messages(RegisterFactory::instance()->createModule(QStringLiteral("ImManager")));
    const std::unique_ptr<ModuleBase> media(RegisterFactory::instance()->createModule(QStringLiteral("RtcManager")));
    ASSERT_NE(qobject_cast<InteractClassManager*>(classroom.get()), nullptr);
    ASSERT_NE(qobject_cast<ImManager*>(messages.get()), nullptr);
    ASSERT_NE(qobject_cast<RtcManager*>(media.get()), nullptr);
    EXPECT_EQ(classroom->getJsObjName(), QStringLiteral("IcManager"));
    EXPECT_EQ(messages->getJsObjName(), QStringLiteral("ImManager"));
    EXPECT_EQ(media->getJsObjName(), QStringLiteral("RtcManager"));
    // A null parent means no parent object also deletes the module, which the unique_ptr ownership
    // above relies on.
    EXPECT_EQ(classroom->parent(), nullptr);
}
