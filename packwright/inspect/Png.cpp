#include "Png.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "FileKinds.h"
#include "PngFilter.h"

namespace {

// zlib's default level and hash memory and the strategy for filtered rows.
constexpr int kDeflateLevel = Z_DEFAULT_COMPRESSION;
constexpr int kDeflateMemory = 8;
constexpr int kDeflateStrategy = Z_FILTERED;
// A photo's filtered rows (their bytes' entropy above this, in 1/65536 bits a
// byte) find their matches near: a 16 KiB window deflates them both smaller
// and faster than the whole 32 KiB, whose far candidates cost time and win
// little. Flatter pictures repeat from further back and keep the whole window.
constexpr uint32_t kNoisyRows = 9 * 65536 / 4;
constexpr int kNoisyWindowBits = 14;
// The filtered rows are deflated in pieces of this size, several at once.
// Each piece is primed with the window of bytes before it, so a match can
// still reach back across the seam; the pieces join into one stream.
constexpr size_t kPieceSize = 256 * 1024;
// Each seam costs the stream some bytes (a block ended early, the next one's
// code tables): rows up to this size, a small picture's, are one piece.
constexpr size_t kOnePiece = 512 * 1024;
constexpr unsigned kMaxThreads = 8;

struct FreeBytes {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};
using Malloced = std::unique_ptr<unsigned char, FreeBytes>;

struct Piece {
  size_t begin = 0;
  size_t end = 0;
  // From malloc(), so that neither its room nor its trimming touches every byte.
  Malloced deflated;
  size_t size = 0;
  uLong adler = 1;
  bool ok = false;
};

// Raw deflate of data[begin, end). The last piece ends the stream; the others
// end on a byte boundary with a sync flush, so the next piece follows on.
void DeflatePiece(const unsigned char* data, int windowBits, bool last, Piece* piece) {
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -windowBits, kDeflateMemory,
                   kDeflateStrategy) != Z_OK) {
    return;
  }
  const size_t window = std::min(piece->begin, size_t{1} << windowBits);
  const size_t size = piece->end - piece->begin;
  bool ok = window == 0 || deflateSetDictionary(&stream, data + piece->begin - window,
                                                static_cast<uInt>(window)) == Z_OK;
  // Room for the flush marker beyond zlib's bound for one finished stream.
  const size_t room = deflateBound(&stream, static_cast<uLong>(size)) + 64;
  if (ok) {
    piece->deflated.reset(static_cast<unsigned char*>(std::malloc(room)));
    ok = piece->deflated != nullptr;
  }
  if (ok) {
    stream.next_in = const_cast<unsigned char*>(data + piece->begin);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = piece->deflated.get();
    stream.avail_out = static_cast<uInt>(room);
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = last ? result == Z_STREAM_END
              : result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
    piece->size = stream.total_out;
    // Gives back the room of the bound, which a large sheet would hold hundreds of times.
    if (ok && piece->size != 0) {
      if (auto* trimmed =
              static_cast<unsigned char*>(std::realloc(piece->deflated.get(), piece->size))) {
        piece->deflated.release();
        piece->deflated.reset(trimmed);
      }
    }
    piece->adler = adler32(1, data + piece->begin, static_cast<uInt>(size));
  }
  deflateEnd(&stream);
  piece->ok = ok;
}

// Runs task(0) to task(count - 1), on as many threads as there are cores, up
// to kMaxThreads.
template <typename Task>
void RunTasks(size_t count, const Task& task) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) task(i);
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min<size_t>({count, cores, kMaxThreads}) - 1;
  std::vector<std::thread> threads;
  try {
    while (threads.size() < helpers) threads.emplace_back(work);
  } catch (const std::exception&) {
    // Fewer helpers, or none: this thread does the rest.
  }
  work();
  for (std::thread& thread : threads) thread.join();
}

void DeflatePieces(const unsigned char* data, int windowBits, std::vector<Piece>& pieces) {
  RunTasks(pieces.size(),
           [&](size_t i) { DeflatePiece(data, windowBits, i + 1 == pieces.size(), &pieces[i]); });
}

