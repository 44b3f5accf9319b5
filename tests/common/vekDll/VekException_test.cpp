#include "kiv/vek/VekException.h"

#include "kiv/vek/VUtil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <typeinfo>

namespace {

// A kind with a code of its own, as modules derive them.
class NotFound : public VekException {
public:
    NotFound() : VekException(404, L"not found") {}
};

} // namespace

TEST(VekException, ConstructionCopyAndAssignment)
{
    VekException plain;
    EXPECT_EQ(plain.getCode(), -1);
    EXPECT_STREQ(plain.getMessage(), L"");
    VekException nullMessage(static_cast<const wchar_t*>(nullptr));
    EXPECT_STREQ(nullMessage.getMessage(), L"");

    const std::wstring longText(300, L'x');
    VekException cut(longText.c_str());
    EXPECT_EQ(cut.getCode(), -1);
    EXPECT_EQ(std::wstring(cut.getMessage()), longText.substr(0, 255));

    NotFound nf;
    VekException copy(nf);
    EXPECT_EQ(copy.getCode(), 404);
    EXPECT_STREQ(copy.getMessage(), L"not found");
    plain = nf;
    EXPECT_EQ(plain.getCode(), 404);
    EXPECT_STREQ(plain.getMessage(), L"not found");

    VekInvalidParameterException bad(L"bad");
    EXPECT_EQ(bad.getCode(), 1);
}

// A handler that catches std::exception logs the reason, not the type.
TEST(VekException, WhatGivesTheMessageInUtf8OrTheCode)
{
    const std::wstring longText(300, L'\u00e9');
    const struct {
        VekException e;
        std::string what;
    } cases[] = {
        {VekInvalidParameterException(L"StreamingProfile::init : audio codec is missing"),
         "StreamingProfile::init : audio codec is missing"},
        {NotFound(), "not found"},
        {VekException(L"caf\u00e9 \u266b"), "caf\xc3\xa9 \xe2\x99\xab"},
        {VekException(longText.c_str()), [] { std::string s; for (int i = 0; i < 255; ++i) s += "\xc3\xa9"; return s; }()},
        {VekException(), "bus error -1"},
        {VekException(static_cast<const wchar_t*>(nullptr)), "bus error -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(c.e.what()), c.what);
        try {
            throw c.e;
        } catch (const std::exception& caught) {
            EXPECT_EQ(std::string(caught.what()), c.what);
        }
    }
    VekException assigned;
    assigned = NotFound();
    EXPECT_STREQ(assigned.what(), "not found");
}

TEST(VekException, TypesLiveInTheSharedLibraryAndAreCaughtByTheBase)
{
    // The type information and the key function must be libVek.so's own,
    // exported copies, or a module's throw would not match a catch inside
    // the library. (The program may hold a relocated copy of the type
    // information object itself; the library still defines and exports it.)
    void* lib = dlopen("libVek.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << "libVek.so is not loaded";
    for (const char* symbol : {"_ZTI12VekException", "_ZTI28VekInvalidParameterException", "_ZTV12VekException"})
        EXPECT_NE(dlsym(lib, symbol), nullptr) << symbol;
    for (const char* keyFunction : {"_ZN12VekExceptionD2Ev", "_ZN28VekInvalidParameterExceptionD2Ev"}) {
        Dl_info info{};
        void* address = dlsym(RTLD_DEFAULT, keyFunction);
        ASSERT_NE(address, nullptr) << keyFunction;
        ASSERT_NE(dladdr(address, &info), 0);
        EXPECT_NE(std::string(info.dli_fname).find("libVek.so"), std::string::npos) << keyFunction << " in " << info.dli_fname;
    }
    dlclose(lib);
    VARIANT empty;
    VariantInit(&empty);
    try {
        VUtil::GetArrayLength(empty);
        FAIL() << "no exception";
    } catch (const VekException& e) {
        EXPECT_EQ(e.getCode(), 1);
        EXPECT_NE(dynamic_cast<const VekInvalidParameterException*>(&e), nullptr);
    }
}
