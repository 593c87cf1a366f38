/*
 * Checks the SHA-256 helpers against fixed digests by two routes: byte strings through HashBytes,
 * and a scratch file through HashFd with a hasher and a buffer the test owns. Both routes hash the
 * same million-byte text, so they must agree on one digest. The file test ends with a descriptor
 * that cannot be read, to check the error text.
 */
#include "soft/crypto.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "soft/test_support.h"
#include "testing/scratch_dir.h"

namespace talvex::soft {
namespace {

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Result<Sha256Digest> d = HashBytes(c.data);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(HexDigest(*d), c.hex) << c.data.size() << " bytes";
  }
}

// A file longer than one read, hashed twice with the same hasher: the
// second digest must not carry state over from the first.
TEST(Sha256Test, FileAcrossReadsAndReuse) {
  test::ScratchDir tmp;
  testing::WriteFile(tmp / "a", std::string(1000000, 'a'));
  Result<Sha256> hasher = Sha256::Create();
  ASSERT_TRUE(hasher) << hasher.error().message();
  std::string buffer;
  // HashFd reads from the descriptor's position, so each round opens the file anew; the hasher and
  // the buffer are what carries over.
  for (int round = 0; round < 2; ++round) {
    int fd = open((tmp / "a").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Result<Sha256Digest> d = HashFd(*hasher, fd, tmp / "a", buffer);
    close(fd);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(HexDigest(*d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
  // A read error names the file.
  int dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  // Opening a directory succeeds and only reading it fails, so this error has to come from
  // HashFd's read.
  Result<Sha256Digest> bad = HashFd(*hasher, dir, tmp.path(), buffer);
  close(dir);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "read " + tmp.path() + ": is a directory");
}

}  // namespace
}  // namespace talvex::soft
