// Runs the built Packwright on mistaken and hostile input: what it says on
// standard error, what it leaves on disk, and what becomes of its report.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "PackageBuild.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

using namespace std::string_literals;
using namespace fixtures;

std::string Bytes(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

const std::string kTen = "0123456789";

// A 24-bit BMP header alone, claiming `width` x `height` pixels.
std::string BmpHeaderAlone(int32_t width, int32_t height) {
  // The pixels are left empty, so the encoded file ends with its header while the size fields
  // promise more. For 16384 x 16383 a row takes 16384 * 3 = 49152 bytes and the rows 805257216;
  // with the 54 bytes of header that makes 805257270, the figure in the cut-short message below.
  BmpFile bmp;
  bmp.width = width;
  bmp.height = height;
  return Bytes(Encode(bmp));
}

// A JPEG whose one Huffman table claims 304 codes.
std::string JpegWithAnOversizedTable() {
  // One byte for the table's class and number, sixteen code counts of 0x13 = 19, which make 16 *
  // 19 = 304, then 304 symbols to go with them. Counts and symbols agree, so what is left to
  // refuse is the number of codes. The s suffix keeps the zero byte, which would end a plain
  // literal.
  std::string table = "\x00"s + std::string(16, '\x13') + std::string(304, '\x01');
  // The segment length counts its own two bytes: 1 + 16 + 304 + 2 = 323 = 0x0143, written high
  // byte first.
  const size_t length = table.size() + 2;
  return "\xFF\xD8\xFF\xC4"s + char(length >> 8) + char(length & 0xFF) + table + "\xFF\xD9";
}

// Standard error of a build, checked against the lines a table gives.
struct Surprise {
  const char* what;
  std::string script;
  Files files;
  // One pattern for each expected line, in order; an empty list means silence. A '*' ends a
  // pattern where the rest of the line is not pinned down, such as why a file could not be opened.
  std::vector<std::string> err;
  int status = 0;
};

TEST(PackwrightSurprisesTest, EverySurpriseGetsOneLineOnStandardError) {
  const std::string png = Bytes(PngRgb(2, 2, std::vector<uint32_t>(4, kRed)));
  std::string threeBitPng = png;
  // Offset 24 follows the 8-byte signature, the chunk's length and type (4 + 4) and the width and
  // height (4 + 4). The chunk's checksum is not renewed, and the expected line still gives the bit
  // depth as the reason.
  threeBitPng[24] = 3;  // the bit depth in the header
  BmpFile rle;
  rle.width = 4;
  rle.height = 3;
  rle.bits = 8;
  rle.compression = 1;
  rle.palette = {0xFF0000};
  // The pair 05 00 asks for five pixels of index 0 in a row four pixels wide; 00 01 then ends the
  // bitmap.
  rle.pixels = {0x05, 0x00, 0x00, 0x01};  // a run past the row's end
  const std::vector<Surprise> surprises = {
      {"a missing image", "1 BITMAP gone.png\n", {}, {"main.rc:1: gone.png: stored as 0 x 0: *"}},
      {"a folder as an image",
       "1 PNG dir\n",
       {{"dir/x", ""}},
       {"main.rc:1: dir: stored as 0 x 0: *"}},
      {"an empty image file",
       "1 PNG empty.png\n",
       {{"empty.png", ""}},
       {"main.rc:1: empty.png: stored as 0 x 0: the file is empty"}},
      {"no image format it knows",
       "2 BITMAP notes.txt\n",
       {{"notes.txt", "hello\n"}},
       {"main.rc:1: notes.txt: stored as 0 x 0: not a PNG, BMP or JPEG file"}},
      {"a BMP whose pixels are cut short",
       "3 BITMAP big.bmp\n",
       {{"big.bmp", BmpHeaderAlone(16384, 16383)}},
       {"main.rc:1: big.bmp: stored as 0 x 0: its pixel data is cut short (54 of 805257270 "
        "bytes)"}},
      {"a BMP without width",
       "4 PNG flat.bmp\n",
       {{"flat.bmp", BmpHeaderAlone(0, 3)}},
       {"main.rc:1: flat.bmp: stored as 0 x 0: no pixels (0 x 3)"}},
      {"a BMP without height",
       "4 PNG flat.bmp\n",
       {{"flat.bmp", BmpHeaderAlone(16777216, 0)}},
       {"main.rc:1: flat.bmp: stored as 0 x 0: no pixels (16777216 x 0)"}},
      {"an RLE stream that leaves its image",
       "5 BITMAP rle.bmp\n",
       {{"rle.bmp", Bytes(Encode(rle))}},
       {"main.rc:1: rle.bmp: stored as 0 x 0: its RLE stream leaves the image or ends early"}},
      {"a PNG cut short",
       "6 BITMAP cut.png\n",
       {{"cut.png", png.substr(0, png.size() - 20)}},
       {"main.rc:1: cut.png: stored as 0 x 0: a chunk runs past the end of the file"}},
      {"a JPEG the marker walk refuses",
       "6 PNG photo.jpg\n",
       {{"photo.jpg", JpegWithAnOversizedTable()}},
       {"main.rc:1: photo.jpg: stored as 0 x 0: a Huffman table of more than 256 codes"}},
      {"a PNG the decoder refuses, with its reason",
       "7 PNG three.png\n",
       {{"three.png", threeBitPng}},
       {"main.rc:1: three.png: stored as 0 x 0: does not decode (1/2/4/8/16-bit only)"}},
      {"raw files that cannot be opened, after a comment line",
       "; raw files\n1 BIN gone.bin\n2 WAV dir\n",
       {{"dir/x", ""}},
       {"main.rc:2: gone.bin: left out: *", "main.rc:3: dir: left out: *"}},
      {"an unknown type word",
       "1 BIN ten.bin\n2 BMP logo.bmp\n",
       {{"ten.bin", kTen}},
       {"main.rc:2: unknown type word \"BMP\""},
       kFailureStatus},
      {"a remark that does not start its line",
       "  ; 1 BIN ten.bin\n",
       {{"ten.bin", kTen}},
       {"main.rc:1: unknown type word \"1\"; a ';' remark must start its line"},
       kFailureStatus},
      {"identifiers that are no decimal numbers or too large",
       "abc BIN ten.bin\n0x10 BIN ten.bin\n4294967296 BIN ten.bin\n",
       {{"ten.bin", kTen}},
       {"main.rc:1: identifier \"abc\" is not a decimal number; stored as 0",
        "main.rc:2: identifier \"0x10\" is not a decimal number; stored as 0",
        "main.rc:3: identifier \"4294967296\" is larger than 4294967295; stored as 4294967295"}},
      {"two scripts joined with cat",
       "1 BIN ten.bin\n\xEF\xBB\xBF"
       "2 BIN ten.bin\n",
       {{"ten.bin", kTen}},
       {"main.rc:2: a byte order mark inside the script (two scripts joined?) is read as part of "
        "the line; the identifier is stored as 0"}},
      {"a NUL byte in a name",
       "1 BIN ten.bin\0.old\n"s,
       {{"ten.bin", kTen}},
       {"main.rc:1: a NUL byte inside the line cuts the file name there: read as \"ten.bin\""}},
      {"lines that end in CR alone",
       "; raw files\r1 BIN ten.bin\r",
       {{"ten.bin", kTen}},
       {"main.rc:1: a carriage return inside the line; lines that end in CR alone are read as "
        "one line"}},
      {"UTF-8 names without the mark",
       "1 BIN \xE4\xB8\xAD.bin\n",
       {{"\xE4\xB8\xAD.bin", kTen}},
       {"main.rc:1: the script is UTF-8 without a byte order mark, so its names are read as "
        "code page 936; save it with the mark to keep them",
        "main.rc:1: *"}},
      {"nothing to say",
       "1 BIN ten.bin\n2 BITMAP ok.png\n",
       {{"ten.bin", kTen}, {"ok.png", png}},
       {}},
  };
  for (const Surprise& s : surprises) {
    SCOPED_TRACE(s.what);
    TestFolder folder;
    folder.Write("main.rc", s.script);
    // A name such as dir/x is there for its folder: the script then names dir itself, which exists
    // but is no file.
    for (const auto& [name, bytes] : s.files) folder.Write(name, bytes);
    const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
    EXPECT_EQ(result.status, s.status);
    EXPECT_TRUE(LinesMatch(result.err, s.err)) << result.err;
  }
}

// Files that are no regular files are treated as files that cannot be
// opened, and the build does not wait on them.
TEST(PackwrightSurprisesTest, APipeIsNoResource) {
  // Both branches expect the same treatment of different files: a raw entry that is no regular
  // file takes no room, while an image entry keeps its header with size, width and height 0. So
  // entry 2 gets offset 36, where entry 1 would have gone, and its data offset is 36 + 52 = 88.
  if (ProgramIsWrapped()) {
    // Windows names its null device in every folder.
    ExpectBuild(
        {"the null device as a raw file and as an image",
         "1 BIN NUL\n2 BITMAP NUL\n",
         {},
         kPackageHeader + ImageHeader(2, 88, 0, 0, 0, 0, 16),
         "Open NULFailed\n" + OffsetLine(36) + "2   BITMAP  NUL\n    Width:0\n    Height:0\n",
         0,
         {"main.rc:1: NUL: left out: not a regular file",
          "main.rc:2: NUL: stored as 0 x 0: not a regular file"}});
    return;
  }
  TestFolder folder;
  // Opening a FIFO for reading in the usual way blocks until a writer comes, and none does here,
  // so a program that waited would hang instead of failing a check.
  ASSERT_EQ(mkfifo((folder.Path() / "fifo").c_str(), 0600), 0);
  folder.Write("main.rc", "1 BIN fifo\n2 BITMAP fifo\n3 BIN ten.bin\n");
  folder.Write("ten.bin", kTen);
  const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Open fifoFailed\n" + OffsetLine(36) +
                            "2   BITMAP  fifo\n    Width:0\n    Height:0\n" + OffsetLine(88) +
                            "3   BIN  ten.bin\n    Width:0\n    Height:0\n");
  EXPECT_EQ(result.err,
            "main.rc:1: fifo: left out: not a regular file\n"
            "main.rc:2: fifo: stored as 0 x 0: not a regular file\n");
  // The empty image ends where its header ends, so its next offset is 88 as well. Entry 3 starts
  // there, its 40-byte header puts the data at 128, and as the last entry it has next offset 0.
  EXPECT_EQ(folder.Read("out.pkg"),
            kPackageHeader + ImageHeader(2, 88, 0, 88, 0, 0, 16) + Bin(3, 128, 10, 0) + kTen);
}

