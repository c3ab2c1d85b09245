// SHA-256 of the interface hash: the published vectors, and OpenSSL's digest for every length
// around the block and padding boundaries.
#include "common/sha256.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace orvelle {
namespace {

// Writes two lowercase digits per byte; the third place in the buffer is for snprintf's closing
// zero.
std::string hex(const uint8_t* md, size_t n) {
  std::string out;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

std::string ours(const std::string& text) {
  const auto md = sha256(text);
  return hex(md.data(), md.size());
}

TEST(Sha256, PublishedVectors) {
  EXPECT_EQ(ours(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ours("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes the padding no longer fits beside the length in one 64-byte block, so a second
  // block is needed.
  EXPECT_EQ(ours("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Exactly 15625 full blocks, so the padding gets a block of its own.
  EXPECT_EQ(ours(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, AgreesWithOpenSslAtEveryLengthUpToThreeBlocks) {
  std::string text;
  // Passes the edges at 55, 56, 63 and 64 bytes and their counterparts in the next two blocks.
  for (size_t n = 0; n <= 200; ++n) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(ours(text), hex(md, len)) << n << " bytes";
    // Grows the text by one byte per round, so its length is n at the top of the loop.
    text.push_back(static_cast<char>('!' + n % 90));
  }
}

}  // namespace
}  // namespace orvelle
