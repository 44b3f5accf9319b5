// libcrypto's functions as the widgets' settings cipher calls them, each
// forwarding to the real one in libcrypto, which is opened on the first
// call. Only a widget with settings ever needs them, while linking libcrypto
// maps it into the widget runtime at start, with its relocations and start-up
// work: about 1.5 MB of resident pages for a runtime that has no widget yet.
// The names and prototypes are OpenSSL's own, so the cipher is written
// against OpenSSL as usual; the definitions are hidden, so the program
// resolves its calls to them and libcrypto is never interposed. A caller of
// another libcrypto function fails to link, which is the signal to add it.

#include "kiv/foundation/OnDemandLibraries.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

namespace {

#define KIV_CRYPTO_TEXT(x) #x
#define KIV_CRYPTO_SONAME(major) "libcrypto.so." KIV_CRYPTO_TEXT(major)

void* realSymbol(const char* name)
{
    // The soname of the major version compiled against.
    static const OnDemandLibraries libraries{KIV_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR)};
    return libraries.symbol(0, name);
}

template <typename Function>
Function* real(const char* name)
{
    return reinterpret_cast<Function*>(realSymbol(name));
}

} // namespace

// Looks the real function up once per function, on its first call.
#define KIV_REAL(name) static auto* const realFunction = real<decltype(::name)>(#name)

// Without the library every call fails as libcrypto reports a failure: 0 or
// -1 for the calls that answer 1 on success, null for the constructors.
extern "C" {

int RAND_bytes(unsigned char* buf, int num)
{
    KIV_REAL(RAND_bytes);
    return realFunction ? realFunction(buf, num) : 0;
}

const EVP_CIPHER* EVP_aes_256_gcm(void)
{
    KIV_REAL(EVP_aes_256_gcm);
    return realFunction ? realFunction() : nullptr;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void)
{
    KIV_REAL(EVP_CIPHER_CTX_new);
    return realFunction ? realFunction() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx)
{
    KIV_REAL(EVP_CIPHER_CTX_free);
    if (realFunction)
        realFunction(ctx);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr)
{
    KIV_REAL(EVP_CIPHER_CTX_ctrl);
    return realFunction ? realFunction(ctx, type, arg, ptr) : 0;
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv)
{
    KIV_REAL(EVP_EncryptInit_ex);
    return realFunction ? realFunction(ctx, cipher, impl, key, iv) : 0;
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl)
{
    KIV_REAL(EVP_EncryptUpdate);
    return realFunction ? realFunction(ctx, out, outl, in, inl) : 0;
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl)
{
    KIV_REAL(EVP_EncryptFinal_ex);
    return realFunction ? realFunction(ctx, out, outl) : 0;
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv)
{
    KIV_REAL(EVP_DecryptInit_ex);
    return realFunction ? realFunction(ctx, cipher, impl, key, iv) : 0;
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl)
{
    KIV_REAL(EVP_DecryptUpdate);
    return realFunction ? realFunction(ctx, out, outl, in, inl) : 0;
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl)
{
    KIV_REAL(EVP_DecryptFinal_ex);
    return realFunction ? realFunction(ctx, outm, outl) : 0;
}

int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n)
{
    KIV_REAL(EVP_EncodeBlock);
    return realFunction ? realFunction(t, f, n) : 0;
}

int EVP_DecodeBlock(unsigned char* t, const unsigned char* f, int n)
{
    KIV_REAL(EVP_DecodeBlock);
    return realFunction ? realFunction(t, f, n) : -1;
}

} // extern "C"
