// SHA-256 (FIPS 180-4) of a text, computed here rather than through OpenSSL: the interface
// hash is asked for at start-up, and OpenSSL's digests first load its configuration and
// providers, which costs megabytes before any TLS is needed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orvelle {

std::array<uint8_t, 32> sha256(std::string_view data);

}  // namespace orvelle