// Filters the picture's rows into `filtered`, a large picture in bands of
// about a piece's size several at once, and gives the entropy of the bytes of
// the rows chosen by entropy; false when out of memory.
bool FilterBands(const inspect::Picture& picture, uint8_t* filtered, uint32_t* entropy) {
  const size_t rowBytes = size_t{picture.width} * static_cast<size_t>(picture.channels) + 1;
  const uint32_t bandRows = rowBytes * picture.height <= kOnePiece
                                ? picture.height
                                : static_cast<uint32_t>(std::max<size_t>(1, kPieceSize / rowBytes));
  std::vector<inspect::ByteCounts> counts((picture.height + bandRows - 1) / bandRows);
  std::atomic<bool> ok{true};
  RunTasks(counts.size(), [&](size_t band) {
    const uint32_t first = static_cast<uint32_t>(band) * bandRows;
    const uint32_t end = std::min(picture.height, first + bandRows);
    try {
      inspect::FilterRows(picture.pixels.data(), picture.width, picture.channels, first, end,
                          filtered + first * rowBytes, &counts[band]);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  });
  inspect::ByteCounts all{};
  for (const inspect::ByteCounts& band : counts) {
    for (size_t v = 0; v < all.size(); ++v) all[v] += band[v];
  }
  *entropy = inspect::Entropy(all);
  return ok;
}

// A zlib stream of data[0, size) with a window of 2^windowBits bytes, in
// memory from malloc(); null when out of memory.
unsigned char* ZlibCompress(unsigned char* data, int size, int windowBits, int* outSize) {
  const size_t total = static_cast<size_t>(size);
  std::vector<Piece> pieces;
  try {
    pieces.resize(total <= kOnePiece ? 1 : (total + kPieceSize - 1) / kPieceSize);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieces[i].begin = i * kPieceSize;
    pieces[i].end = i + 1 == pieces.size() ? total : (i + 1) * kPieceSize;
  }
  DeflatePieces(data, windowBits, pieces);

  // The zlib header (the window, the default level and the check that makes
  // the two bytes a multiple of 31), the pieces, the Adler-32 of all.
  const unsigned method = static_cast<unsigned>(windowBits - 8) << 4 | Z_DEFLATED;
  const unsigned level = 2 << 6;
  const unsigned char header[2] = {
      static_cast<unsigned char>(method),
      static_cast<unsigned char>(level + (31 - (method << 8 | level) % 31) % 31)};
  size_t length = sizeof header + 4;
  uLong adler = adler32(0, nullptr, 0);
  for (const Piece& piece : pieces) {
    if (!piece.ok) return nullptr;
    length += piece.size;
    adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.end - piece.begin));
  }
  if (length > INT_MAX) return nullptr;
  auto* out = static_cast<unsigned char*>(std::malloc(length));
  if (out == nullptr) return nullptr;
  unsigned char* at = out;
  std::memcpy(at, header, sizeof header);
  at += sizeof header;
  for (const Piece& piece : pieces) {
    std::memcpy(at, piece.deflated.get(), piece.size);
    at += piece.size;
  }
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<unsigned char>(adler >> shift);
  *outSize = static_cast<int>(length);
  return out;
}

// Appends one chunk: its length, type, data and the CRC of type and data.
void PutChunk(std::vector<uint8_t>* png, const char* type, const uint8_t* data, size_t size) {
  const auto put32 = [png](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png->push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(static_cast<uint32_t>(size));
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data, data + size);
  put32(
      static_cast<uint32_t>(crc32(0, png->data() + start, static_cast<uInt>(png->size() - start))));
}

// Room for a picture's filtered rows. Pictures are written one after another,
// and room of up to kKeptRoom bytes is kept for the next one: freed, it would
// go back to the system and the next picture's rows would fault in fresh
// pages, which on flat pictures costs as much as choosing their filters.
constexpr size_t kKeptRoom = 16 * 1024 * 1024;

class FilteredRoom {
 public:
  // Every byte is written by the filter: none is cleared first.
  explicit FilteredRoom(size_t size) {
    if (size > kKeptRoom) {
      own_.reset(new uint8_t[size]);
      data_ = own_.get();
      return;
    }
    thread_local std::unique_ptr<uint8_t[]> kept;
    thread_local size_t keptSize = 0;
    if (size > keptSize) {
      kept.reset();
      keptSize = 0;
      kept.reset(new uint8_t[size]);
      keptSize = size;
    }
    data_ = kept.get();
  }
  uint8_t* data() const { return data_; }

 private:
  std::unique_ptr<uint8_t[]> own_;
  uint8_t* data_ = nullptr;
};

// The whole PNG file of a picture of 8-bit samples; false when out of memory.
bool EncodePng(const inspect::Picture& picture, std::vector<uint8_t>* png) {
  const size_t rowBytes = size_t{picture.width} * static_cast<size_t>(picture.channels);
  const size_t size = (rowBytes + 1) * picture.height;
  unsigned char* zlib = nullptr;
  int zlibSize = 0;
  try {
    const FilteredRoom filtered(size);
    uint32_t entropy = 0;
    if (!FilterBands(picture, filtered.data(), &entropy)) return false;
    zlib = ZlibCompress(filtered.data(), static_cast<int>(size),
                        entropy > kNoisyRows ? kNoisyWindowBits : MAX_WBITS, &zlibSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (zlib == nullptr) return false;
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(zlib, &std::free);
  // Grey, grey and alpha, RGB, RGBA.
  static constexpr uint8_t kColourType[5] = {0, 0, 4, 2, 6};
  uint8_t header[13] = {};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(picture.width >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(picture.height >> (24 - 8 * i));
  }
  header[8] = 8;
  header[9] = kColourType[picture.channels];
  try {
    png->clear();
    png->reserve(8 + 25 + 12 + static_cast<size_t>(zlibSize) + 12);
    png->insert(png->end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    PutChunk(png, "IHDR", header, sizeof header);
    PutChunk(png, "IDAT", zlib, static_cast<size_t>(zlibSize));
    PutChunk(png, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

namespace inspect {

bool PngCanHold(uint32_t width, uint32_t height, int channels) {
  if (width == 0 || height == 0) return false;
  // The filtered rows, one filter byte a row, are sized in int.
  const uint64_t filtered = (uint64_t{width} * static_cast<uint64_t>(channels) + 1) * height;
  return filtered <= INT_MAX / 2;
}

bool WritePng(const std::filesystem::path& path, const Picture& picture, std::string* error) {
  if (!PngCanHold(picture.width, picture.height, picture.channels)) {
    *error = "the picture is too large for PNG";
    return false;
  }
  std::vector<uint8_t> png;
  if (picture.channels < 1 || picture.channels > 4 || !EncodePng(picture, &png)) {
    *error = "out of memory";
    return false;
  }
  OutputFile file;
  if (!file.Create(path) || !file.Write(png.data(), png.size()) || !file.Commit()) {
    *error = file.Error();
    return false;
  }
  return true;
}

}  // namespace inspect
