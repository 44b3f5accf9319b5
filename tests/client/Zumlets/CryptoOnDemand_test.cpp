#include "kiv/zumlet/ValueCipher.h"

#include "ProcMaps.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <string>

using namespace kiv::zumlet;

// In a program of its own, as the widget runtime links the cipher, and one
// test, since libcrypto stays loaded once a call has opened it.
TEST(CryptoOnDemand, LibcryptoIsMappedOnlyFromTheCiphersFirstCall)
{
    EXPECT_FALSE(mappedInThisProcess("/libcrypto.so")) << "libcrypto is mapped before any cipher call";

    TempRoot root;
    const ValueCipher cipher(root.path());
    ASSERT_TRUE(cipher.usable());
    EXPECT_TRUE(mappedInThisProcess("/libcrypto.so"));
    std::string stored;
    ASSERT_TRUE(cipher.encipher("secret value", stored));
    EXPECT_EQ(0u, stored.rfind(ValueCipher::kMark, 0)) << stored;
    EXPECT_EQ(std::string::npos, stored.find("secret"));
    EXPECT_EQ("secret value", cipher.decipher(stored));
    EXPECT_EQ("secret value", ValueCipher(root.path()).decipher(stored)) << "the key file is kept";
    char& inside = stored[stored.size() / 2];
    inside = inside == 'A' ? 'B' : 'A';
    EXPECT_EQ(stored, cipher.decipher(stored)) << "a text that does not authenticate is read as written";
}
