/*
 * Decrypts one AES-128-CBC segment through OpenSSL's EVP interface, whose final step checks and
 * strips the PKCS#7 padding.
 */
#include "jobs/manifest/segment_crypto.h"

#include <openssl/evp.h>

#include <memory>

namespace clipvane {

bool DecryptAes128Cbc(const std::string& data, const std::array<std::uint8_t, 16>& key,
                      const std::array<std::uint8_t, 16>& iv, std::string& plain) {
    if (data.empty() || data.size() % 16 != 0)
        return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1)
        return false;
    // The EVP update may write up to one block more than its input, so the buffer gets an extra 16
    // bytes.
    plain.resize(data.size() + 16);
    int length = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &length, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + length, &last) != 1)
        return false;
    // Update plus final, e.g. 48 bytes in, 32 from update and 12 from final when 4 bytes were
    // padding.
    plain.resize(static_cast<std::size_t>(length + last));
    return true;
}

} // namespace clipvane
