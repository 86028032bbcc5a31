// The restore against odd files, owners, links, limits and signals, run as root and as an
// unprivileged user. Every case checks the exit code, the message, and the drop file and the
// old-name file byte for byte, with their mode, owner and link, afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scenario.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DoorBinary;
using testing_support::Process;
using testing_support::ReadFile;
using testing_support::RunHalcyone;
using testing_support::RunResult;
using testing_support::TempDir;

// Serves as user and as group number. The setpriv words in CanActAsNobody and RunAs and several
// expected messages spell out the same 65534, so they change together.
constexpr uid_t kNobody = 65534;
// Owned by whoever runs the tests (root, or a user when the root-only cases are skipped).
constexpr uid_t kRunner = static_cast<uid_t>(-2);

// Resolves the kRunner marker when called, so the marker itself is not handed to lchown. Other
// numbers pass through: 0 means root whoever runs the tests.
uid_t UidOf(uid_t owner) {
  return owner == kRunner ? ::geteuid() : owner;
}
// Takes the group to have the same number as the user, so 0 gives group 0 and kNobody gives group
// 65534. A test that needs another group sets it by hand.
gid_t GidOf(uid_t owner) {
  return owner == kRunner ? ::getegid() : static_cast<gid_t>(owner);
}

std::string DropFile(const std::string& name, const std::string& end = "\r\n") {
  std::string s;
  for (int i = 1; i <= 52; ++i)
    s += (i == 10 ? name : "line " + std::to_string(i)) + end;
  return s;
}

const std::string kOld = DropFile("The Wanderer");
const std::string kNew = DropFile("John Smith");
const std::string kOldName = "John Smith\r\n";

// What a file is afterwards, as lstat and the bytes show it.
struct FileState {
  // The defaults describe an absent file. Regular, Link and several tests fill this record by
  // position, so the order of the fields matters to them.
  bool exists = false;
  std::string bytes;  // through the link, for a link
  mode_t type = 0;    // S_IFREG, S_IFLNK, ...
  mode_t mode = 0;    // permission bits, 07777, of the file itself (or the link's target)
  uid_t uid = 0;
  gid_t gid = 0;
  // The link's text as stored, not resolved; empty for anything but a link.
  std::string link_to;
};

// Describes a link by its own type and text but by its target's mode, owner and bytes. One record
// thus shows both that the link survived and what a reader gets through it.
FileState StateOf(const fs::path& p) {
  FileState f;
  struct stat st {};
  // A failed lstat gives the default record, which is what kGone holds.
  if (::lstat(p.c_str(), &st) != 0) return f;
  f.exists = true;
  // Taken before the link branch, which may replace st with the target's data; after it a link
  // would show up as its target's type.
  f.type = st.st_mode & S_IFMT;
  if (S_ISLNK(st.st_mode)) {
    f.link_to = fs::read_symlink(p).string();
    struct stat target {};
    // A link that leads nowhere keeps the data lstat gave for the link itself, and its bytes stay
    // empty because it is no regular file.
    if (::stat(p.c_str(), &target) == 0) st = target;
  }
  f.mode = st.st_mode & 07777;
  f.uid = st.st_uid;
  f.gid = st.st_gid;
  // Other types are not opened: a FIFO without a writer would block the test, and /dev/zero has no
  // end.
  if (S_ISREG(st.st_mode)) f.bytes = ReadFile(p);
  return f;
}

// A scratch tree: top/ (0755), the node directory top/node, where the door runs.
struct Scratch {
  // Declared before node because node's initialiser uses it; members are set up in the order of
  // declaration.
  TempDir top;
  fs::path node = top.path() / "node";

  Scratch() {
    // The mode 0755 set on top/ next lets the unprivileged user pass through it to the node
    // directory, whatever mode TempDir gave it.
    fs::create_directories(node);
    ::chmod(top.path().c_str(), 0755);
  }
  // Joins without normalising, so a test can name something beside the node directory, as
  // "../victim/file" does.
  fs::path operator/(const std::string& rel) const { return node / rel; }
  void Write(const std::string& rel, const std::string& bytes, mode_t mode = 0644,
             uid_t owner = kRunner) const {
    // The bytes go in before the mode: a file already at 0444 could not be written by a test run
    // without root.
    top.Write("node/" + rel, bytes);
    Own(rel, mode, owner);
  }
  // The owner is changed before the mode because Linux clears the set-user-ID and set-group-ID
  // bits of an executable file when its owner changes. In the other order a file asked for as
  // 07755 would lose them before the door saw it.
  void Own(const std::string& rel, mode_t mode, uid_t owner) const {
    const fs::path p = node / rel;
    EXPECT_EQ(::lchown(p.c_str(), UidOf(owner), GidOf(owner)), 0) << p;
    // chmod follows a link and would change the target's mode, so a link gets its owner set and
    // nothing more.
    if (!fs::is_symlink(p)) {
      EXPECT_EQ(::chmod(p.c_str(), mode), 0) << p;
    }
  }
  // The text `to` is stored as given and read from the link's own directory: "../private/secret"
  // in node/ leads to top/private/secret. lchown gives away the link and leaves the target alone,
  // so the two can have different owners, which is what the link cases turn on.
  void Link(const std::string& rel, const std::string& to, uid_t owner = kRunner) const {
    fs::create_symlink(to, node / rel);
    EXPECT_EQ(::lchown((node / rel).c_str(), UidOf(owner), GidOf(owner)), 0);
  }
  // The node directory and everything in it belong to the unprivileged user.
  void GiveNode() const {
    // By default the iterator does not descend through links to directories, and lchown does not
    // follow them, so files outside the node directory keep their owner even when a link in it
    // leads to them.
    for (const auto& e : fs::recursive_directory_iterator(node))
      EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
    // The iterator yields what is in the directory but not the directory itself, which needs its
    // own call.
    EXPECT_EQ(::chown(node.c_str(), kNobody, kNobody), 0);
  }
  // Temporary files of the door anywhere in the scratch tree.
  std::vector<std::string> Temporaries() const {
    // Searches from top/ rather than node/, so a temporary file made beside a link's target
    // outside the node directory is found too. Both spellings of the drop file count; a name such
    // as .dorinfo1.def.* does not.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(top.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".door.sys.", 0) == 0 || name.rfind(".DOOR.SYS.", 0) == 0)
        found.push_back(e.path().string());
    }
    return found;
  }
};

// The usual command line of a local restore. The node number picks the old-name file: "1" goes
// with oldname.1, "1000" with oldname.1000.
std::vector<std::string> RestoreArgs(const Scratch& s, const std::string& node_number = "1") {
  return {"/DDOORSYS", "/P" + s.node.string() + "\\", "/N" + node_number, "/L",
          "/!x",       "--console=headless"};
}

bool IsRoot() {
  return ::geteuid() == 0;
}

// Whether the unprivileged user can act here at all: root, and a door binary that user may
// run (a build below a private home directory is out of its reach).
bool CanActAsNobody() {
  // A static local, so the probe process runs once and later calls reuse its answer.
  static const bool can = [] {
    if (!IsRoot()) return false;
    testing_support::RunOptions options;
    options.binary = "/usr/bin/setpriv";
    // The helper that starts the door starts setpriv here, which becomes user 65534 and runs test
    // -x on the door binary. Exit code 0 needs both steps to work: the change of user, and a path
    // to the binary that this user may follow and execute.
    return RunHalcyone({"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/test", "-x",
                        DoorBinary()},
                       options)
               .exit_code == 0;
  }();
  return can;
}