// A socket cannot be opened at all; a device opens but is no regular file.
TEST(PackwrightSurprisesTest, SocketsAndDevicesAreNoResources) {
  if (ProgramIsWrapped()) GTEST_SKIP() << "the null device is tested with the pipe";
  TestFolder folder;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder.Path() / "sock").string();
  // Strictly shorter, so that a zero byte from the initialised address still ends the path; a
  // temporary folder with a long name stops the test here instead of overrunning the array.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(sock, 1), 0);
  // /dev/zero never reports an end of file, so reading it whole would not finish; the program has
  // to turn it down by its kind.
  folder.Write("main.rc", "1 WAV sock\n2 PNG sock\n3 BIN /dev/zero\n4 BITMAP /dev/zero\n");
  const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
  close(sock);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Open sockFailed\n" + OffsetLine(36) +
                            "2   PNG  sock\n    Width:0\n    Height:0\nOpen /dev/zeroFailed\n" +
                            OffsetLine(88) + "4   BITMAP  /dev/zero\n    Width:0\n    Height:0\n");
  EXPECT_TRUE(
      LinesMatch(result.err, {"main.rc:1: sock: left out: *", "main.rc:2: sock: stored as 0 x 0: *",
                              "main.rc:3: /dev/zero: left out: not a regular file",
                              "main.rc:4: /dev/zero: stored as 0 x 0: not a regular file"}))
      << result.err;
  // Two image headers of 52 bytes without data are left. The first, at 36, has its data and next
  // offsets at 36 + 52 = 88; the second has its data offset at 88 + 52 = 140 and ends the chain
  // with 0. The last argument is 32 for the PNG entry and 16 for the BITMAP one.
  EXPECT_EQ(folder.Read("out.pkg"), kPackageHeader + ImageHeader(2, 88, 0, 88, 0, 0, 32) +
                                        ImageHeader(4, 140, 0, 0, 0, 0, 16));
}

