// The SHA-256 of the compiled rows (tools/rows/sha256.h): the digests of
// the standard's examples, and the same digest by the portable rounds and
// by the x86 SHA extensions (where this processor has them), for every
// length around the block and padding boundaries, fed in pieces of every
// size, and for two streams side by side.
#include "tools/rows/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string hex(const std::array<unsigned char, 32>& d) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string digest_of(const std::string& text, std::size_t piece = 0) {
  ws::sha256::Hash h;
  if (piece == 0) piece = text.size() + 1;
  for (std::size_t at = 0; at < text.size(); at += piece) h.update(text.data() + at, std::min(piece, text.size() - at));
  return hex(h.finish());
}

TEST(Sha256, DigestsOfTheStandardExamples) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest_of(c.text), c.digest) << c.text.size();
    EXPECT_EQ(digest_of(c.text, 7), c.digest) << c.text.size();
  }
}

// The state after n blocks of data by the portable rounds and, where the
// processor has them, by the SHA extensions.
TEST(Sha256, TheExtensionsGiveThePortableRounds) {
  std::vector<unsigned char> data(64 * 40);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + (i >> 8));
  for (std::size_t n = 1; n <= 40; ++n) {
    std::uint32_t portable[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint32_t chosen[8];
    std::copy(std::begin(portable), std::end(portable), chosen);
    ws::sha256::blocks_portable(portable, data.data(), n);
    ws::sha256::blocks(chosen, data.data(), n);
    EXPECT_TRUE(std::equal(std::begin(portable), std::end(portable), chosen)) << n;
#if defined(WS_SHA256_X86)
    if (ws::sha256::have_x86_sha()) {
      std::uint32_t x86[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
      ws::sha256::blocks_x86(x86, data.data(), n);
      EXPECT_TRUE(std::equal(std::begin(portable), std::end(portable), x86)) << n;
    }
#endif
  }
}

// Every length from 0 to three blocks and some, in pieces of 1 to 70 bytes:
// the digest of the whole text at once.
TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>(i * 37 + 11);
  for (std::size_t len = 0; len <= text.size(); ++len) {
    const std::string part = text.substr(0, len);
    const std::string whole = digest_of(part);
    for (std::size_t piece : {1, 3, 55, 56, 63, 64, 65, 70}) EXPECT_EQ(digest_of(part, piece), whole) << len;
  }
}

// Two streams fed side by side, from any point of their blocks, give the
// digests each gives alone.
TEST(Sha256, TwoStreamsSideBySideGiveTheirOwnDigests) {
  std::string a, b;
  for (int i = 0; i < 3000; ++i) a += static_cast<char>(i * 7 + 3), b += static_cast<char>(i * 13 + 5);
  for (std::size_t first : {0, 1, 63, 64, 100}) {
    for (std::size_t size0 : {0, 5, 64, 640, 1000, 2500}) {
      for (std::size_t size1 : {0, 64, 700, 2800}) {
        ws::sha256::Hash h0, h1;
        h0.update(a.data(), first);
        h1.update(b.data(), first / 2);
        ws::sha256::Hash::update_two(h0, a.data() + first, size0, h1, b.data() + first / 2, size1);
        EXPECT_EQ(hex(h0.finish()), digest_of(a.substr(0, first + size0))) << first << " " << size0;
        EXPECT_EQ(hex(h1.finish()), digest_of(b.substr(0, first / 2 + size1))) << first << " " << size1;
      }
    }
  }
}

}  // namespace