// Runs the door with `wrapper` words before it (a program that execs the rest), as root or
// as the unprivileged user.
RunResult RunAs(const Scratch& s, bool as_nobody, const std::vector<std::string>& args,
                std::vector<std::string> wrapper = {}, int timeout_seconds = 30) {
  // Collects the words that stand before the door, outermost first. With as_nobody and a prlimit
  // wrapper the command becomes setpriv, its options, prlimit, its limit, the door, then args;
  // each program runs the one after it, so the exit code seen is the door's.
  std::vector<std::string> words;
  if (as_nobody) {
    words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // After setpriv, so the wrapper too runs as the unprivileged user.
  words.insert(words.end(), wrapper.begin(), wrapper.end());
  testing_support::RunOptions options;
  options.cwd = s.node.string();
  options.timeout_seconds = timeout_seconds;
  std::vector<std::string> all = args;
  // Without words in front, the binary option keeps its default and args go to the door as they
  // are.
  if (!words.empty()) {
    // The first word is the program to start and is therefore left out of its argument list.
    options.binary = words[0];
    all = std::vector<std::string>(words.begin() + 1, words.end());
    // The door's own command is a list and is inserted whole, in front of its arguments.
    const std::vector<std::string> door = testing_support::CommandFor(DoorBinary());
    all.insert(all.end(), door.begin(), door.end());
    all.insert(all.end(), args.begin(), args.end());
  }
  return RunHalcyone(all, options);
}

// Compares what StateOf finds now with the wanted record, field by field, so that a failure names
// the one that differs.
void ExpectState(const fs::path& p, const FileState& want, const std::string& what) {
  const FileState got = StateOf(p);
  SCOPED_TRACE(what + ": " + p.filename().string());
  // Ends this function and not the caller, so the other files of a case are still compared.
  ASSERT_EQ(got.exists, want.exists);
  if (!want.exists) return;
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_EQ(got.mode, want.mode) << std::oct << got.mode;
  EXPECT_EQ(got.uid, want.uid);
  EXPECT_EQ(got.gid, want.gid);
  EXPECT_EQ(got.link_to, want.link_to);
}

FileState Regular(const std::string& bytes, mode_t mode = 0644, uid_t owner = kRunner) {
  return {true, bytes, S_IFREG, mode, UidOf(owner), GidOf(owner), ""};
}
// What StateOf reports for a link. The mode, the bytes and `owner` are the target's: a link owned
// by kNobody to root's 0600 file is expected here with root as owner. Who owns the link itself is
// not compared.
FileState Link(const std::string& to, const std::string& bytes, mode_t mode,
               uid_t owner = kRunner) {
  return {true, bytes, S_IFLNK, mode, UidOf(owner), GidOf(owner), to};
}
const FileState kGone{};

// One run of the door and what must be true afterwards. The cases are filled by position; the
// members from err_has on have defaults, so most cases stop after the list of files.
struct Case {
  const char* what;
  bool as_nobody;  // run as the unprivileged user, in a node directory that user owns
  // Runs as the tests' own user even when the door will not, so files meant for the unprivileged
  // user have to be given to it here by name.
  std::function<void(const Scratch&)> setup;
  int code;
  // An empty text asks for an empty standard output, whatever the exit code is.
  std::string stop;  // the run-time error line's start ("Runtime error 5 at REWRITE"), or ""
  // What the files below the node directory are afterwards.
  std::vector<std::pair<std::string, FileState>> after;
  std::string err_has = "";               // a text stderr must hold
  std::vector<std::string> wrapper = {};  // words before the door (prlimit, sh)
  // Null stands for RestoreArgs. A function rather than a list, because the scratch path is not
  // known until the case runs.
  std::function<std::vector<std::string>(const Scratch&)> args = nullptr;
};

// Gives each case a scratch tree of its own, prepares it, runs the door once, then checks in turn
// the time, the exit code, standard output, standard error, the files and the absence of temporary
// files.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && !CanActAsNobody()) {
      // Printed by hand, because GTEST_SKIP would return from this function and drop the remaining
      // cases with it.
      std::printf("[  SKIPPED ] %s: needs root, and a door the user 65534 may run\n", c.what);
      continue;
    }
    Scratch s;
    // Before the setup, so that files the setup gives to root or another owner stay theirs.
    if (c.as_nobody) s.GiveNode();
    c.setup(s);
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = RunAs(s, c.as_nobody, c.args ? c.args(s) : RestoreArgs(s), c.wrapper);
    // Nothing here may wait: a FIFO or a device is refused at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    if (c.stop.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.rfind(c.stop, 0), 0u) << r.out;
      // If the first line feed is also the last character, there is exactly one line. The check
      // after it asks for the full stop that closes the message, as in "Runtime error 3 at
      // DROPFILE.".
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - 2), ".\n") << r.out;
    }
    if (!c.err_has.empty()) {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
    for (const auto& [rel, state] : c.after)
      ExpectState(s / rel, state, c.what);
    // Holds for every case, restored or stopped: no way out may leave the door's working file
    // behind.
    EXPECT_EQ(s.Temporaries(), std::vector<std::string>{});
  }
}

// The usual node: the caller's name on line 10, the saved one in oldname.1.
std::function<void(const Scratch&)> Node(mode_t mode = 0644, uid_t owner = kRunner) {
  // Captures by value, since the returned function is called after the parameters are gone. The
  // mode applies to the drop file; the old-name file is 0644 in each node made here.
  return [=](const Scratch& s) {
    s.Write("door.sys", kOld, mode, owner);
    s.Write("oldname.1", kOldName, 0644, owner);
  };
}

// A node with this drop file and old-name file.
std::function<void(const Scratch&)> Drop(std::string drop, std::string old_name = kOldName) {
  return [=](const Scratch& s) {
    s.Write("door.sys", drop);
    s.Write("oldname.1", old_name);
  };
}

// The files of a node that was left alone.
std::vector<std::pair<std::string, FileState>> Untouched(mode_t mode = 0644,
                                                         uid_t owner = kRunner) {
  // The counterpart of Node: called with the same mode and owner, it describes exactly the two
  // files Node wrote.
  return {{"door.sys", Regular(kOld, mode, owner)}, {"oldname.1", Regular(kOldName, 0644, owner)}};
}