// Windows has these devices in every folder, under any extension: as the
// script or the package they are refused before anything is opened. On Linux
// they are names like any other.
TEST(PackwrightSurprisesTest, WindowsDeviceNamesAreNoScriptOrPackage) {
  const std::string device = "a Windows device name, not a file";
  // The names vary what could hide a device: letter case, an extension, a folder in front, a space
  // before the dot, a colon after the name.
  for (const std::string script :
       {"NUL", "con.rc", "sub\\AUX.txt", "COM1", "lpt9.rc", "nul .rc", "NUL:", "conout$"}) {
    SCOPED_TRACE(script);
    TestFolder folder;
    // Old content that must survive shows whether the package was opened for writing before the
    // script was refused.
    folder.Write("out.pkg", "kept");
    if (!ProgramIsWrapped()) folder.Write(script, "1 BIN ten.bin\n");
    folder.Write("ten.bin", kTen);
    const ProcessResult result = RunProgram({script, "out.pkg"}, folder.Path());
    if (!ProgramIsWrapped()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(folder.Read("out.pkg"), kPackageHeader + Bin(1, 76, 10, 0) + kTen);
      continue;
    }
    EXPECT_EQ(result.status, kFailureStatus) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(LinesMatch(result.err, {".\\Src\\RCFile.cpp : *", script + " open fail.",
                                        script + ": cannot open the script: " + device}))
        << result.err;
    EXPECT_EQ(folder.Read("out.pkg"), "kept");
  }
  for (const std::string package :
       {"NUL.pkg", "CON", "prn.pkg", "COM3.pkg", "sub\\lpt1.pkg", "Aux.tar.gz"}) {
    SCOPED_TRACE(package);
    TestFolder folder;
    folder.Write("main.rc", "1 BIN ten.bin\n");
    folder.Write("ten.bin", kTen);
    // Creates the folder sub, so that the lpt1.pkg inside it is refused as a device and not for
    // want of its folder.
    folder.Write("sub/kept", "");
    const ProcessResult result = RunProgram({"main.rc", package}, folder.Path());
    if (!ProgramIsWrapped()) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(folder.Read(package), kPackageHeader + Bin(1, 76, 10, 0) + kTen);
      continue;
    }
    EXPECT_EQ(result.status, kFailureStatus) << result.err;
    // Unlike a refused script, a package that cannot be created also puts a line on standard
    // output.
    EXPECT_EQ(result.out, AsConsoleOutput("error\n"));
    EXPECT_TRUE(LinesMatch(result.err, {"cannot create the package " + package + ": " + device}))
        << result.err;
  }
}

