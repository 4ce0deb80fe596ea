// The host platform layer on this host: what each refusal says, where reads
// stop, what writes leave on disk, and the UTF-8 form of names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "File.h"
#include "FileKinds.h"
#include "StandardOutput.h"
#include "TestFolder.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;

// The byte at offset n is the digit n, so a read from a wrong offset or of a wrong length shows in
// the compared text.
constexpr char kTen[] = "0123456789";

// A folder holding ten.bin, a folder res/ and a FIFO.
class Files {
 public:
  // The FIFO is checked with EXPECT because fatal assertions cannot stand in a constructor. If
  // mkfifo fails, the test goes on and is still marked as failed.
  Files() {
    folder.Write("ten.bin", kTen);
    fs::create_directory(folder.Path() / "res");
    EXPECT_EQ(mkfifo((folder.Path() / "fifo").c_str(), 0600), 0);
  }
  // Joins the name to the folder and does not look at the disk, so it also serves for names such
  // as missing.bin that must not exist.
  std::string At(const std::string& name) const { return (folder.Path() / name).string(); }

  TestFolder folder;
};

TEST(PlatformFileTest, OpeningForReadingSaysWhyItRefuses) {
  const Files files;
  struct Case {
    const char* name;
    Readable readable;
    const char* error;
  };
  // A FIFO opened as any file would wait for its writer, so it is not tried.
  const Case cases[] = {
      {"missing.bin", Readable::kAnyFile, "No such file or directory"},
      {"missing.bin", Readable::kRegularFile, "No such file or directory"},
      {"res", Readable::kAnyFile, "Is a directory"},
      {"res", Readable::kRegularFile, "Is a directory"},
      {"fifo", Readable::kRegularFile, "not a regular file"},
  };
  // Each case goes through both overloads, the plain name and the fs::path, each on a File of its
  // own, so an error left by the first cannot pass for the second's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File byName;
    EXPECT_FALSE(byName.OpenToRead(files.At(c.name), c.readable));
    EXPECT_EQ(byName.Error(), c.error);
    // Linux lets a folder be opened for reading, so a refusal must also leave no descriptor behind
    // in the object.
    EXPECT_FALSE(byName.IsOpen());
    File byPath;
    EXPECT_FALSE(byPath.OpenToRead(fs::path(files.At(c.name)), c.readable));
    EXPECT_EQ(byPath.Error(), c.error);
  }
  // One File is used twice here: a refused open must leave it fit for another try. The device is
  // refused for its kind alone, since it opens once any file will do.
  File device;
  EXPECT_FALSE(device.OpenToRead(std::string("/dev/null"), Readable::kRegularFile));
  EXPECT_EQ(device.Error(), "not a regular file");
  EXPECT_TRUE(device.OpenToRead(std::string("/dev/null"), Readable::kAnyFile));
}

