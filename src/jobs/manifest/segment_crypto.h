#pragma once
// The decryption of HLS segments. Pure functions; OpenSSL's libcrypto.

#include <array>
#include <cstdint>
#include <string>

namespace clipvane {

// AES-128-CBC with PKCS#7 padding, as HLS encrypts a segment. False when the
// bytes are no whole number of blocks or the padding is wrong.
bool DecryptAes128Cbc(const std::string& data, const std::array<std::uint8_t, 16>& key,
                      const std::array<std::uint8_t, 16>& iv, std::string& plain);

} // namespace clipvane