TEST(Hardening, OwnerModeAndWritePermissionOfTheDropFile) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give files to another user";
  // Root's drop file beside the user's old-name file, in a directory the user owns. Directory
  // permission alone would let the user replace the file by a rename, so the 5 expected below
  // shows that the file's own permissions and owner count.
  auto others_file = [](mode_t mode) {
    return [=](const Scratch& s) {
      s.Write("door.sys", kOld, mode, 0);
      s.Write("oldname.1", kOldName, 0644, kNobody);
    };
  };
  // The special bits go and the permission bits stay: 07755 becomes 0755 and 04755 becomes 0755.
  // Root can write a 0444 file as far as the kernel is concerned, so for root that stop depends on
  // the door looking at the mode. The case of mode 0666 is writable, yet a file the user creates
  // would be the user's, and only root could give it back.
  RunCases({
      {"set-user-ID, set-group-ID and sticky are never carried over (root)",
       false,
       Node(07755, kNobody),
       0,
       "",
       {{"door.sys", Regular(kNew, 0755, kNobody)}, {"oldname.1", kGone}}},
      {"set-user-ID is never carried over (user)",
       true,
       Node(04755, kNobody),
       0,
       "",
       {{"door.sys", Regular(kNew, 0755, kNobody)}, {"oldname.1", kGone}}},
      {"root keeps a user's file the user's, with its mode",
       false,
       Node(0640, kNobody),
       0,
       "",
       {{"door.sys", Regular(kNew, 0640, kNobody)}, {"oldname.1", kGone}}},
      {"a read-only drop file stops with 5 (root)", false, Node(0444), 5,
       "Runtime error 5 at REWRITE", Untouched(0444)},
      {"a read-only drop file stops with 5 (user)", true, Node(0444, kNobody), 5,
       "Runtime error 5 at REWRITE", Untouched(0444, kNobody)},
      {"another user's file in the user's directory stops with 5",
       true,
       others_file(0644),
       5,
       "Runtime error 5 at REWRITE",
       {{"door.sys", Regular(kOld, 0644, 0)}, {"oldname.1", Regular(kOldName, 0644, kNobody)}}},
      {"another user's writable file cannot keep its owner: 5",
       true,
       others_file(0666),
       5,
       "Runtime error 5 at REWRITE",
       {{"door.sys", Regular(kOld, 0666, 0)}, {"oldname.1", Regular(kOldName, 0644, kNobody)}}},
  });
}

TEST(Hardening, SymbolicLinks) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give links to another user";
  // A private file beside the node directory.
  auto secret = [](const Scratch& s, mode_t mode) {
    // Written into top/, outside the node directory, so it belongs to root and GiveNode does not
    // reach it.
    s.top.Write("private/secret", "root:secret-hash:0:0\r\n");
    ::chmod((s.top.path() / "private/secret").c_str(), mode);
  };
  const FileState secret_0600 = Regular("root:secret-hash:0:0\r\n", 0600);
  // The owner of the link is what differs between these cases. Root's link to a user's file is
  // followed, and so is a user's link to the same user's file; a user's link to root's file is
  // refused at OPEN, before either node file is changed. After a restore the link must still be a
  // link, with the new text in its target.
  RunCases({
      {"the link's target gets the name, mode and owner kept (root)",
       false,
       [](const Scratch& s) {
         s.Write("real/door.sys", kOld, 0640, kNobody);
         s.Link("door.sys", "real/door.sys");
         s.Write("oldname.1", kOldName);
       },
       0,
       "",
       {{"door.sys", Link("real/door.sys", kNew, 0640, kNobody)},
        {"real/door.sys", Regular(kNew, 0640, kNobody)},
        {"oldname.1", kGone}}},
      {"the link's target gets the name (user)",
       true,
       [](const Scratch& s) {
         s.Write("real/door.sys", kOld, 0600, kNobody);
         // Scratch::Write gives the user the file but not the directory made for it. The user's
         // run needs that directory too, to be able to create files beside the target.
         s.Own("real", 0755, kNobody);
         s.Link("door.sys", "real/door.sys", kNobody);
         s.Write("oldname.1", kOldName, 0644, kNobody);
       },
       0,
       "",
       {{"door.sys", Link("real/door.sys", kNew, 0600, kNobody)}, {"oldname.1", kGone}}},
      {"a user's link to root's private file is refused when root runs",
       false,
       [&](const Scratch& s) {
         secret(s, 0600);
         s.Link("door.sys", "../private/secret", kNobody);
         s.Write("oldname.1", kOldName);
       },
       5,
       "Runtime error 5 at OPEN",
       {{"door.sys", Link("../private/secret", secret_0600.bytes, 0600)},
        {"oldname.1", Regular(kOldName)},
        {"../private/secret", secret_0600}}},
      {"a link to a file the user may read but not write is refused",
       true,
       [&](const Scratch& s) {
         // Mode 0644 lets the user read the file, so reading would work; the refusal has to come
         // at the opening all the same.
         secret(s, 0644);
         s.Link("door.sys", "../private/secret", kNobody);
         s.Write("oldname.1", kOldName, 0644, kNobody);
       },
       5,
       "Runtime error 5 at OPEN",
       {{"door.sys", Link("../private/secret", secret_0600.bytes, 0644)},
        {"oldname.1", Regular(kOldName, 0644, kNobody)}}},
      {"an old-name file linked to root's private file is refused",
       false,
       [&](const Scratch& s) {
         secret(s, 0600);
         s.Write("door.sys", kOld);
         // The old-name file is a source of text for the drop file, so a link there could carry a
         // line of the private file into it. It gets the same refusal.
         s.Link("oldname.1", "../private/secret", kNobody);
       },
       5,
       "Runtime error 5 at OPEN",
       {{"door.sys", Regular(kOld)},
        {"oldname.1", Link("../private/secret", secret_0600.bytes, 0600)},
        {"../private/secret", secret_0600}}},
  });
}

TEST(Hardening, TheSavedNameAndTheLinesWrittenBack) {
  std::string stray = DropFile("The Wanderer", "\n");
  stray.insert(stray.find("line 3") + 2, "\r");  // one CR makes the file one DOS line, or two
  std::string stray_after = stray;
  const std::size_t cr = stray.find('\r');
  stray_after.replace(cr, 1, "\r\n");
  stray_after += "\r\n";
  const std::string long_line = std::string(300, 'a');
  std::string long_before = kOld, long_after = kNew;
  long_before.replace(long_before.find("line 11"), 7, long_line);
  long_after.replace(long_after.find("line 11"), 7, long_line);
  RunCases({
      {"a saved name with bare LFs adds no lines to an LF drop file",
       false,
       Drop(DropFile("The Wanderer", "\n"), "Mallory\nline 11\nline 12\nline 13\nline 14\n255\r\n"),
       0,
       "",
       {{"door.sys", Regular(DropFile("Mallory", "\n"))}, {"oldname.1", kGone}}},
      {"a saved name stops at a Ctrl-Z",
       false,
       Drop(kOld, std::string("Eve\x1A\r\n255\r\n")),
       0,
       "",
       {{"door.sys", Regular(DropFile("Eve"))}, {"oldname.1", kGone}}},
      {"a line longer than 255 is written back whole",
       false,
       Drop(long_before),
       0,
       "",
       {{"door.sys", Regular(long_after)}, {"oldname.1", kGone}}},
      {"a stray CR in an LF file loses no byte",
       false,
       Drop(stray),
       0,
       "",
       {{"door.sys", Regular(stray_after)}, {"oldname.1", kGone}}},
      {"Ctrl-Z still ends the drop file",
       false,
       Drop(kOld + "\x1A" + "after the end\r\n"),
       0,
       "",
       {{"door.sys", Regular(kNew)}, {"oldname.1", kGone}}},
      {"node 1000 reads and deletes oldname.1000, not node 100's file",
       false,
       [](const Scratch& s) {
         s.Write("door.sys", kOld);
         // A DOS extension has three characters, and oldname.1000 cut to that would be
         // oldname.100. This file must therefore come through with its text intact.
         s.Write("oldname.100", "Wrong Node\r\n");
         s.Write("oldname.1000", kOldName);
       },
       0,
       "",
       {{"door.sys", Regular(kNew)},
        {"oldname.1000", kGone},
        {"oldname.100", Regular("Wrong Node\r\n")}},
       "",
       {},
       [](const Scratch& s) { return RestoreArgs(s, "1000"); }},
      {"with door.sys and an older DOOR.SYS, the newer one is read and written",
       false,
       [](const Scratch& s) {
         s.Write("DOOR.SYS", DropFile("Stale Setup"));
         s.Write("door.sys", kOld);
         s.Write("oldname.1", kOldName);
         // Moves the upper-case file back in time, so that door.sys, written just now, is the
         // newer of the two. Both names can exist side by side because the host file system tells
         // upper from lower case.
         testing_support::SetModifiedTime(s / "DOOR.SYS", 1000);
       },
       0,
       "",
       {{"DOOR.SYS", Regular(DropFile("Stale Setup"))},
        {"door.sys", Regular(kNew)},
        {"oldname.1", kGone}},
       "halcyone: several host files answer to the DOS name DOOR.SYS in "},
      {"with DOOR.SYS and door.sys equally old, the exact spelling is taken",
       false,
       [](const Scratch& s) {
         s.Write("DOOR.SYS", kOld);
         s.Write("door.sys", DropFile("Other Spelling"));
         s.Write("oldname.1", kOldName);
         // Both files get the same time, so age cannot decide and the spelling does.
         testing_support::SetModifiedTime(s / "DOOR.SYS", 1000);
         testing_support::SetModifiedTime(s / "door.sys", 1000);
       },
       0,
       "",
       {{"DOOR.SYS", Regular(kNew)},
        {"door.sys", Regular(DropFile("Other Spelling"))},
        {"oldname.1", kGone}},
       "door.sys; using DOOR.SYS, the most recently modified"},
  });
}

