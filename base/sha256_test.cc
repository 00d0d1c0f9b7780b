#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sha256_internal.h"

namespace vantel::base {
namespace sha256_test {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

TEST(Sha256, KnownDigests) {
  // FIPS 180-2's examples, and a length that ends a block exactly.
  const struct {
    std::string data, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Sha256Bytes(c.data)), c.digest) << c.data.size();
    const Sha256Digest d = Sha256(c.data);
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())), c.digest);
    const Sha256Digest portable = internal::PortableSha256(c.data);
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(portable.data()), portable.size())), c.digest);
  }
}

TEST(Sha256, EveryWayTheLastBlockEnds) {
  // Lengths on each side of the padding's edges (55 and 56 bytes: the
  // length fits the last block or needs one more; 63, 119, 120 likewise one
  // block further), bytes of every value among them; digests by Python's
  // hashlib.
  auto bytes = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>((i * 7 + 3) % 256));
    return out;
  };
  const struct {
    std::size_t size;
    std::string digest;
  } cases[] = {
      {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha256Bytes(bytes(c.size))), c.digest) << c.size;
}

TEST(Sha256, TheProcessorsRoundsGiveThePortableDigest) {
  // Every length up to five blocks (each way a message fills and pads its
  // last blocks) and a few of many blocks, bytes of every value: the digest
  // this processor computes, on its SHA extensions where it has them, is
  // the portable rounds' one.
  std::string data;
  for (std::size_t i = 0; i < 70000; ++i) data.push_back(static_cast<char>((i * 131 + i / 251) % 256));
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 320; ++n) sizes.push_back(n);
  for (std::size_t n : {1023, 1024, 1025, 4096 + 55, 65536, 70000}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    const std::string_view part = std::string_view(data).substr(n % 8, n);  // at any alignment
    ASSERT_EQ(Sha256(part), internal::PortableSha256(part)) << n;
  }
}

}  // namespace
}  // namespace sha256_test
}  // namespace vantel::base
