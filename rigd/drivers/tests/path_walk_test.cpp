/*
 * Checks how phone paths are resolved below a device root and how files are replaced whole. The
 * fixture builds a temporary tree with allowed folders, a protected file and a file outside the
 * root, then makes the tree the device root. Tests plant links, pipes or left-over files in it and
 * check both the error and the contents, since an escape would show up as the text "secret" or
 * "outside". Host paths built with at() are for setting up and inspecting; the calls under test
 * take phone paths.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devroot/devroot.h"
#include "drivers/common/file_replace.h"
#include "drivers/common/path_walk.h"
#include "drivers/tests/phone_files.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(int fd) {
  std::string s;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

std::string read_file(const std::string& path) { return rigd_test::read_phone_file(path); }

void write_file(const std::string& path, const std::string& data) {
  rigd_test::write_phone_file(path, data);
}

// Allowed: /open/ and /card/; a link that is one of these folders itself
// belongs to the system's layout and is followed.
size_t open_prefix(std::string_view p) {
  // The length of the matching folder is returned, 0 for none. The character after it must be a
  // slash: "/open/a" gives 5, while "/opened" gives 0 although it begins with "/open".
  for (std::string_view f : {"/open", "/card"}) {
    if (p == f || (p.rfind(f, 0) == 0 && p.size() > f.size() && p[f.size()] == '/')) return f.size();
  }
  return 0;
}
bool open_allowed(std::string_view p) { return open_prefix(p) != 0; }
const RgPathRule kOpenOnly = {open_prefix, open_allowed};

// A device root holding an allowed folder, a protected file, and a file
// outside the root altogether.
class PathWalk : public ::testing::Test {
 protected:
  // The outside file sits one level above the root, where a ".." that is not held back would find
  // it. /sys/dev and /card both lead to /real/dev, which kOpenOnly does not allow under its own
  // name. The device root is set last, once the tree is complete.
  void SetUp() override {
    char tmpl[] = "/tmp/rigd-walk-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/root";
    write_file(root_ + "/open/plain.txt", "plain");
    write_file(root_ + "/open/sub/inner.txt", "inner");
    write_file(root_ + "/secret/key", "secret");
    write_file(root_ + "/real/dev/state", "state");
    write_file(base_ + "/outside", "outside");
    fs::create_directories(root_ + "/sys");
    fs::create_symlink("../real/dev", root_ + "/sys/dev");
    fs::create_symlink("real/dev", root_ + "/card");
    platform::set_device_root_for_test(root_);
  }
  void TearDown() override {
    platform::set_device_root_for_test("");
    fs::remove_all(base_);
  }
  std::string at(const std::string& phone) const { return root_ + phone; }

  // On an error the content is left untouched, so a test that begins with an empty string can also
  // check that nothing was read.
  int open_read(const std::string& phone, const RgPathRule& rule, std::string* content) {
    RgUniqueFd fd;
    int e = rg_path_open(phone, O_RDONLY, 0, rule, &fd);
    if (e == 0 && content != nullptr) *content = slurp(fd.get());
    return e;
  }

  std::string base_;
  std::string root_;
};

struct LinkCase {
  const char* name;
  const char* link;    // phone path of the link
  const char* target;  // what it points at
  const char* opened;  // phone path opened
  int error;           // 0: opened
  const char* content;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class PathWalkLinks : public PathWalk, public ::testing::WithParamInterface<LinkCase> {};

// The decision has to fall on the file a link leads to, not on the name asked for, so the cases
// open names that look allowed.
TEST_P(PathWalkLinks, DecidesOnTheFileReached) {
  const LinkCase& c = GetParam();
  std::string target = c.target;
  // base_ is not known until SetUp runs, long after the case table is built, so "@OUT@" stands for
  // it; substr(5) drops those five characters.
  if (target.find("@OUT@") == 0) target = base_ + target.substr(5);
  // A null link means the case relies on the links that SetUp made.
  if (c.link != nullptr) fs::create_symlink(target, at(c.link));
  std::string got;
  EXPECT_EQ(open_read(c.opened, kOpenOnly, &got), c.error);
  if (c.error == 0) {
    EXPECT_EQ(got, c.content);
  }
  EXPECT_NE(got, "secret");
  EXPECT_NE(got, "outside");
}

// Absolute targets start again at the device root: "/secret/key" is the phone's file, and the host
// path of the outside file becomes a phone path in no allowed folder. Surplus ".." stop at the
// root, so "../../../../../../secret" from /open ends at /secret. /card/state opens because /card
// itself is an allowed folder, but a further link below it is judged by where it ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathWalkLinks,
    ::testing::Values(
        LinkCase{"relative_link_to_protected_file", "/open/esc", "../secret/key", "/open/esc",
                 kRgPathRefused, ""},
        LinkCase{"absolute_link_to_protected_file", "/open/esc", "/secret/key", "/open/esc",
                 kRgPathRefused, ""},
        LinkCase{"link_to_protected_folder", "/open/d", "../secret", "/open/d/key", kRgPathRefused,
                 ""},
        LinkCase{"dotdot_past_the_root_stays_inside", "/open/up", "../../../../../../secret",
                 "/open/up/key", kRgPathRefused, ""},
        LinkCase{"host_absolute_path_is_a_phone_path", "/open/out", "@OUT@/outside", "/open/out",
                 kRgPathRefused, ""},
        LinkCase{"link_inside_the_allowed_folder", "/open/alias", "sub/inner.txt", "/open/alias", 0,
                 "inner"},
        LinkCase{"link_into_an_allowed_folder_from_outside", "/open/sub/back", "../plain.txt",
                 "/open/sub/back", 0, "plain"},
        LinkCase{"allowed_folder_that_is_a_system_link", nullptr, "", "/card/state", 0, "state"},
        LinkCase{"link_below_a_followed_system_link", "/real/dev/esc", "../../secret/key",
                 "/card/esc", kRgPathRefused, ""}));

TEST_F(PathWalk, LinkLoopEnds) {
  fs::create_symlink("b", at("/open/a"));
  fs::create_symlink("a", at("/open/b"));
  EXPECT_EQ(open_read("/open/a", kOpenOnly, nullptr), ELOOP);
}

// Even the rule that allows any path cannot leave the root. The three attempts look for a name
// below the root that does not exist, hence ENOENT rather than a refusal.
TEST_F(PathWalk, AnywhereStaysUnderTheRoot) {
  std::string got;
  EXPECT_EQ(open_read("/../../outside", kRgPathAnywhere, &got), ENOENT);
  fs::create_symlink(base_ + "/outside", at("/open/host"));
  EXPECT_EQ(open_read("/open/host", kRgPathAnywhere, &got), ENOENT);
  fs::create_symlink("../../../../../../../../outside", at("/open/up"));
  EXPECT_EQ(open_read("/open/up", kRgPathAnywhere, &got), ENOENT);
  ASSERT_EQ(open_read("/sys/dev/state", kRgPathAnywhere, &got), 0);
  EXPECT_EQ(got, "state");
}

// A plain open of a pipe for reading or writing alone can block until the other end appears, so
// the walk must report it without waiting, and O_CREAT must not change that.
TEST_F(PathWalk, SpecialFilesAreNeverOpened) {
  ASSERT_EQ(mkfifo(at("/open/fifo").c_str(), 0666), 0);
  for (int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_CREAT}) {
    RgUniqueFd fd;
    EXPECT_EQ(rg_path_open("/open/fifo", flags, 0644, kOpenOnly, &fd), kRgPathSpecial) << flags;
    EXPECT_FALSE(fd.valid());
  }
}

// The caller gets the open parent folder and the bare name, so unlinkat removes the link and not
// the file it points at. Links in the folders before the name are still followed and judged:
// /open/d leads to /secret and is refused.
TEST_F(PathWalk, ParentLeavesTheLastComponentAlone) {
  fs::create_symlink("../secret/key", at("/open/esc"));
  RgPathParent p;
  ASSERT_EQ(rg_path_parent("/open/esc", kOpenOnly, &p), 0);
  EXPECT_EQ(p.name, "esc");
  EXPECT_EQ(p.phone, "/open/esc");
  ASSERT_EQ(unlinkat(p.dir.get(), p.name.c_str(), 0), 0);
  EXPECT_EQ(read_file(at("/secret/key")), "secret");
  fs::create_symlink("../secret", at("/open/d"));
  EXPECT_EQ(rg_path_parent("/open/d/key", kOpenOnly, &p), kRgPathRefused);
}

// ---- replacing a file whole ----

struct stat stat_of(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link that stands at the path is described itself.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  return v;
}

const std::vector<uint8_t> kNew = {'n', 'e', 'w'};

TEST_F(PathWalk, ReplaceKeepsOwnerGroupAndMode) {
  write_file(at("/open/f"), "old content");
  ASSERT_EQ(chmod(at("/open/f").c_str(), 0640), 0);
  // Giving a file to another owner needs root; otherwise the test compares with the ids the file
  // already has.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(at("/open/f").c_str(), 1234, 4321), 0);
  }
  const struct stat before = stat_of(at("/open/f"));
  // The mode passed here applies to new files; the existing 0640 must win over 0600.
  ASSERT_TRUE(rg_replace_file("/open/f", kNew, 0600).ok());
  EXPECT_EQ(read_file(at("/open/f")), "new");
  const struct stat after = stat_of(at("/open/f"));
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // A different inode shows that a new file took over the name and the old one was not rewritten
  // in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(at("/open")).size(), 3u);  // plain.txt, sub, f: no temporary left
}

// For the file under /pds the given 0644 loses to mode 0440 and owner and group 1010. The file
// under /open has no such entry and gets the given 0604.
TEST_F(PathWalk, NewFileTakesThePartitionTableOrTheGivenMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  fs::create_directories(at("/pds/wifi"));
  ASSERT_TRUE(rg_replace_file("/pds/wifi/wlan_mac.bin", kNew, 0644).ok());
  struct stat st = stat_of(at("/pds/wifi/wlan_mac.bin"));
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  EXPECT_EQ(st.st_uid, 1010u);
  EXPECT_EQ(st.st_gid, 1010u);
  ASSERT_TRUE(rg_replace_file("/open/new.bin", kNew, 0604).ok());
  st = stat_of(at("/open/new.bin"));
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 0u);
}

// The writer leaves half its data and then reports failure. Its errno is what the result carries,
// so it is set last, after the write call that could change it.
TEST_F(PathWalk, FailedReplaceLeavesTheOldFile) {
  write_file(at("/open/f"), "old content");
  RgReplaceResult r = rg_replace_file("/open/f", 0644, [](int fd) {
    if (::write(fd, "half", 4) != 4) return false;
    errno = ENOSPC;
    return false;
  });
  EXPECT_EQ(r.failed, RgReplaceStep::kWrite);
  EXPECT_EQ(r.error, ENOSPC);
  EXPECT_EQ(read_file(at("/open/f")), "old content");
  EXPECT_EQ(names_in(at("/open")).size(), 3u);
}

// A link at the final name is not written through, and a pipe is not replaced. The link to the
// host folder is resolved below the root, where that path does not exist.
TEST_F(PathWalk, ReplaceRefusesWhatStandsInPlaceOfTheFile) {
  fs::create_symlink("../secret/key", at("/open/link"));
  EXPECT_EQ(rg_replace_file("/open/link", kNew, 0644).error, ELOOP);
  ASSERT_EQ(mkfifo(at("/open/fifo").c_str(), 0666), 0);
  EXPECT_EQ(rg_replace_file("/open/fifo", kNew, 0644).error, kRgPathSpecial);
  fs::create_symlink(base_, at("/open/hostdir"));
  EXPECT_EQ(rg_replace_file("/open/hostdir/outside", kNew, 0644).error, ENOENT);
  EXPECT_EQ(read_file(at("/secret/key")), "secret");
  EXPECT_EQ(read_file(base_ + "/outside"), "outside");
  EXPECT_TRUE(S_ISLNK(stat_of(at("/open/link")).st_mode));
}

}  // namespace

namespace {

// A file left under the temporary name must not block later replaces. A folder with something in
// it cannot be removed like a file, so the second replace fails at the open step and the current
// content stays.
TEST_F(PathWalk, LeftOverTemporaryIsClearedAndAnUnremovableOneFailsTheReplace) {
  write_file(at("/open/f"), "old content");
  write_file(at("/open/f") + kRgReplaceSuffix, "left by a crash");
  ASSERT_TRUE(rg_replace_file("/open/f", kNew, 0644).ok());
  EXPECT_EQ(read_file(at("/open/f")), "new");
  EXPECT_FALSE(fs::exists(at("/open/f") + kRgReplaceSuffix));

  fs::create_directories(at("/open/f") + kRgReplaceSuffix + "/x");
  RgReplaceResult r = rg_replace_file("/open/f", std::vector<uint8_t>{'x'}, 0644);
  EXPECT_EQ(r.failed, RgReplaceStep::kOpen);
  EXPECT_EQ(read_file(at("/open/f")), "new");
}

// The link is refused although its target, /open/plain.txt, is an ordinary file beside it. The
// rule concerns the last component: /card is a link too, but as a folder on the way it is
// followed.
TEST_F(PathWalk, OwnFileRuleRefusesALinkAtTheName) {
  fs::create_symlink("plain.txt", at("/open/own"));
  std::string got;
  EXPECT_EQ(open_read("/open/own", kRgPathNoLinkedFile, &got), kRgPathRefused);
  EXPECT_EQ(open_read("/card/state", kRgPathNoLinkedFile, &got), 0);
  EXPECT_EQ(got, "state");
}

}  // namespace