// A path as long as `length`, below the node directory, whose first 60 characters name the
// directory `parent` of it (the cut falls just after a backslash).
std::string PathCutAfterParent(const Scratch& s, std::string* parent) {
  // With a base of 30 characters, parent gets 60 - 30 - 1 = 29 letters; base and parent make 59,
  // and the backslash after them is character 60. Cut there, the path is a complete, valid one to
  // the parent directory. The base must be shorter than 59 characters for parent to have a letter
  // at all.
  const std::string base = s.node.string() + "\\";
  *parent = std::string(60 - base.size() - 1, 'p');
  return base + *parent + "\\child\\";
}

TEST(Hardening, ACutDropFilePathIsNeverOpened) {
  auto setup = [](const Scratch& s) {
    std::string parent;
    PathCutAfterParent(s, &parent);
    // A drop file in both places: the one the whole path names and the one the cut path would
    // reach. Both must still hold kOld afterwards, so opening either in error would show as a
    // restored name.
    s.Write(parent + "/door.sys", kOld);
    s.Write(parent + "/child/door.sys", kOld);
    s.Write("oldname.1", kOldName);
  };
  auto after = [](const Scratch& s) {
    std::string parent;
    // Works the name out again instead of passing it along; the same scratch tree gives the same
    // result.
    PathCutAfterParent(s, &parent);
    return std::vector<std::pair<std::string, FileState>>{
        {parent + "/door.sys", Regular(kOld)},
        {parent + "/child/door.sys", Regular(kOld)},
        {"oldname.1", Regular(kOldName)}};
  };
  // The two ways a drop-file path gets in: on the command line, and from the control file.
  struct PathCase {
    const char* what;
    std::function<std::vector<std::string>(const Scratch&, const std::string&)> args;
  };
  const PathCase cases[] = {
      {"/P",
       [](const Scratch&, const std::string& path) {
         return std::vector<std::string>{"/DDOORSYS", "/P" + path, "/N1", "/L", "/!x"};
       }},
      {"DropFile",
       [](const Scratch& s, const std::string& path) {
         // This function also writes the control file, into the directory the door starts in, so
         // it has to be called before the run; being an argument of RunAs, it is.
         s.Write("HALCYONE.CTL", "DropFile " + path + "\r\n");
         return std::vector<std::string>{"/DDOORSYS", "/N1", "/L", "/!x"};
       }},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    setup(s);
    std::string parent;
    const std::string path = PathCutAfterParent(s, &parent);
    ASSERT_GT(path.size(), 60u);
    const RunResult r = RunAs(s, false, c.args(s, path));
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "Runtime error 3 at DROPFILE.\n");
    // The blank after the path makes sure the message shows it whole and not cut at 60.
    EXPECT_NE(r.err.find("halcyone: the drop-file path " + path + " "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--drive-X"), std::string::npos) << r.err;
    for (const auto& [rel, state] : after(s))
      ExpectState(s / rel, state, c.what);
  }
  // Exactly 60 characters without the closing backslash: the one the reader adds is cut.
  Scratch s;
  const std::string base = s.node.string() + "\\";
  // Base and dir together are exactly 60 characters, so a backslash added at the end would be
  // character 61.
  const std::string dir(60 - base.size(), 'q');
  s.Write(dir + "/door.sys", kOld);
  // Without that backslash the directory and the file name run together into one name, q's
  // followed by DOOR.SYS, in the node directory. The file is put there so that opening it would
  // show.
  s.Write(dir + "DOOR.SYS", kOld);
  s.Write("oldname.1", kOldName);
  const RunResult r = RunAs(s, false, {"/DDOORSYS", "/P" + base + dir, "/N1", "/L", "/!x"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  ExpectState(s / (dir + "DOOR.SYS"), Regular(kOld), "60 characters");
  ExpectState(s / (dir + "/door.sys"), Regular(kOld), "60 characters");
  // And 60 with it is a path that fits.
  s.Write(dir.substr(1) + "/door.sys", kOld);
  // One letter less makes 59 characters, and the closing backslash is the 60th. The same restore
  // now goes through, which places the limit between 60 and 61.
  const RunResult fits =
      RunAs(s, false, {"/DDOORSYS", "/P" + base + dir.substr(1) + "\\", "/N1", "/L", "/!x"});
  EXPECT_EQ(fits.exit_code, 0) << fits.out;
  ExpectState(s / (dir.substr(1) + "/door.sys"), Regular(kNew), "60 characters that fit");
}

// Gives a process number that no longer belongs to anyone. The child has to be waited for, since
// an ended child that is not reaped still holds its number.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  // _exit rather than exit, so the child does not run the test program's exit handlers or flush
  // its copy of the output buffers.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(Hardening, LeftoverTemporaryFilesOfDeadRunsOnly) {
  Scratch s;
  Node()(s);
  // The names carry the drop file's name, a process number and six more characters. Of the four
  // files one is from a dead process, one has the number of this running test, one has no number,
  // and one belongs to a different drop file.
  const std::string dead = ".door.sys." + std::to_string(DeadPid()) + ".Ab12Cd";
  const std::string alive = ".door.sys." + std::to_string(::getpid()) + ".Ef34Gh";
  const std::string foreign = ".door.sys.Ij56Kl";
  const std::string other = ".dorinfo1.def." + std::to_string(DeadPid()) + ".Mn78Op";
  for (const std::string& name : {dead, alive, foreign, other})
    s.Write(name, "someone's data\r\n", 0600);
  // A live run's file, held the way a run holds it.
  const RunResult r = RunAs(s, false, RestoreArgs(s));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ExpectState(s / "door.sys", Regular(kNew), "restore");
  // The dead run's file is the one that may go. The other three must keep their bytes and mode,
  // which is why Temporaries is not asked here.
  EXPECT_FALSE(fs::exists(s / dead));
  for (const std::string& kept : {alive, foreign, other})
    ExpectState(s / kept, Regular("someone's data\r\n", 0600), "kept " + kept);
}

TEST(Hardening, DevicesAndFifosAreRefusedAtOnce) {
  auto fifo = [](const std::string& rel) {
    return [=](const Scratch& s) {
      // Writes the usual node first and then puts the FIFO in place of one file, so the other file
      // is an ordinary one and can be checked for changes.
      Node()(s);
      fs::remove(s / rel);
      ASSERT_EQ(::mkfifo((s / rel).c_str(), 0644), 0);
    };
  };
  const FileState a_fifo{true, "", S_IFIFO, 0644, UidOf(kRunner), GidOf(kRunner), ""};
  // The devices' own mode and owner (root's, 0666), seen through the links.
  auto device_link = [](const std::string& to) {
    return FileState{true, "", S_IFLNK, 0666, 0, 0, to};
  };
  // Opening a FIFO for reading normally waits for a writer, and there is none here; the time limit
  // in RunCases turns such a wait into a failure.
  std::vector<Case> cases = {
      {"a FIFO as the drop file",
       false,
       fifo("door.sys"),
       5,
       "Runtime error 5 at OPEN",
       {{"door.sys", a_fifo}, {"oldname.1", Regular(kOldName)}}},
      {"a FIFO as the old-name file",
       false,
       fifo("oldname.1"),
       5,
       "Runtime error 5 at OPEN",
       {{"door.sys", Regular(kOld)}, {"oldname.1", a_fifo}}},
      {"a drop file linked to /dev/null",
       false,
       [](const Scratch& s) {
         s.Link("door.sys", "/dev/null");
         s.Write("oldname.1", kOldName);
       },
       5,
       "Runtime error 5 at OPEN",
       {{"door.sys", device_link("/dev/null")}, {"oldname.1", Regular(kOldName)}}},
      {"an old-name file linked to /dev/zero",
       false,
       [](const Scratch& s) {
         s.Write("door.sys", kOld);
         // An endless source: reading it to the end would not finish, so the refusal must not
         // depend on reading.
         s.Link("oldname.1", "/dev/zero");
       },
       5,
       "Runtime error 5 at OPEN",
       {{"door.sys", Regular(kOld)}, {"oldname.1", device_link("/dev/zero")}}},
  };
  if (IsRoot()) {  // mknod needs root
    cases.push_back(
        {"a device node as the drop file",
         false,
         [](const Scratch& s) {
           // 1 and 3 are the device numbers of /dev/null on Linux. The chmod that follows is
           // needed because the umask trims the mode given to mknod.
           ASSERT_EQ(::mknod((s / "door.sys").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
           ::chmod((s / "door.sys").c_str(), 0666);
           s.Write("oldname.1", kOldName);
         },
         5,
         "Runtime error 5 at OPEN",
         {{"door.sys", {true, "", S_IFCHR, 0666, 0, 0, ""}}, {"oldname.1", Regular(kOldName)}}});
  }
  RunCases(cases);
  // Checks the host's own /dev/null after the runs: a root run that replaced its drop file through
  // the link would have left a regular file in its place.
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST(Hardening, LimitsOfSizeStackAndHeap) {
  std::string big_line(3000, 'b');
  std::string big = kOld;
  big.replace(big.find("line 11"), 7, big_line);
  // Going over the file-size limit also raises SIGXFSZ, which ends a process by default. The
  // expected 101 therefore needs the door to outlive the signal and meet the limit as a failed
  // write, with time to remove its temporary file.
  RunCases({
      {"a file-size limit fails the write with 101 and removes the temporary file",
       false,
       Drop(big),
       101,
       "Runtime error 101 at WRITE",
       {{"door.sys", Regular(big)}, {"oldname.1", Regular(kOldName)}},
       "",
       {"/usr/bin/prlimit", "--fsize=2048"}},
      {"an 80 KiB stack is enough",
       false,
       Node(),
       0,
       "",
       {{"door.sys", Regular(kNew)}, {"oldname.1", kGone}},
       "",
       {"/usr/bin/prlimit", "--stack=81920"}},
      {"a drop file too big for the heap stops with 203",
       false,
       Node(),
       203,
       "Runtime error 203 at",
       Untouched(),
       "",
       {},
       [](const Scratch& s) {
         std::vector<std::string> args = RestoreArgs(s);
         args.push_back("--heap=2000");
         return args;
       }},
  });
  // A huge sparse drop file is refused as it is read, long before it is in memory.
  Scratch s;
  Node()(s);
  // Extends the file to 4 GiB without writing data, so it takes next to no disk space.
  ASSERT_EQ(::truncate((s / "door.sys").c_str(), off_t{1} << 32), 0);
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = RunAs(s, false, RestoreArgs(s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(r.exit_code, 203) << r.out;
  // The size alone is compared, because ExpectState would read all 4 GiB into the test's memory.
  EXPECT_EQ(fs::file_size(s / "door.sys"), std::uintmax_t{1} << 32);
  ExpectState(s / "oldname.1", Regular(kOldName), "huge");
}

TEST(Hardening, ClosedStandardDescriptorsAndUnflushableDirectories) {
  // sh closes the descriptors, then runs the door.
  const std::vector<std::string> closed = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-"};
  // With 0, 1 and 2 closed, the next files a process opens can get these very numbers, and text
  // meant for standard output or error would then land in them. The byte comparison of both node
  // files rules that out. The second case expects no stop line, as there is no standard output to
  // carry it.
  std::vector<Case> cases = {
      {"closed 0, 1 and 2: the restore works",
       false,
       Node(),
       0,
       "",
       {{"door.sys", Regular(kNew)}, {"oldname.1", kGone}},
       "",
       closed},
      {"closed 0, 1 and 2: an error stop writes into no file", false, Node(0444), 5, "",
       Untouched(0444), "", closed},
  };
  // The user's run creates files in a directory of mode 0333 but cannot open it for reading, which
  // flushing it requires. The stop has to come while both files are still as they were.
  if (IsRoot()) {
    // Root may read any directory; the user may not read one of mode 0333.
    cases.push_back({"a directory that cannot be flushed stops before the old-name file goes", true,
                     [](const Scratch& s) {
                       Node(0644, kNobody)(s);
                       ::chmod(s.node.c_str(), 0333);
                     },
                     5, "Runtime error 5 at REWRITE", Untouched(0644, kNobody)});
  }
  RunCases(cases);
}

// Holds oldname.1 locked as a restore in progress does.
struct HeldOldName {
  // The lock belongs to this open file and goes when the descriptor is closed. O_CLOEXEC keeps it
  // out of the door started later, which would otherwise hold the very lock it waits for.
  int fd;
  explicit HeldOldName(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  ~HeldOldName() { ::close(fd); }
};

// The restore started on the node, not waited for.
Process StartDoor(const Scratch& s) {
  return Process(testing_support::DoorCommand(RestoreArgs(s)),
                 {.cwd = s.node.string(), .environment = testing_support::DoorEnvironment()});
}

TEST(Hardening, ASecondRunOnANodeWaitsAndFindsTheRestoreDone) {
  // Runs twice, since a lock taken through a link lies on the link's target; the door has to meet
  // the same lock whichever way the file is named.
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "old-name file through a link" : "old-name file");
    Scratch s;
    s.Write("door.sys", kOld);
    if (linked) {
      s.Write("saved/oldname", kOldName);
      s.Link("oldname.1", "saved/oldname");
    } else {
      s.Write("oldname.1", kOldName);
    }
    // An optional, so the lock can be let go in the middle of the test rather than at the end of
    // the block.
    std::optional<HeldOldName> held(std::in_place, s / "oldname.1");
    Process door = StartDoor(s);
    // Goes on once the door is blocked on the lock. Changing the files earlier would let it start
    // on a finished node and test nothing about waiting.
    ASSERT_TRUE(
        testing_support::Eventually([&] { return testing_support::WaitingForALock(door.pid()); }));
    // Meanwhile the first run finishes: new drop file, old-name file deleted, lock let go.
    s.Write("door.sys", DropFile("First Run"));
    // Deleted while still locked, as the order matters: the door gets the lock on a file that no
    // longer has this name and has to notice. In the linked round this removes the link, and
    // saved/oldname stays.
    fs::remove(s / "oldname.1");
    held.reset();
    // The code for a file that is not there. The drop file must keep First Run, not the name the
    // second run was waiting to read.
    EXPECT_EQ(door.Wait(), 2);
    ExpectState(s / "door.sys", Regular(DropFile("First Run")), "second run");
    EXPECT_EQ(s.Temporaries(), std::vector<std::string>{});
  }
}

TEST(Hardening, ASignalDuringAWaitIsTheSignalsExit) {
  for (const int sig : {SIGTERM, SIGQUIT, SIGINT}) {
    SCOPED_TRACE(sig);
    Scratch s;
    Node()(s);
    // Held until the end of the round, so the signal is the one thing that can end the wait early.
    HeldOldName held(s / "oldname.1");
    Process door = StartDoor(s);
    ASSERT_TRUE(
        testing_support::Eventually([&] { return testing_support::WaitingForALock(door.pid()); }));
    door.Signal(sig);
    // SIGINT is 2, SIGQUIT 3 and SIGTERM 15, which gives 130, 131 and 143.
    EXPECT_EQ(door.Wait(), 128 + sig);
    ExpectState(s / "door.sys", Regular(kOld), "signalled");
    ExpectState(s / "oldname.1", Regular(kOldName), "signalled");
  }
}

TEST(Hardening, DumpsAndCaptureNeverWaitForAFifo) {
  struct DumpCase {
    const char* what;
    std::string option;
    std::string err_has;
  };
  // The exit code is not the point here (a capture line that cannot be opened may end the run
  // or leave the port unplugged): that no FIFO is waited for is.
  const DumpCase cases[] = {
      {"screen dump", "--screen-dump=", "cannot write the screen dump"},
      {"session dump", "--session-dump=", "cannot write the session dump"},
      {"capture", "--com1=capture:", "cannot open capture file"},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    Node()(s);
    // Nobody reads from this FIFO, so a plain open for writing would wait for good.
    ASSERT_EQ(::mkfifo((s / "fifo.txt").c_str(), 0644), 0);
    std::vector<std::string> args = RestoreArgs(s);
    args.push_back(c.option + (s / "fifo.txt").string());
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = RunAs(s, false, args);
    // Well below the 30 seconds RunAs allows, so a run ended by that timeout fails here as well.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    // The FIFO must also not have been replaced by a regular file of the same name.
    EXPECT_EQ(StateOf(s / "fifo.txt").type, S_IFIFO);
  }
}

// The node's owner (the unprivileged user) races a root run: door.sys -> d/passwd and
// d -> mine while the door checks, d -> ../victim when it uses what it checked. The test holds
// the door at its first open of anything named "d" (the gate) and swaps the link then. A door
// that looks names up again after the check writes the attacker's text into the root-only
// file and hands it to the attacker; this one works on what it opened.
TEST(Hardening, ALinkSwappedBetweenTheCheckAndTheUseChangesNothing) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to race a root run";
  Scratch s;
  s.top.Write("victim/passwd", "root:secret-hash:0:0\n");
  ::chmod((s.top.path() / "victim/passwd").c_str(), 0600);
  // A complete drop file the user really owns, so the first look through the two links finds
  // nothing to object to.
  s.Write("mine/passwd", kOld);
  s.Link("d", "mine");
  s.Link("door.sys", "d/passwd");
  s.Write("oldname.1", kOldName);
  // Comes after the files and links are made by root, and hands them all to the user. The victim
  // directory lies beside the node directory and stays root's.
  s.GiveNode();
  // Set up before the door starts, so its first opening of d cannot be missed.
  testing_support::DoorGate gate(s.top, "d");
  Process door = StartDoor(s);
  const bool held = gate.Holding();
  // If the door was not caught, the links are left alone and the run just finishes; the check
  // after Wait then reports it.
  if (held) {
    fs::remove(s / "d");
    // Made anew as the user's link, since the node's owner is the one who would swap it.
    s.Link("d", "../victim", kNobody);
    gate.Release();
  }
  // The exit code is not looked at: what counts is what became of the files, whichever way the run
  // ended.
  door.Wait();
  EXPECT_TRUE(held) << "the door never opened d";
  ExpectState(s.top.path() / "victim/passwd", Regular("root:secret-hash:0:0\n", 0600, 0),
              "the victim");
  ExpectState(s / "mine/passwd", Regular(kOld, 0644, kNobody), "the attacker's file");
  ExpectState(s / "oldname.1", Regular(kOldName, 0644, kNobody), "the old-name file");
  EXPECT_EQ(s.Temporaries(), std::vector<std::string>{});
  // No new file of any name may appear beside the victim, which is wider than the prefixes
  // Temporaries looks for.
  for (const auto& e : fs::directory_iterator(s.top.path() / "victim"))
    EXPECT_EQ(e.path().filename(), "passwd");
}

// What the door writes besides the drop file (dumps, a capture file) and what the start-up
// reads follow the same link rule, take only regular files, and never leave a cut dump.
TEST(Hardening, DumpsCaptureAndTheStartUpFollowNoPlantedLink) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to plant another user's links";
  auto victim = [](const Scratch& s) {
    s.top.Write("victim/file", "root:secret-hash:0:0\r\n");
    ::chmod((s.top.path() / "victim/file").c_str(), 0600);
  };
  const FileState victim_file = Regular("root:secret-hash:0:0\r\n", 0600, 0);
  // Makes an args function that puts further options behind the usual ones.
  auto with = [](std::vector<std::string> extra) {
    return [=](const Scratch& s) {
      std::vector<std::string> args = RestoreArgs(s);
      for (const std::string& e : extra)
        args.push_back(e);
      return args;
    };
  };
  // A node whose owner planted a link `name` to `to`, beside the root-only file.
  auto planted = [=](const std::string& name, const std::string& to) {
    // The restore itself has all it needs here, so whatever goes wrong can be put down to the one
    // planted link.
    return [=](const Scratch& s) {
      Node()(s);
      victim(s);
      s.Link(name, to, kNobody);
    };
  };
  // A dump that cannot be written costs a message and nothing else: the name is restored and the
  // exit code is 0. A capture file that cannot be opened stops the run with 69 before the drop
  // file is touched. In each case the linked file keeps its bytes, mode and owner, and a link to a
  // name that does not exist must not bring that file into being.
  RunCases({
      {"a screen dump linked to a root-only file leaves it whole",
       false,
       planted("screen.txt", "../victim/file"),
       0,
       "",
       {{"door.sys", Regular(kNew)},
        {"oldname.1", kGone},
        {"../victim/file", victim_file},
        {"screen.txt", Link("../victim/file", victim_file.bytes, 0600, 0)}},
       "halcyone: cannot write the screen dump screen.txt: screen.txt: the link screen.txt -> "
       "../victim/file belongs to user 65534, and what it leads to to user 0",
       {},
       with({"--screen-dump=screen.txt"})},
      {"a session dump linked to nowhere creates nothing",
       false,
       planted("session.json", "../victim/new"),
       0,
       "",
       {{"door.sys", Regular(kNew)}, {"../victim/new", kGone}, {"../victim/file", victim_file}},
       "and it leads nowhere",
       {},
       with({"--session-dump=session.json"})},
      {"a capture file linked to a root-only file gets no byte: the endpoint cannot be opened",
       false,
       planted("out.cap", "../victim/file"),
       69,
       "",
       {{"../victim/file", victim_file}, {"door.sys", Regular(kOld)}},
       "cannot open capture file out.cap: the link out.cap -> ../victim/file belongs to user "
       "65534",
       {},
       [](const Scratch& s) {
         // Leaves out /L, unlike RestoreArgs, so that no local session is asked for and the line
         // wired to COM1 is the one in use.
         return std::vector<std::string>{
             "/DDOORSYS", "/P" + s.node.string() + "\\", "/N1",
             "/!x",       "--console=headless",          "--com1=capture:out.cap"};
       }},
      {"a dump that fails leaves the previous one whole and no temporary file",
       false,
       [](const Scratch& s) {
         Node()(s);
         // An earlier dump with a mode of its own. The limit of 4096 bytes leaves room for the
         // drop file, which is under 500, but not for the JSON screen with its 25 rows and 25
         // attribute strings, so the dump alone fails.
         s.Write("screen.json", "previous\n", 0640);
       },
       0,
       "",
       {{"door.sys", Regular(kNew)},
        {"oldname.1", kGone},
        {"screen.json", Regular("previous\n", 0640)}},
       "cannot write the screen dump screen.json: screen.json: File too large",
       {"/usr/bin/prlimit", "--fsize=4096"},
       with({"--screen-dump=screen.json"})},
      {"a drop file linked to a root-only file: nothing of it on the screen or in the dumps",
       false,
       [](const Scratch& s) {
         // Laid out as a valid drop file, so that a door which did read it would have a name and
         // lines to show.
         s.top.Write("private/secret", DropFile("root:secret-hash:0:0"));
         ::chmod((s.top.path() / "private/secret").c_str(), 0600);
         s.Link("door.sys", "../private/secret", kNobody);
         s.Write("oldname.1", kOldName);
       },
       5,
       "Runtime error 5 at OPEN",
       {{"oldname.1", Regular(kOldName)}},
       "halcyone: not reading ",
       {},
       with({"--screen-dump=screen.txt", "--session-dump=session.json"})},
      {"DROP.INI linked to another user's file is read as absent",
       false,
       [](const Scratch& s) {
         Node()(s);
         // Names a different drop file. That door.sys is restored shows that this text was not
         // used.
         s.top.Write("private/DROP.INI", "[Drop]\r\nDosName=SECRET.SYS\r\n");
         s.Link("DROP.INI", "../private/DROP.INI", kNobody);
       },
       0,
       "",
       {{"door.sys", Regular(kNew)}, {"oldname.1", kGone}},
       "DROP.INI: the link"},
  });
  // New dumps and a new capture file hold the caller's session: no group or other access. (A
  // local session on purpose: without DROP.INI a wired line would end the run at once.)
  {
    Scratch s;
    Node()(s);
    const RunResult r = RunAs(
        s, false,
        {"/DDOORSYS", "/P" + s.node.string() + "\\", "/N1", "/!x", "/L", "--console=headless",
         "--com1=capture:out.cap", "--screen-dump=screen.ans", "--session-dump=session.json"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* made : {"out.cap", "screen.ans", "session.json"}) {
      const FileState f = StateOf(s / made);
      EXPECT_EQ(f.type, S_IFREG) << made;
      // Exactly 0600: readable and writable by the owner, nothing for anyone else.
      EXPECT_EQ(f.mode, 0600u) << made;
    }
  }
  // The secret's lines never reached the status line or the records.
  Scratch s;
  // The same situation as in the case above, run again here because RunCases drops its scratch
  // tree before the dumps could be read.
  s.top.Write("private/secret", DropFile("root:secret-hash:0:0"));
  ::chmod((s.top.path() / "private/secret").c_str(), 0600);
  s.Link("door.sys", "../private/secret", kNobody);
  s.Write("oldname.1", kOldName);
  std::vector<std::string> args = RestoreArgs(s);
  args.insert(args.end(), {"--screen-dump=screen.txt", "--session-dump=session.json"});
  const RunResult r = RunAs(s, false, args);
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
  for (const char* dump : {"screen.txt", "session.json"}) {
    // The name line and the line after it are both looked for, so a part of the file shown without
    // its name would be noticed too.
    EXPECT_EQ(ReadFile(s / dump).find("secret-hash"), std::string::npos) << dump;
    EXPECT_EQ(ReadFile(s / dump).find("line 11"), std::string::npos) << dump;
  }
}

TEST(Hardening, ASetGroupIdDirectoryKeepsTheDropFilesGroup) {
  if (!IsRoot()) GTEST_SKIP() << "needs root for another group";
  constexpr gid_t kOtherGroup = 1234;
  auto setgid_node = [](gid_t file_group) {
    return [=](const Scratch& s) {
      s.Write("door.sys", kOld, 0640, kNobody);
      s.Write("oldname.1", kOldName, 0644, kNobody);
      // Write has set the group to the owner's number, so the group under test is put on
      // afterwards.
      EXPECT_EQ(::lchown((s / "door.sys").c_str(), kNobody, file_group), 0);
      EXPECT_EQ(::chown(s.node.c_str(), 0, kOtherGroup), 0);
      // In a set-group-ID directory a new file takes the directory's group, here 1234, and not its
      // creator's. The door's replacement file therefore starts with the wrong group and needs the
      // old one put back. The 0777 part lets the user create files in a directory that root owns.
      EXPECT_EQ(::chmod(s.node.c_str(), 02777), 0);
    };
  };
  const auto file = [](const std::string& bytes, gid_t group) {
    // Regular derives the group from the owner, so these records are built by hand.
    return FileState{true, bytes, S_IFREG, 0640, kNobody, group, ""};
  };
  // An unprivileged process can give its file to a group it belongs to. setpriv leaves the user
  // group 65534 alone, so the first case can be put right and group 4321 in the last one cannot.
  RunCases({
      {"the user's drop file keeps its group in a set-group-ID directory",
       true,
       setgid_node(kNobody),
       0,
       "",
       {{"door.sys", file(kNew, kNobody)}, {"oldname.1", kGone}}},
      {"root keeps it too",
       false,
       setgid_node(kNobody),
       0,
       "",
       {{"door.sys", file(kNew, kNobody)}, {"oldname.1", kGone}}},
      {"a group the user is not in cannot be kept: 5, nothing changed",
       true,
       setgid_node(4321),
       5,
       "Runtime error 5 at REWRITE",
       {{"door.sys", file(kOld, 4321)}, {"oldname.1", Regular(kOldName, 0644, kNobody)}},
       "door.sys: its owner (user 65534, group 4321) cannot be kept: the new file would be user "
       "65534, group 1234"},
  });
}

TEST(Hardening, DotDotAtADrivesRootStaysThere) {
  RunCases(
      {{"C:\\..\\..\\ is C:\\",
        false,
        [](const Scratch& s) {
          s.Write("drive/door.sys", kOld);
          s.Write("oldname.1", kOldName);
          // Two steps up from node/drive is top/, so this is the file a door would find if it
          // followed the dots out of the drive. It must keep its old name line.
          s.top.Write("door.sys", kOld);
        },
        0,
        "",
        {{"drive/door.sys", Regular(kNew)}, {"oldname.1", kGone}, {"../door.sys", Regular(kOld)}},
        "",
        {},
        [](const Scratch& s) {
          return std::vector<std::string>{"/DDOORSYS",
                                          "/PC:\\..\\..\\",
                                          "/N1",
                                          "/L",
                                          "/!x",
                                          "--console=headless",
                                          "--drive-C=" + (s.node / "drive").string()};
        }}});
}

TEST(Hardening, AHeldLockOnTheOldNameFileEndsTheRunWithinSeconds) {
  // The runs wait out their 5 seconds side by side, each in a thread of its own, on a node of
  // its own.
  struct Run {
    bool as_nobody;
    int kind;
  };
  std::vector<Run> runs;
  for (const bool as_nobody : {false, true}) {
    if (as_nobody && !CanActAsNobody()) continue;
    // A shared lock has to stop the door as well as an exclusive one does, so both are tried for
    // each user: up to four runs, which one after another would take some 20 seconds.
    for (const int kind : {LOCK_SH, LOCK_EX})
      runs.push_back({as_nobody, kind});
  }
  std::vector<std::thread> threads;
  for (const Run& run : runs) {
    threads.emplace_back([run] {
      // The trace belongs to the thread that sets it, so it is set inside.
      SCOPED_TRACE(std::string(run.as_nobody ? "user" : "root") +
                   (run.kind == LOCK_SH ? ", shared lock" : ", exclusive lock"));
      Scratch s;
      if (run.as_nobody) s.GiveNode();
      Node(0644, run.as_nobody ? kNobody : kRunner)(s);
      // O_CLOEXEC matters here because the threads start their doors at about the same time, and a
      // door could otherwise inherit a descriptor opened by another thread and keep that lock
      // alive.
      const int fd = ::open((s / "oldname.1").c_str(), O_RDONLY | O_CLOEXEC);
      // A failure returns from this thread's function and leaves the other runs going.
      ASSERT_EQ(::flock(fd, run.kind), 0);
      const auto started = std::chrono::steady_clock::now();
      const RunResult r = RunAs(s, run.as_nobody, RestoreArgs(s));
      const auto took = std::chrono::steady_clock::now() - started;
      ::close(fd);
      EXPECT_EQ(r.exit_code, 75) << r.out << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("halcyone: oldname.1 is locked by another process, still after 5 "
                           "seconds; nothing changed"),
                std::string::npos)
          << r.err;
      // At least 4 seconds shows that the door did wait and did not give up at once; the upper
      // bound of 15 leaves room for a busy machine.
      EXPECT_GE(took, std::chrono::seconds(4));
      EXPECT_LT(took, std::chrono::seconds(15));
      for (const auto& [rel, state] : Untouched(0644, run.as_nobody ? kNobody : kRunner))
        ExpectState(s / rel, state, "locked");
      EXPECT_EQ(s.Temporaries(), std::vector<std::string>{});
    });
  }
  // Each thread must be joined before the vector goes, since destroying a running one ends the
  // program.
  for (std::thread& t : threads)
    t.join();
}

// Every run-time error stop leaves one line for the log: the host path and why.
TEST(Hardening, EveryErrorStopSaysWhichFileAndWhy) {
  std::string big_line(3000, 'b');
  std::string big = kOld;
  big.replace(big.find("line 11"), 7, big_line);
  // The expected texts begin at /node/, the end of the scratch path, because what comes before it
  // changes from run to run. The closing line feed shows that nothing follows the reason.
  std::vector<Case> cases = {
      {"no drop file (2)",
       false,
       [](const Scratch& s) { s.Write("oldname.1", kOldName); },
       2,
       "Runtime error 2 at OPEN",
       {{"oldname.1", Regular(kOldName)}},
       "/node/door.sys: No such file or directory\n"},
      {"no directory (3)",
       false,
       [](const Scratch& s) { s.Write("oldname.1", kOldName); },
       3,
       "Runtime error 3 at OPEN",
       {{"oldname.1", Regular(kOldName)}},
       "/node/nodir: No such file or directory\n",
       {},
       [](const Scratch& s) {
         return std::vector<std::string>{"/DDOORSYS", "/P" + s.node.string() + "\\nodir\\",
                                         "/N1",       "/L",
                                         "/!x",       "--console=headless"};
       }},
      {"a read-only drop file (5)", false, Node(0444), 5, "Runtime error 5 at REWRITE",
       Untouched(0444), "/node/door.sys: read-only: no one has write permission\n"},
      {"a FIFO (5)",
       false,
       [](const Scratch& s) {
         ASSERT_EQ(::mkfifo((s / "door.sys").c_str(), 0644), 0);
         s.Write("oldname.1", kOldName);
       },
       5,
       "Runtime error 5 at OPEN",
       {{"oldname.1", Regular(kOldName)}},
       "/node/door.sys: a FIFO, not a regular file\n"},
      {"a full disk (101)",
       false,
       Drop(big),
       101,
       "Runtime error 101 at WRITE",
       {{"door.sys", Regular(big)}, {"oldname.1", Regular(kOldName)}},
       "/node/door.sys: File too large\n",
       {"/usr/bin/prlimit", "--fsize=2048"}},
      {"a drop file too big for the heap (203)",
       false,
       Drop(big),
       203,
       "Runtime error 203 at",
       {{"door.sys", Regular(big)}, {"oldname.1", Regular(kOldName)}},
       "/node/door.sys: no room in the door's heap for its " + std::to_string(big.size()) +
           " bytes\n",
       {},
       [](const Scratch& s) {
         std::vector<std::string> args = RestoreArgs(s);
         // The text has 3457 bytes, and the message has to give that number, so the refusal must
         // know the size of the whole file.
         args.push_back("--heap=8192");
         return args;
       }},
  };
  if (IsRoot()) {
    cases.push_back(
        {"a current directory the user may not write: 5 at ERASE, and the line says "
         "the name was restored",
         true,
         [](const Scratch& s) {
           // The drop file lies in a directory of the user's own, where the restore can succeed,
           // while the old-name file stays in the node directory.
           s.Write("drop/door.sys", kOld, 0644, kNobody);
           s.Own("drop", 0755, kNobody);
           s.Write("oldname.1", kOldName, 0644, kNobody);
           // Takes the node directory back from the user after GiveNode. Deleting a file needs
           // write permission on its directory, so owning oldname.1 does not help, and the run
           // fails at its last step with the new drop file already in place.
           EXPECT_EQ(::chown(s.node.c_str(), 0, 0), 0);
           EXPECT_EQ(::chmod(s.node.c_str(), 0755), 0);
         },
         5,
         "Runtime error 5 at ERASE",
         {{"drop/door.sys", Regular(kNew, 0644, kNobody)},
          {"oldname.1", Regular(kOldName, 0644, kNobody)}},
         "halcyone: oldname.1: Permission denied; the name was restored, but the "
         "old-name file is still there and the next run restores it again\n",
         {},
         [](const Scratch& s) {
           // Points at the drop subdirectory, while the door still starts in the node directory
           // and looks for oldname.1 there.
           return std::vector<std::string>{"/DDOORSYS", "/P" + s.node.string() + "\\drop\\",
                                           "/N1",       "/L",
                                           "/!x",       "--console=headless"};
         }});
  }
  RunCases(cases);
}

}  // namespace