// What counts is the file that would be hit, not the spelling of its name: another path, a
// backslash and a hard link all lead to a refusal. The check comes before the build, since
// standard output stays empty. It also covers entries the build could not pack: one with the
// unknown type word BIN2, and files that do not exist yet.
TEST(PackwrightSurprisesTest, NeverWritesThePackageOverAnInput) {
  struct Case {
    const char* what;
    std::string script;
    std::string package;
    std::string err;
  };
  const std::string never = "; nothing is written";
  const std::string script = "1 BIN ten.bin\n2 BITMAP six.bmp\n3 WAV sub\\three.wav\n";
  const std::vector<Case> cases = {
      {"the script", script, "main.rc",
       "main.rc: the package main.rc would overwrite the script" + never},
      {"the script by another path", script, "sub/../main.rc",
       "main.rc: the package sub/../main.rc would overwrite the script" + never},
      {"a raw file", script, "ten.bin",
       "main.rc:1: ten.bin: the package ten.bin would overwrite it" + never},
      {"an image file", script, "six.bmp",
       "main.rc:2: six.bmp: the package six.bmp would overwrite it" + never},
      {"a file named with a backslash", script, "sub/three.wav",
       "main.rc:3: sub\\three.wav: the package sub/three.wav would overwrite it" + never},
      {"a hard link to a raw file", script, "link.pkg",
       "main.rc:1: ten.bin: the package link.pkg would overwrite it" + never},
      {"a file after an unknown type word", "1 BIN2 ten.bin\n", "ten.bin",
       "main.rc:1: ten.bin: the package ten.bin would overwrite it" + never},
      {"a raw file not there yet", "1 BIN out.pkg\n", "out.pkg",
       "main.rc:1: out.pkg: the package out.pkg would overwrite it" + never},
      {"an image file not there yet, by another path", "1 PNG sub\\new.png\n", "./sub/new.png",
       "main.rc:1: sub\\new.png: the package ./sub/new.png would overwrite it" + never},
  };
  const std::string six = Bytes(Bmp24(3, 2, std::vector<uint32_t>(6, kBlue)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    folder.Write("main.rc", c.script);
    folder.Write("ten.bin", kTen);
    folder.Write("six.bmp", six);
    folder.Write("sub/three.wav", "abc");
    // Both names lead to the same content, so writing link.pkg would destroy ten.bin although the
    // script does not mention link.pkg.
    std::filesystem::create_hard_link(folder.Path() / "ten.bin", folder.Path() / "link.pkg");
    const ProcessResult result = RunProgram({"main.rc", c.package}, folder.Path());
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, AsConsoleOutput(c.err + "\n"));
    // The inputs are read back after each case, whichever one the package was aimed at, because a
    // refusal must leave the others alone too.
    EXPECT_EQ(folder.Read("main.rc"), c.script);
    EXPECT_EQ(folder.Read("ten.bin"), kTen);
    EXPECT_EQ(folder.Read("six.bmp"), six);
    EXPECT_EQ(folder.Read("sub/three.wav"), "abc");
    EXPECT_FALSE(folder.Exists("out.pkg"));
    EXPECT_FALSE(folder.Exists("sub/new.png"));
  }
}

