// Walks the builder's Win32 file and text layers one step at a time and
// prints what each step gave, for the host tests that run it under wine.
//
//   layers_walk.exe package PATH     create or truncate, write, seek on, write
//   layers_walk.exe sharing PATH     open PATH while another handle holds it
//   layers_walk.exe resource PATH    size, whole read, read past the end
//   layers_walk.exe output PATH      written whole under PATH, or not at all
//   layers_walk.exe folder PATH      every open refuses a folder
//   layers_walk.exe wide PATH        the image files' stamp and whole read
//   layers_walk.exe text             code page 936 conversions, as hex
//   layers_walk.exe imaging          the C runtime's conversions around InitImaging
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FileKinds.h"
#include "Imaging.h"
#include "Text.h"

namespace {

void Say(const char* step, bool ok) { std::printf("%s %s\n", step, ok ? "ok" : "refused"); }

std::u16string Wide(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

void PrintHex(const char* label, const std::string& bytes) {
  std::printf("%s", label);
  for (unsigned char c : bytes) std::printf(" %02X", c);
  std::printf("\n");
}

void PrintUnits(const char* label, const std::u16string& text) {
  std::printf("%s", label);
  for (char16_t unit : text) std::printf(" %04X", static_cast<unsigned>(unit));
  std::printf("\n");
}

int Package(const char* path) {
  PackageFile file;
  Say("create", file.Create(path));
  Say("write", file.Write("abc", 3));
  // Past the end: the gap reads as zeros, as the padding between entries must.
  Say("seek", file.Seek(8));
  Say("write", file.Write("XY", 2));
  Say("write nothing", file.Write(nullptr, 0));
  Say("close", file.Close());
  return 0;
}

// Another handle on the file, as another process would hold it.
HANDLE Hold(const char* path, DWORD share) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Sharing(const char* path) {
  HANDLE other = Hold(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  {
    PackageFile package;
    Say("package beside a reader and writer", package.Create(path));
    ResourceFile resource;
    Say("resource beside a reader and writer", resource.Open(path));
  }
  CloseHandle(other);

  other = Hold(path, 0);
  {
    PackageFile package;
    Say("package beside an exclusive handle", package.Create(path));
    ResourceFile resource;
    Say("resource beside an exclusive handle", resource.Open(path));
    ScriptFile script;
    Say("script beside an exclusive handle", script.Open(path));
  }
  CloseHandle(other);

  // The builder's own handles let others in while they are open.
  PackageFile package;
  Say("package", package.Create(path));
  other = Hold(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  Say("another writer beside the package", other != INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return 0;
}

int Resource(const char* path) {
  ResourceFile file;
  const bool opened = file.Open(path);
  Say("open", opened);
  if (opened) {
    uint64_t size = 0;
    Say("size", file.Size(&size));
    std::printf("size %llu\n", static_cast<unsigned long long>(size));
    std::string bytes(static_cast<size_t>(size), '\0');
    Say("read", file.Read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    PrintHex("bytes", bytes);
    char more = 0;
    Say("read past the end", file.Read(&more, 1));
    std::printf("past the end: %s\n", file.Error().c_str());
    file.Close();
  }

  // As packinspect reads a package: at offsets, the second half, then past the end.
  InputFile input;
  if (input.Open(std::filesystem::path(path))) {
    const uint64_t half = input.Size() / 2;
    std::string bytes(static_cast<size_t>(input.Size() - half), '\0');
    Say("read at an offset", input.ReadAt(half, bytes.data(), bytes.size()));
    PrintHex("bytes at an offset", bytes);
    char more = 0;
    Say("read at the end", input.ReadAt(input.Size(), &more, 1));
    std::printf("at the end: %s\n", input.Error().c_str());
  }

  ScriptFile script;
  const bool scriptOpened = script.Open(path);
  Say("script", scriptOpened);
  if (!scriptOpened) return 0;
  std::string pieces;
  char piece[3];
  int64_t got = 0;
  while ((got = script.Read(piece, sizeof piece)) > 0)
    pieces.append(piece, static_cast<size_t>(got));
  std::printf("script ends with %lld\n", static_cast<long long>(got));
  PrintHex("script bytes", pieces);
  return 0;
}

int Output(const char* path) {
  {
    OutputFile file;
    Say("create", file.Create(path));
    Say("write", file.Write("new", 3));
    Say("commit", file.Commit());
  }
  const std::string gone = std::string(path) + ".gone";
  {
    OutputFile file;
    Say("create another", file.Create(gone));
    Say("write", file.Write("lost", 4));
  }
  Say("the uncommitted file is gone", GetFileAttributesA(gone.c_str()) == INVALID_FILE_ATTRIBUTES);
  return 0;
}

int Folder(const char* path) {
  ResourceFile resource;
  Say("resource", resource.Open(path));
  ScriptFile script;
  Say("script", script.Open(path));
  PackageFile package;
  Say("package", package.Create(path));
  std::vector<uint8_t> bytes;
  std::string error;
  Say("wide read", ReadWholeWideFile(Wide(path), UINT32_MAX, &bytes, &error));
  return 0;
}

int WideFile(const char* path) {
  std::vector<uint8_t> bytes;
  std::string error;
  Say("read", ReadWholeWideFile(Wide(path), UINT32_MAX, &bytes, &error));
  std::printf("%zu bytes read\n", bytes.size());
  bytes.clear();
  Say("larger than allowed", ReadWholeWideFile(Wide(path), 12, &bytes, &error));
  std::printf("%zu bytes read\n", bytes.size());
  Say("missing", ReadWholeWideFile(Wide("no such file"), UINT32_MAX, &bytes, &error));
  Say("null device", ReadWholeWideFile(u"NUL", UINT32_MAX, &bytes, &error));
  std::printf("null device: %s\n", error.c_str());
  return 0;
}

int Text() {
  // "ni hao" in GBK, then ASCII.
  PrintUnits("decode", DecodeCodePage936("\xC4\xE3\xBA\xC3 a"));
  PrintUnits("decode euro", DecodeCodePage936("\x80"));
  PrintUnits("decode stops at zero", DecodeCodePage936(std::string("ab\0cd", 5)));
  // A lead byte with no valid second byte is replaced, not a reason to fail.
  PrintUnits("decode invalid", DecodeCodePage936("a\x81\x7F"
                                                 "b"));
  PrintHex("encode", EncodeCodePage936(u"\u4F60\u597D a"));
  // Characters code page 936 cannot hold become "?".
  PrintHex("encode unmappable", EncodeCodePage936(u"a\u00C5\u0E01b"));
  PrintHex("encode stops at zero", EncodeCodePage936(std::u16string(u"ab\0cd", 5)));
  PrintHex("native", NativeText(u"\u597D.bmp"));
  PrintHex("empty", EncodeCodePage936(u""));
  return 0;
}

// How the C runtime reads "ni" in GBK: bytes used and the character made.
void PrintRuntimeDecode(const char* label) {
  wchar_t wide = 0;
  const int used = std::mbtowc(&wide, "\xC4\xE3", 2);
  std::printf("%s %d %04X\n", label, used, static_cast<unsigned>(wide));
}

int ImagingStart() {
  PrintRuntimeDecode("before");
  InitImaging();
  PrintRuntimeDecode("after");
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string step = argc > 1 ? argv[1] : "";
  if (step == "text") return Text();
  if (step == "imaging") return ImagingStart();
  if (argc != 3) {
    std::printf("usage: layers_walk STEP [PATH]\n");
    return 2;
  }
  const char* path = argv[2];
  if (step == "package") return Package(path);
  if (step == "sharing") return Sharing(path);
  if (step == "resource") return Resource(path);
  if (step == "output") return Output(path);
  if (step == "folder") return Folder(path);
  if (step == "wide") return WideFile(path);
  std::printf("unknown step %s\n", step.c_str());
  return 2;
}