TEST(PlatformFileTest, ReadsGiveExactlyWhatWasAskedOrSayTheFileEndedEarly) {
  const Files files;
  struct Case {
    const char* what;
    std::optional<uint64_t> offset;  // none: from the current position, the start
    size_t size;
    const char* bytes;  // null: the read fails
  };
  // The offset cases sit on both sides of the end: 4 + 6 = 10 is the size of the file and
  // succeeds, 4 + 7 = 11 is one byte past it and fails. An offset of 2^40 has 32 zero low bits, so
  // an offset cut to 32 bits would become 0 and wrongly read one byte.
  const Case cases[] = {
      {"the whole file", std::nullopt, 10, kTen},
      {"nothing", std::nullopt, 0, ""},
      {"one byte more than there is", std::nullopt, 11, nullptr},
      {"the end, at an offset", 4, 6, "456789"},
      {"past the end, at an offset", 4, 7, nullptr},
      {"nothing at the end", 10, 0, ""},
      {"one byte at the end", 10, 1, nullptr},
      {"far past the end", uint64_t{1} << 40, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File file;
    ASSERT_TRUE(file.OpenToRead(files.At("ten.bin"), Readable::kRegularFile)) << file.Error();
    // The string has its full size before the read, because the read writes through data() and
    // cannot make it longer. For size 0 the pointer is still valid.
    std::string got(c.size, '\0');
    // Without an offset the read starts where the newly opened file stands, at byte 0.
    const bool read = c.offset ? file.ReadExactlyAt(*c.offset, got.data(), got.size())
                               : file.ReadExactly(got.data(), got.size());
    EXPECT_EQ(read, c.bytes != nullptr);
    if (c.bytes != nullptr) {
      EXPECT_EQ(got, c.bytes);
    } else {
      EXPECT_EQ(file.Error(), "the file ended early");
    }
  }
}

TEST(PlatformFileTest, ReadingInPiecesEndsWithZero) {
  const Files files;
  ScriptFile script;
  ASSERT_TRUE(script.Open(files.At("ten.bin")));
  std::string pieces;
  // Ten does not divide by three, so the last piece is a short one: 3, 3, 3, 1 and then 0 at the
  // end.
  char piece[3];
  int64_t got = 0;
  while ((got = script.Read(piece, sizeof piece)) > 0) pieces.append(piece, size_t(got));
  // The loop also stops at a negative result, so this check tells the end of the file from a
  // failed read.
  EXPECT_EQ(got, 0);
  EXPECT_EQ(pieces, kTen);
}

TEST(PlatformFileTest, APackageIsTruncatedAndASeekPastTheEndLeavesZeros) {
  TestFolder folder;
  // The old content has 29 bytes, more than the 10 written below, so a file that was not cut to
  // nothing would still show its tail.
  const std::string path = folder.Write("out.pkg", "left over from an earlier run").string();
  PackageFile package;
  ASSERT_TRUE(package.Create(path)) << package.Error();
  EXPECT_TRUE(package.Write("abc", 3));
  // The position is 3 after "abc". Moving to 8 leaves the offsets 3 to 7 unwritten, and these are
  // the five zeros expected below.
  EXPECT_TRUE(package.Seek(8));
  EXPECT_TRUE(package.Write("XY", 2));
  // Writing no bytes from a null pointer must succeed and leave the content as it is.
  EXPECT_TRUE(package.Write(nullptr, 0));
  EXPECT_TRUE(package.Close());
  EXPECT_TRUE(package.Close()) << "closing again is no failure";
  // The length 10 is given because the text holds zeros; without it the expected string would end
  // after "abc".
  EXPECT_EQ(folder.Read("out.pkg"), std::string("abc\0\0\0\0\0XY", 10));
}

TEST(PlatformFileTest, AnImageFileIsReadWholeOrNotAtAll) {
  const Files files;
  struct Case {
    const char* name;
    uint64_t largest;
    const char* error;  // null: read
  };
  // The limit is inclusive: the ten bytes of ten.bin pass with a limit of 10 and are refused with
  // 9.
  const Case cases[] = {
      {"ten.bin", 10, nullptr},
      {"ten.bin", 9, "too large for the decoder (10 bytes)"},
      {"fifo", 10, "not a regular file"},
      {"res", 10, "Is a directory"},
      {"missing.bin", 10, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is widened byte by byte for the call below, which gives the right UTF-16 only while
    // the path is ASCII.
    const std::string path = files.At(c.name);
    std::vector<uint8_t> bytes;
    std::string error;
    const bool read =
        ReadWholeWideFile(std::u16string(path.begin(), path.end()), c.largest, &bytes, &error);
    EXPECT_EQ(read, c.error == nullptr);
    if (c.error == nullptr) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kTen);
    } else {
      EXPECT_EQ(error, c.error);
      // A refusal leaves nothing in the vector, so a caller cannot take part of a file for the
      // whole.
      EXPECT_TRUE(bytes.empty());
    }
  }
}

