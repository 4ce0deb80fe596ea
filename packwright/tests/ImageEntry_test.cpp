// The builder's handling of image entries, run in this process where a test
// can take the BMP encoder away.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImageEncoders.h"
#include "ImageFixtures.h"
#include "Imaging.h"
#include "Package.h"
#include "Packwright.h"
#include "TestFolder.h"

namespace {

using namespace fixtures;

TEST(ImageEntryTest, DataSizeIsCountedWithoutWrapping) {
  struct Case {
    uint32_t headerOffset, width, height, bitsPerPixel;  // 16: RGB565, 32: ARGB8888
    bool fits;
    uint32_t dataSize;
  };
  // The limit covers the offset and the entry header as well as the data. 23170 x 23170 x 4 =
  // 2147395600 stays below 2^31 with 36 + 52 added, while one more column gives 2147488280. In the
  // last case the data is only 200000000 bytes, and the offset carries the sum over the limit.
  const Case cases[] = {
      {36, 3, 2, 16, true, 12},
      {36, 3, 2, 32, true, 24},
      {36, 0, 0, 32, true, 0},
      {36, 65536, 32768, 16, false, 0},          // 2^32 bytes: 0 in 32 bits
      {36, 65536, 65536, 32, false, 0},          // 2^34 bytes: 0 in 32 bits
      {36, 40000, 30000, 32, false, 0},          // wraps to a small non-zero size
      {36, 23170, 23170, 32, true, 2147395600},  // ends just below 2 GiB
      {36, 23171, 23170, 32, false, 0},
      {2000000000, 10000, 10000, 16, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headerOffset << ": " << c.width << " x " << c.height
                                    << " x " << c.bitsPerPixel);
    // A value no case expects, so the case of 0 x 0 pixels passes only if the size is really
    // written as 0.
    uint32_t size = 0xDEADBEEF;
    const package::PixelFormat& format =
        c.bitsPerPixel == 16 ? package::kRgb565 : package::kArgb8888;
    EXPECT_EQ(ImageDataSize(c.headerOffset, c.width, c.height, format, &size), c.fits);
    if (c.fits) {
      EXPECT_EQ(size, c.dataSize);
    }
  }
}

TEST(ImageEntryTest, AConversionThatWritesNothingLeavesZeroPixels) {
  TestFolder dir;
  const std::string image = dir.Write("a.png", PngRgb(2, 1, {kRed, kBlue}));
  const std::string packagePath = (dir.Path() / "out.pkg").string();
  // A copy, because ImageEncoders() gives access to a list shared by the whole process.
  const std::vector<ImageCodecInfo> saved = ImageEncoders();
  for (bool withWriter : {false, true}) {
    SCOPED_TRACE(withWriter ? "with a BMP encoder" : "without a BMP encoder");
    if (!withWriter) ImageEncoders().clear();
    const std::vector<ResourceEntry> entries = {{1, u"PNG", Wide(image)}};
    testing::internal::CaptureStdout();
    const int status = WritePackage(entries, packagePath);
    const std::string out = testing::internal::GetCapturedStdout();
    // Put back before the first check, so that an ASSERT that leaves early cannot take the encoder
    // from later tests.
    ImageEncoders() = saved;

    // The package is still written without an encoder: only the printed error and the zero pixels
    // differ.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::string(withWriter ? "" : "error\n!") +
                       "Current File Offset[36]\r\n1   PNG  " + image +
                       "\n    Width:2\n    Height:1\n");
    std::ifstream file(packagePath, std::ios::binary);
    const std::vector<uint8_t> package{std::istreambuf_iterator<char>(file), {}};
    // The entry header starts at 36 and takes 52 bytes, so the two 4-byte pixels begin at 88.
    ASSERT_EQ(package.size(), 36u + 52u + 8u);
    package::EntryHeader header;
    ASSERT_TRUE(package::DecodeEntryHeader(&package[36], 52, &header));
    EXPECT_EQ(header.DataSize, 8u);
    const std::vector<uint8_t> pixels(package.begin() + 88, package.end());
    // Red, then blue, each stored as blue, green, red, alpha.
    const std::vector<uint8_t> converted = {0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF};
    EXPECT_EQ(pixels, withWriter ? converted : std::vector<uint8_t>(8, 0));
  }
}

}  // namespace
