/*
 * Exercises the file helpers of util/fs.h on a real file system: replacing a file atomically,
 * writing in place to devices and pipes, reading whole files, making folders, and deciding which
 * symbolic links a write may follow. The tests share a fixture that gives them a scratch folder,
 * and counting the names left there shows whether a temporary file stayed behind. An Error
 * converts to true on failure, so ASSERT_FALSE around a write or MakeDirs demands success. Many
 * failures are compared by their full message, so a change of wording in the helpers has to be
 * made here too. The two tests about link ownership need root and are skipped without it.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/scoped.h"
#include "testing/scratch_dir.h"

namespace talvex::util {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  // Uses stat, so for a link this is the mode of its target. The mask keeps the setuid, setgid and
  // sticky bits beside the nine permission bits and drops the file type.
  mode_t Mode(const std::string& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Nothing but the named entries remains in the folder (no temporary files).
  size_t Entries() {
    // Not recursive: only names directly in dir_ count, hidden ones included, and a link counts as
    // one entry whatever it leads to.
    return static_cast<size_t>(std::distance(stdfs::directory_iterator(dir_), {}));
  }

  // Must stay declared before dir_, whose initializer calls path() on it; members are initialized
  // in the order of declaration.
  test::ScratchDir scratch_{"talvex-fs-test"};
  const std::string dir_ = scratch_.path();
};

TEST_F(FsTest, WriteFileAtomicModesAndLinks) {
  const std::string file = dir_ + "/a.yaml";
  // Pins the process umask for this scope, so the modes checked below do not depend on the
  // environment of the run.
  const test::ScopedUmask mask(022);
  ASSERT_FALSE(WriteFileAtomic(file, "one\n", 0600));
  EXPECT_EQ(*ReadFile(file), "one\n");
  EXPECT_EQ(Mode(file), 0600u);

  // An existing file keeps its bits.
  chmod(file.c_str(), 0640);
  // Asks for 0600 while the file has 0640, so the mode check can tell kept bits from newly applied
  // ones.
  ASSERT_FALSE(WriteFileAtomic(file, "two\n", 0600));
  EXPECT_EQ(*ReadFile(file), "two\n");
  EXPECT_EQ(Mode(file), 0640u);

  // A link keeps being a link; the file it leads to is replaced.
  const std::string link = dir_ + "/link.yaml";
  // The relative target is resolved from the folder that holds the link, not from the working
  // directory of the test.
  ASSERT_EQ(symlink("a.yaml", link.c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(link, "three\n", 0644));
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_EQ(*ReadFile(file), "three\n");
  // Two names are a.yaml and link.yaml; a temporary file left by one of the three writes would
  // make it three.
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(FsTest, RelativeLinkInsideALinkedFolder) {
  // srv/sub -> real/deep; real/deep/c.yaml -> ../x.yaml means real/x.yaml.
  ASSERT_FALSE(MakeDirs(dir_ + "/real/deep"));
  ASSERT_EQ(symlink("real/deep", (dir_ + "/sub").c_str()), 0);
  ASSERT_EQ(symlink("../x.yaml", (dir_ + "/real/deep/c.yaml").c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/real/x.yaml", "old", 0644));
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/sub/c.yaml", "new", 0644));
  EXPECT_EQ(*ReadFile(dir_ + "/real/x.yaml"), "new");
  // Joining "../x.yaml" to the path as spelled, through sub, would put the file here instead of in
  // real.
  EXPECT_FALSE(stdfs::exists(dir_ + "/x.yaml"));
}

// A file is read whole, to the byte, whether its size says how much there
// is (a regular file, large or not) or not (a file of /proc says 0); a limit
// refuses what is over it and takes what is at it.
TEST_F(FsTest, ReadFileWholeAndItsLimit) {
  std::string big(200000, 'x');
  // The line breaks sit 61 bytes apart, a distance that divides no power of two, so a block of
  // such a size that is lost or read twice changes the content and not just the length.
  for (size_t i = 0; i < big.size(); i += 61) big[i] = '\n';
  struct Case {
    std::string name, content;
    size_t max_size;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"empty", "", SIZE_MAX, false},
      {"larger than one read's buffer", big, SIZE_MAX, false},
      {"at the limit", "four", 4, false},
      {"over the limit", "four", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ + "/read";
    // The same path serves all the cases; each pass replaces what the one before it wrote.
    ASSERT_FALSE(WriteFileAtomic(file, c.content));
    Result<std::string> got = ReadFile(file, c.max_size);
    if (c.refused) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "read " + file + ": " + ErrnoText(EFBIG));
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->size(), c.content.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 bytes.
    EXPECT_TRUE(*got == c.content);
  }
  Result<std::string> status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
  // With a reported size of 0, comparing the size with the limit would let this file through; the
  // limit has to hold for the bytes really read.
  EXPECT_EQ(ReadFile("/proc/self/status", 4).error().message(), "read /proc/self/status: " + ErrnoText(EFBIG));
}

// A plain blocking open of a FIFO for reading waits until a writer comes, so a regression would
// show as a hang and not as a failed check. Without a writer the read is at its end at once, hence
// the empty content.
TEST_F(FsTest, ReadFileOfAFifoWithoutWriterDoesNotWait) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = ReadFile(fifo);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "");
}

TEST_F(FsTest, WriteFileAtomicFailuresLeaveNothingBehind) {
  const std::string sub = dir_ + "/sub";
  ASSERT_FALSE(MakeDirs(sub + "/deeper", 0755));
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value back. A
  // umask of 022 leaves 0755, one of 077 leaves 0700.
  EXPECT_EQ(Mode(sub), 0755u & ~[] { mode_t m = umask(0); umask(m); return m; }());

  Error e = WriteFileAtomic(sub, "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "open " + sub + ": is a directory");
  // The one entry is sub itself; the refused write left no temporary file next to it.
  EXPECT_EQ(Entries(), 1u);

  e = WriteFileAtomic(dir_ + "/missing/x", "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("no such file or directory"), std::string::npos) << e.message();
}

// Links planted by another user: the owners and modes that decide whether
// root follows a link. Needs root, to give links and folders away.
TEST_F(FsTest, LinksFollowedOnlyWhereNoOtherUserCouldPlantThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links and folders to uid 65534";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
  };
  // Read together, the rows give the rule: root follows a link that is its own or that belongs to
  // the owner of the folder. Another user's link is followed only if the folder is neither sticky
  // nor writable by others; 01755 is refused for the sticky bit alone, 0777 for the write bits
  // alone.
  const std::vector<Case> cases = {
      {"planted in a sticky world-writable folder", 01777, 0, kOther, false},
      {"own link in a sticky world-writable folder", 01777, 0, 0, true},
      {"the folder owner's link in a sticky folder", 01777, kOther, kOther, true},
      {"another user's link in a non-sticky root folder", 0755, 0, kOther, true},
      {"planted in a world-writable folder", 0777, 0, kOther, false},
      {"planted in a sticky folder nobody else may write", 01755, 0, kOther, false},
  };
  const std::string victim = dir_ + "/victim";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the content for each case. The victim exists from the second pass on and keeps its
    // 0600 bits.
    ASSERT_FALSE(WriteFileAtomic(victim, "secret\n", 0600));
    const std::string folder = dir_ + "/shared";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), c.folder_owner, c.folder_owner), 0);
    // The mode given to mkdir is filtered by the umask, that of chmod is not, so the exact bits,
    // the sticky one among them, are set here.
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const std::string link = folder + "/out.yaml";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Has to be lchown: chown would follow the link and give the victim away, leaving the owner of
    // the link unchanged.
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);

    Error e = WriteFileAtomic(link, "written\n", 0644);
    if (c.followed) {
      EXPECT_FALSE(e) << e.message();
      EXPECT_EQ(*ReadFile(victim), "written\n");
      EXPECT_EQ(Mode(victim), 0600u);
      EXPECT_TRUE(stdfs::is_symlink(link));
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.message(), "拒绝跟随符号链接 " + link +
                                 ": 链接属于其他用户 (uid 65534)，且所在目录带粘滞位或可被他人写入");
      EXPECT_EQ(*ReadFile(victim), "secret\n");
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder), {}), 1);
    // Removes the link but not what it leads to, so victim survives, and the next pass can make
    // the folder afresh.
    stdfs::remove_all(folder);
  }
}

// Below an output root the tree may be someone else's: their link, in
// their own folder, must not lead root's writes out of it.
TEST_F(FsTest, LinksBelowAnOutputRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a tree to uid 65534";
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_FALSE(MakeDirs(elsewhere));
  struct Case {
    const char* what;
    uid_t tree_owner;
    const char* folders;  // below the root, the link "etc" among them
    bool followed;
  };
  const std::vector<Case> cases = {
      {"root's own tree", 0, "etc", true},
      {"another user's tree, link as a folder", 65534, "etc", false},
      {"another user's tree, link further down", 65534, "a/etc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(WriteFileAtomic(elsewhere + "/x.conf", "keep\n", 0644));
    const std::string root = dir_ + "/tree";
    // The folder that holds the link: the root itself for "etc", root/a for "a/etc".
    const std::string holder = stdfs::path(root + "/" + c.folders).parent_path();
    ASSERT_FALSE(MakeDirs(holder));
    ASSERT_EQ(symlink(elsewhere.c_str(), (root + "/" + c.folders).c_str()), 0);
    // The iterator does not descend into linked folders by default, and lchown acts on the link
    // itself, so elsewhere and its file keep their owner. The root is not among the entries and is
    // given away separately below.
    for (const auto& entry : stdfs::recursive_directory_iterator(root))
      ASSERT_EQ(lchown(entry.path().c_str(), c.tree_owner, c.tree_owner), 0);
    ASSERT_EQ(chown(root.c_str(), c.tree_owner, c.tree_owner), 0);

    // The full path as a reader would spell it; WriteFileIn gets it next to the folder handle and
    // the bare name.
    const std::string shown = root + "/" + c.folders + "/x.conf";
    auto dir = MakeDirsBelow(root, c.folders, 0755);
    if (c.followed) {
      ASSERT_TRUE(dir.ok()) << dir.error().message();
      ASSERT_FALSE(WriteFileIn(*dir, "x.conf", shown, "new\n", 0644));
      EXPECT_EQ(*ReadFile(elsewhere + "/x.conf"), "new\n");
    } else {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().message(),
                "拒绝跟随符号链接 " + root + "/" + c.folders + ": 所在目录属于其他用户 (uid 65534)");
      // Nor through a deeper path that would need the link to be made.
      EXPECT_FALSE(MakeDirsBelow(root, std::string(c.folders) + "/new", 0755).ok());
      EXPECT_FALSE(stdfs::exists(elsewhere + "/new"));
      EXPECT_EQ(*ReadFile(elsewhere + "/x.conf"), "keep\n");
    }
    // The last part alone, in a folder of the tree.
    ASSERT_EQ(symlink((elsewhere + "/x.conf").c_str(), (holder + "/f.conf").c_str()), 0);
    ASSERT_EQ(lchown((holder + "/f.conf").c_str(), c.tree_owner, c.tree_owner), 0);
    // The parent of "etc" is the empty path, which opens the root itself; that of "a/etc" is "a".
    // Either way this is the holder folder, reached without crossing a link, so it opens even in
    // another user's tree.
    auto top = MakeDirsBelow(root, stdfs::path(c.folders).parent_path().string(), 0755);
    ASSERT_TRUE(top.ok()) << top.error().message();
    Error e = WriteFileIn(*top, "f.conf", holder + "/f.conf", "last\n", 0644);
    // The link f.conf has the owner of the tree, so it is followed in just the case where the
    // folder link was.
    EXPECT_EQ(bool(e), !c.followed) << e.message();
    EXPECT_EQ(*ReadFile(elsewhere + "/x.conf"), c.followed ? "last\n" : "keep\n");
    stdfs::remove_all(root);
  }
}

TEST_F(FsTest, DevicesAndFifosAreWrittenInPlace) {
  // /dev/null, also through a link to it: still the device afterwards.
  const std::string null_link = dir_ + "/null";
  ASSERT_EQ(symlink("/dev/null", null_link.c_str()), 0);
  for (const std::string& path : {std::string("/dev/null"), null_link}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(WriteFileAtomic(path, "x", 0644));
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Checking the device number as well catches a replacement by some other character device. As
    // root, a write that renamed a new file over the path would destroy the device for the whole
    // system.
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
  }

  // A FIFO with a reader gets the bytes; one without fails at once.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Error e = WriteFileAtomic(fifo, "lost", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "管道 " + fifo + " 没有读取端，无法写入");
  // Opened without blocking, because a blocking open would wait for a writer, and the writer is
  // this same thread.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_FALSE(WriteFileAtomic(fifo, "through the fifo", 0644));
  char buf[64] = {};
  // The 16 bytes fit in the pipe's buffer, so the write above finishes before anything is read.
  // The zeroed buf ends the string for the comparison below.
  EXPECT_EQ(read(reader, buf, sizeof buf), 16);
  EXPECT_STREQ(buf, "through the fifo");
  close(reader);
  EXPECT_EQ(stdfs::status(fifo).type(), stdfs::file_type::fifo);
  EXPECT_EQ(Entries(), 2u);

  // A descriptor link of /proc names no path ("pipe:[…]"): /dev/stdout
  // into a pipe works the same way.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_FALSE(WriteFileAtomic("/proc/self/fd/" + std::to_string(p[1]), "piped", 0644));
  // Closing the write end before reading makes a write that delivered nothing show as a result of
  // 0, where the read would otherwise block.
  close(p[1]);
  char got[16] = {};
  EXPECT_EQ(read(p[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "piped");
  close(p[0]);
}

TEST_F(FsTest, OtherSpecialFilesAreRefused) {
  const std::string sock = dir_ + "/sock";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // It is bind that creates the socket's entry in the folder. Closing the descriptor later does
  // not remove it, so it still counts at the end.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Error e = WriteFileAtomic(sock, "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "拒绝写入套接字 " + sock);
  close(s);

  const std::string blk = dir_ + "/blk";
  // Making a device node takes privileges, so an ordinary user gets a skip here, after the socket
  // half has already been checked.
  if (mknod(blk.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
    GTEST_SKIP() << "cannot make a block device here: " << ErrnoText(errno);
  }
  e = WriteFileAtomic(blk, "x", 0644);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "拒绝写入块设备 " + blk);
  struct stat st;
  ASSERT_EQ(lstat(blk.c_str(), &st), 0);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(FsTest, MakeDirsThroughAFileFails) {
  const std::string file = dir_ + "/f";
  ASSERT_FALSE(WriteFileAtomic(file, "", 0644));
  Error e = MakeDirs(file + "/x");
  ASSERT_TRUE(e);
  // The message names the part that is in the way, f, and not the whole path that was asked for.
  EXPECT_EQ(e.message(), "mkdir " + file + ": not a directory");
  EXPECT_TRUE(ReadFile(dir_ + "/nope").error().message().starts_with("open " + dir_ + "/nope: "));
}

// The two halves of a write: nothing the administrator sees changes before
// Commit, and a prepared file dropped without Commit leaves nothing behind.
TEST_F(FsTest, PreparedFilesChangeNothingUntilCommitted) {
  const mode_t old_mask = umask(022);
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/old.conf", "old\n", 0600));
  ASSERT_FALSE(MakeDirs(dir_ + "/real"));
  // Dangling at first: real/t.conf does not exist until a commit makes it, so the case also covers
  // creating the target of a link.
  ASSERT_EQ(symlink("real/t.conf", (dir_ + "/link.conf").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // Opens the folder that holds the given path; the last part, x, is never created.
  auto dir = OpenDirOf(dir_ + "/x");
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  // Counts names that start with a dot, which no entry made by this test does. It recurses because
  // a write through link.conf lands in real, not in dir_ itself.
  auto Temporaries = [&] {
    int n = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(dir_))
      n += e.path().filename().string().starts_with(".");
    return n;
  };

  struct Case {
    std::string name, data, read_as;  // read_as: the file that gets the data
    mode_t mode;
  };
  const std::vector<Case> cases = {
      {"new.conf", "new\n", "new.conf", 0644},
      {"old.conf", "replaced\n", "old.conf", 0600},  // keeps its bits
      {"link.conf", "through\n", "real/t.conf", 0644},  // a folder that links led to
  };
  // The dropped round has to come first: once the committed round has run, new.conf and
  // real/t.conf exist, and dropping would no longer be tested against missing files.
  for (bool commit : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (commit ? " committed" : " dropped"));
      // Holds an error while the file does not exist yet, so ok() is compared first and the
      // content only where there is some.
      const auto before = ReadFile(dir_ + "/" + c.read_as);
      {
        // The inner block ends the life of prepared before the checks below, so what its
        // destruction cleans up is already gone when temporaries are counted.
        auto prepared = PrepareFileIn(*dir, c.name, dir_ + "/" + c.name, c.data, 0644);
        ASSERT_TRUE(prepared.ok()) << prepared.error().message();
        EXPECT_EQ(ReadFile(dir_ + "/" + c.read_as).ok(), before.ok());
        if (before.ok()) {
          EXPECT_EQ(*ReadFile(dir_ + "/" + c.read_as), *before);
        }
        if (commit) {
          ASSERT_FALSE(prepared->Commit());
        }
      }
      if (commit) {
        EXPECT_EQ(*ReadFile(dir_ + "/" + c.read_as), c.data);
        EXPECT_EQ(Mode(dir_ + "/" + c.read_as), c.mode);
      }
      EXPECT_TRUE(stdfs::is_symlink(dir_ + "/link.conf"));
      EXPECT_EQ(Temporaries(), 0);
    }
  }

  // A FIFO is not even opened before Commit, which then fails as a write does.
  auto fifo = PrepareFileIn(*dir, "fifo", dir_ + "/fifo", "x", 0644);
  // Preparing succeeds although nobody reads the FIFO; the missing reader only comes to light in
  // Commit.
  ASSERT_TRUE(fifo.ok()) << fifo.error().message();
  Error e = fifo->Commit();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "管道 " + dir_ + "/fifo 没有读取端，无法写入");

  // Failures of the first half are those of a write, leaving nothing.
  ASSERT_FALSE(MakeDirs(dir_ + "/sub"));
  auto sub = PrepareFileIn(*dir, "sub", dir_ + "/sub", "x", 0644);
  ASSERT_FALSE(sub.ok());
  EXPECT_EQ(sub.error().message(), "open " + dir_ + "/sub: is a directory");
  EXPECT_EQ(Temporaries(), 0);
  umask(old_mask);
}

TEST_F(FsTest, OpenDirsBelowMakesNothing) {
  const std::string root = dir_ + "/root";
  // An empty path below the root means the root itself, which does not exist yet; opening must
  // report that and not create it.
  EXPECT_FALSE(OpenDirsBelow(root, "").ok());
  EXPECT_FALSE(stdfs::exists(root));
  ASSERT_TRUE(MakeDirsBelow(root, "a", 0755).ok());
  EXPECT_FALSE(OpenDirsBelow(root, "a/b").ok());
  EXPECT_FALSE(stdfs::exists(root + "/a/b"));
  auto a = OpenDirsBelow(root, "a");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->shown(), root + "/a");
  EXPECT_TRUE(a->below_root());
}

}  // namespace
}  // namespace talvex::util