// Lists one level of a folder, folders and FIFOs included. The iterator gives names in no set
// order, so they are sorted to compare with a fixed list.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PlatformFileTest, AnOutputFileAppearsWholeUnderItsNameOrNotAtAll) {
  struct Case {
    const char* what;
    const char* name;
    bool commit;
    const char* error;  // null: created
    // The complete listing afterwards, so a temporary file left beside the output fails the case
    // just as a missing output does.
    std::vector<std::string> after;
  };
  // In the refused cases `commit` must be false, because the content check at the end of the loop
  // looks at it without asking whether the file was created.
  const Case cases[] = {
      {"committed", "new.png", true, nullptr, {"fifo", "new.png", "res", "ten.bin"}},
      {"committed over a file", "ten.bin", true, nullptr, {"fifo", "res", "ten.bin"}},
      {"not committed", "new.png", false, nullptr, {"fifo", "res", "ten.bin"}},
      {"over a folder", "res", false, "Is a directory", {"fifo", "res", "ten.bin"}},
      {"over a FIFO", "fifo", false, "not a regular file", {"fifo", "res", "ten.bin"}},
      {"in a missing folder",
       "no/new.png",
       false,
       "No such file or directory",
       {"fifo", "res", "ten.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new folder, since a commit adds or replaces a file.
    const Files files;
    {
      // The inner scope destroys the output before the folder is listed. An output that was
      // written but not committed has to be gone by then.
      OutputFile output;
      // A folder or a FIFO under the name is refused here already, before anything is written.
      const bool created = output.Create(files.folder.Path() / c.name);
      EXPECT_EQ(created, c.error == nullptr);
      if (!created) {
        EXPECT_EQ(output.Error(), c.error);
      } else {
        EXPECT_TRUE(output.Write("new", 3));
        if (c.commit) {
          EXPECT_TRUE(output.Commit()) << output.Error();
        }
      }
    }
    EXPECT_EQ(Names(files.folder.Path()), c.after);
    if (c.commit) {
      EXPECT_EQ(files.folder.Read(c.name), "new");
    }
  }
}

TEST(PlatformFileTest, NamesOfOneFileShareItsIdentity) {
  const Files files;
  // A hard link gives the same file a second name with no link to follow, so the two can match
  // only if the identity comes from the file and not from its path.
  fs::create_hard_link(files.At("ten.bin"), files.At("link.bin"));
  FileIdentity ten, link, folder, missing;
  ASSERT_TRUE(IdentifyFile(files.At("ten.bin"), &ten));
  ASSERT_TRUE(IdentifyFile(files.At("link.bin"), &link));
  ASSERT_TRUE(IdentifyFile(files.At("res"), &folder));
  EXPECT_EQ(ten, link);
  EXPECT_FALSE(ten == folder);
  EXPECT_FALSE(IdentifyFile(files.At("missing.bin"), &missing));
  // A script's name, backslashes and all, names the same file.
  FileIdentity bySlashes, byBackslashes;
  files.folder.Write("res/a.bin", "a");
  ASSERT_TRUE(IdentifyFile(files.At("res/a.bin"), &bySlashes));
  // To POSIX a backslash is an ordinary character in a name. Unless the wide overload turns it
  // into a slash, the call looks for a file literally named res\a.bin and fails.
  const std::string written = files.At("res\\a.bin");
  ASSERT_TRUE(IdentifyFile(std::u16string(written.begin(), written.end()), &byBackslashes));
  EXPECT_EQ(bySlashes, byBackslashes);
}

TEST(PlatformTextTest, WideTextBecomesUtf8AndBack) {
  struct Case {
    std::u16string wide;
    std::string utf8;
    bool backAgain;  // a lone surrogate half comes back as U+FFFD
  };
  // The cases take one, two, three and four bytes of UTF-8 for a character. U+1F600 is the pair
  // D83D DE00 in UTF-16, and the last two cases use its halves alone. The "a" after the first half
  // must survive; its literal is split because \xBD directly before it would take the "a" as a hex
  // digit.
  const Case cases[] = {
      {u"a.bmp", "a.bmp", true},
      {u"\u00E9", "\xC3\xA9", true},
      {u"\u597D.bmp", "\xE5\xA5\xBD.bmp", true},
      {u"\U0001F600", "\xF0\x9F\x98\x80", true},
      {std::u16string(1, char16_t(0xD83D)) + u"a",
       "\xEF\xBF\xBD"
       "a",
       false},
      {std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(EncodeUtf8(c.wide), c.utf8);
    EXPECT_EQ(NativeText(c.wide), c.utf8);
    if (c.backAgain) {
      EXPECT_EQ(DecodeUtf8(c.utf8), c.wide);
    }
  }
  // Two changes are checked at once: the backslash becomes a slash and the wide character becomes
  // its three UTF-8 bytes.
  EXPECT_EQ(ResourceFileName(u"res\\\u597D.bmp"), "res/\xE5\xA5\xBD.bmp");
}

// Both platforms' code page 936 conversions end at the first zero, as the
// Win32 walk shows for the other one.
TEST(PlatformTextTest, CodePage936ConversionsStopAtTheFirstZero) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  };
  // Lengths are given because a plain literal would end at its first zero. In the last case the
  // zero stands between two characters of two bytes each, and the second one is dropped.
  const Case cases[] = {
      {std::string("ab\0cd", 5), u"ab"},
      {std::string("\0a", 2), u""},
      {std::string("\xC4\xE3\0\xBA\xC3", 5), u"\u4F60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.narrow));
    EXPECT_EQ(DecodeCodePage936(c.narrow), c.wide);
    // The way back has its own zero with text after it. For the first case "ab", zero, "more" must
    // encode to "ab", the part of the narrow text before its zero.
    const std::u16string wide = c.wide + u'\0' + u"more";
    EXPECT_EQ(EncodeCodePage936(wide), c.narrow.substr(0, c.narrow.find('\0')));
  }
}

// Standard output pointed at a full device for the length of one test.
class FullStandardOutput {
 public:
  // The old descriptor is duplicated first, as dup2 closes what stood at its target. The swap is
  // made below the C and C++ streams, so failure text that gtest prints meanwhile can be lost,
  // though the failure still counts.
  FullStandardOutput() : saved_(dup(STDOUT_FILENO)) {
    const int full = open("/dev/full", O_WRONLY);
    EXPECT_GE(full, 0);
    dup2(full, STDOUT_FILENO);
    close(full);
  }
  // Puts the saved descriptor back when the test's scope ends, also when an assertion leaves the
  // test early.
  ~FullStandardOutput() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(PlatformStandardOutputTest, AFailedWriteIsSaidAndRemembered) {
  const FullStandardOutput full;
  std::string error;
  EXPECT_FALSE(WriteStandardOutput("abc", 3, &error));
  EXPECT_EQ(error, "No space left on device");

  StandardOutputBuffer buffer;
  EXPECT_FALSE(buffer.Failed()) << "nothing is written before a flush";
  // Three bytes only go into the buffer; pubsync makes the write that the device refuses.
  buffer.sputn("abc", 3);
  EXPECT_EQ(buffer.pubsync(), -1);
  EXPECT_TRUE(buffer.Failed());
  EXPECT_EQ(buffer.Error(), "No space left on device");
  buffer.sputn("def", 3);
  EXPECT_EQ(buffer.pubsync(), -1) << "the first failure stays";
}

}  // namespace
