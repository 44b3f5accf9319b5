// The application's monitoring setting.
#include "ModelTestSupport.h"

#include "kiv/foundation/CRegistry.h"

namespace {

// The match is exact and case-sensitive: L"FALSE", L"0" and an empty string leave monitoring on,
// just as a missing value does.
TEST(KivMediaAppMonitoring, OnlyTheTextFalseSwitchesMonitoringOff)
{
    const struct {
        const wchar_t* value;
        bool enabled;
    } cases[] = {{nullptr, true}, {L"false", false}, {L"true", true}, {L"FALSE", true}, {L"", true}, {L"0", true}};
    for (const auto& c : cases) {
        TempRoot root;
        // A null value writes nothing, so the first case asks the app without any stored setting.
        if (c.value) {
            ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config",
                                                            L"kivMedia.monitoring.enabled", c.value));
        }
        CKivMediaApp app;
        EXPECT_EQ(app.isMonitoringEnabled(), c.enabled) << (c.value ? "value" : "missing");
    }
}

} // namespace