// Windows takes names that differ only in case for one file, so there a
// package named as a file of the script in other capitals is that file.
TEST(PackwrightSurprisesTest, APackageNamedAsAnInputInOtherCapitals) {
  TestFolder folder;
  // The test does not create out.pkg, so where letter case matters the entry has no file: it is
  // left out, and the package is the header alone.
  folder.Write("main.rc", "1 BIN out.pkg\n");
  const ProcessResult result = RunProgram({"main.rc", "OUT.pkg"}, folder.Path());
  if (ProgramIsWrapped()) {
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, AsConsoleOutput("main.rc:1: out.pkg: the package OUT.pkg would "
                                          "overwrite it; nothing is written\n"));
    EXPECT_FALSE(folder.Exists("OUT.pkg"));
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Open out.pkgFailed\n");
    EXPECT_EQ(folder.Read("OUT.pkg"), kPackageHeader);
  }
}

// The package is built whole whatever becomes of the report; the lost report
// is said once.
TEST(PackwrightSurprisesTest, AReportWithoutItsReaderDoesNotCutTheBuildShort) {
  std::string script;
  Files files;
  // Odd numbers give raw files of 1 to 39 bytes, even ones images 2 to 40 pixels wide, so both
  // kinds of entry have to be packed after the reader has gone.
  for (int i = 1; i <= 40; ++i) {
    const std::string name = "f" + std::to_string(i) + (i % 2 ? ".bin" : ".png");
    script += std::to_string(i) + (i % 2 ? " BIN " : " PNG ") + name + "\n";
    files.push_back({name, i % 2 ? std::string(size_t(i), 'x')
                                 : Bytes(PngRgb(uint32_t(i), 2,
                                                std::vector<uint32_t>(size_t(i) * 2, kGreen)))});
  }
  // A missing file as the last entry: its line on standard error shows that the build got as far
  // as the script's end.
  script += "41 BIN gone.bin\n";
  auto build = [&](bool readerGone, ProcessResult* result) {
    TestFolder folder;
    folder.Write("main.rc", script);
    for (const auto& [name, bytes] : files) folder.Write(name, bytes);
    *result = RunProgram({"main.rc", "out.pkg"}, folder.Path(),
                         readerGone ? StandardOutput::kReaderGone : StandardOutput::kCaptured);
    return folder.Read("out.pkg");
  };
  ProcessResult read;
  // The run whose report is read gives the package to compare with, so no bytes are written out
  // here. Its status is checked first, or two packages from failed builds could pass as equal.
  const std::string expected = build(false, &read);
  ASSERT_EQ(read.status, 0);
  ProcessResult gone;
  EXPECT_EQ(build(true, &gone), expected);
  EXPECT_EQ(gone.status, 0);
  // Exactly two lines are expected: the loss is told once, although each of the 40 packed entries
  // has report lines of its own.
  EXPECT_TRUE(LinesMatch(gone.err, {"standard output: *", "main.rc:41: gone.bin: left out: *"}))
      << gone.err;
  EXPECT_NE(gone.err.find("the report stops here, the build goes on"), std::string::npos);
}

// The mark must be gone before the line is split: a ';' starts a remark only at the start of its
// line, and an identifier with the mark in front is no decimal number. Both scripts come to one
// entry, with its data at 36 + 40 = 76 and next offset 0.
TEST(PackwrightSurprisesTest, ReadsAScriptWithAByteOrderMark) {
  ExpectBuild({"UTF-8 with its mark, a comment first",
               "\xEF\xBB\xBF; boot\n5 BIN a.bin\n",
               {{"a.bin", kTen}},
               kPackageHeader + Bin(5, 76, 10, 0) + kTen,
               OffsetLine(36) + "5   BIN  a.bin\n    Width:0\n    Height:0\n"});
  // The literal is split after the mark because a hex escape takes in all hex digits that follow
  // it, so the 5 would become part of the last escape.
  ExpectBuild({"UTF-8 with its mark, an entry first",
               "\xEF\xBB\xBF"
               "5 BIN a.bin\n",
               {{"a.bin", kTen}},
               kPackageHeader + Bin(5, 76, 10, 0) + kTen,
               OffsetLine(36) + "5   BIN  a.bin\n    Width:0\n    Height:0\n"});
  for (const std::string& mark : {"\xFF\xFE"s, "\xFE\xFF"s}) {
    SCOPED_TRACE("UTF-16");
    TestFolder folder;
    const std::string utf16 = mark + "5\0 \0B\0I\0N\0 \0a\0.\0b\0i\0n\0\n\0"s;
    folder.Write("main.rc", utf16);
    folder.Write("a.bin", kTen);
    folder.Write("out.pkg", "kept");
    const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, AsConsoleOutput("main.rc: a UTF-16 script cannot be read; save it as "
                                          "UTF-8 or code page 936\n"));
    EXPECT_EQ(folder.Read("out.pkg"), "kept");
  }
}

TEST(PackwrightSurprisesTest, NamesInAUtf8ScriptAreUtf8) {
  if (ProgramIsWrapped()) GTEST_SKIP() << "names outside ASCII are tested natively only";
  const std::string zhong = "\xe4\xb8\xad";  // in UTF-8; its code page 936 bytes are D6 D0
  ExpectBuild({"a UTF-8 name opens the file of that name",
               "\xEF\xBB\xBF"
               "1 BIN " +
                   zhong + ".bin\n",
               {{zhong + ".bin", kTen}},
               kPackageHeader + Bin(1, 76, 10, 0) + kTen,
               OffsetLine(36) + "1   BIN  " + zhong + ".bin\n    Width:0\n    Height:0\n"});
}

// Each entry's file is opened once: its size, pixels and report lines come
// from that one read.
TEST(PackwrightSurprisesTest, OpensEachFileOnce) {
  if (ProgramIsWrapped()) GTEST_SKIP() << "counts opens with inotify";
  TestFolder folder;
  // The script is watched like the files it names. d.png is an image packed as WAV, so a raw entry
  // with image content is counted too.
  const std::map<std::string, std::string> files = {
      {"main.rc", "1 BITMAP a.png\n2 PNG b.bmp\n3 BIN c.bin\n4 WAV d.png\n"},
      {"a.png", Bytes(PngRgb(3, 2, std::vector<uint32_t>(6, kRed)))},
      {"b.bmp", Bytes(Bmp24(2, 2, std::vector<uint32_t>(4, kBlue)))},
      {"c.bin", kTen},
      {"d.png", Bytes(PngRgba(1, 1, {0x80FFFFFF}))},
  };
  // Written before the watches are set, because writing opens the files as well and would be
  // counted.
  for (const auto& [name, bytes] : files) folder.Write(name, bytes);
  // Non-blocking, so that the read loop below ends when the queue is empty instead of waiting for
  // more events; close-on-exec keeps the descriptor out of the program under test.
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  std::map<int, std::string> watched;
  for (const auto& [name, bytes] : files) {
    const int wd = inotify_add_watch(watcher, (folder.Path() / name).c_str(), IN_OPEN);
    ASSERT_GE(wd, 0);
    watched[wd] = name;
  }
  const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, int> opens;
  alignas(inotify_event) char buffer[4096];
  ssize_t got;
  while ((got = read(watcher, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // The mask is tested first: a queue overflow notice has watch number -1, which is no key of
      // the map.
      if (event->mask & IN_OPEN) ++opens[watched[event->wd]];
      // Events vary in length: the fixed part is followed by len bytes of name, and len is 0 for a
      // watch on a file itself.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watcher);
  // Comparing whole maps also catches a file that was not opened at all, which would have no key.
  EXPECT_EQ(opens, (std::map<std::string, int>{
                       {"main.rc", 1}, {"a.png", 1}, {"b.bmp", 1}, {"c.bin", 1}, {"d.png", 1}}));
}

}  // namespace
