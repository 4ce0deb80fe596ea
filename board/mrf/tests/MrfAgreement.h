// Whether libmrf and packinspect's package walk judge the same bytes alike:
// both accept or both refuse, at the same first rule and header; and what
// libmrf hands out is what the walk read. Used by the tests and the fuzz
// target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "ByteSource.h"
#include "PackageWalk.h"
#include "mrf.h"

namespace mrftest {

// Translates the walk's rule into libmrf's, so that the two can be compared as one type. The
// switch has no default label, which lets a compiler warn when Rule gains a value that is not
// listed.
inline MrfRule MrfRuleOf(inspect::Rule rule) {
  using inspect::Rule;
  switch (rule) {
    case Rule::kFileTooShort: return MRF_RULE_FILE_TOO_SHORT;
    case Rule::kMagic: return MRF_RULE_MAGIC;
    case Rule::kConstant: return MRF_RULE_CONSTANT;
    case Rule::kPackageReserved: return MRF_RULE_PACKAGE_RESERVED;
    case Rule::kFirstEntryOffset: return MRF_RULE_FIRST_ENTRY;
    case Rule::kEntryAlignment: return MRF_RULE_ALIGNMENT;
    case Rule::kHeaderOutsideFile: return MRF_RULE_HEADER_OUTSIDE;
    case Rule::kEntryType: return MRF_RULE_ENTRY_TYPE;
    case Rule::kHeaderSize: return MRF_RULE_HEADER_SIZE;
    case Rule::kEntryReserved: return MRF_RULE_ENTRY_RESERVED;
    case Rule::kDataOffset: return MRF_RULE_DATA_OFFSET;
    case Rule::kDataOutsideFile: return MRF_RULE_DATA_OUTSIDE;
    case Rule::kBitsPerPixel: return MRF_RULE_BITS_PER_PIXEL;
    case Rule::kImageDataSize: return MRF_RULE_IMAGE_DATA_SIZE;
    case Rule::kNextOffset: return MRF_RULE_NEXT_OFFSET;
    case Rule::kPaddingNotZero: return MRF_RULE_PADDING;
    case Rule::kChainLoops: return MRF_RULE_CHAIN_LOOPS;
    case Rule::kNextOutsideFile: return MRF_RULE_NEXT_OUTSIDE;
    case Rule::kChainNotEnded: return MRF_RULE_CHAIN_NOT_ENDED;
    case Rule::kTrailingBytes: return MRF_RULE_TRAILING_BYTES;
    // This value has no counterpart among libmrf's rules and falls through to MRF_RULE_NONE.
    case Rule::kTooManyProblems: break;
  }
  return MRF_RULE_NONE;
}

// Empty when they agree; otherwise what differs.
inline std::string Disagreement(const uint8_t* data, size_t size) {
  inspect::MemorySource source(std::span<const uint8_t>(data, size));
  const inspect::CollectedWalk walk = inspect::CollectWalk(source);
  MrfPackage* package = nullptr;
  MrfFault fault;
  const int status = Mrf_OpenMemoryFault(data, size, &package, &fault);
  std::string found;
  // Keeps the first difference only; later ones are often its consequences, so the checks can go
  // on without hiding the cause.
  auto differ = [&found](const std::string& what) {
    if (found.empty()) found = what;
  };

  if (!walk.problems.empty()) {
    // The walk can collect several problems while libmrf reports one, so only the walk's first is
    // compared.
    const inspect::Problem& first = walk.problems.front();
    const MrfRule rule = MrfRuleOf(first.rule);
    // These two rules mean the bytes are no package at all; any other broken rule means a damaged
    // one.
    const int code = rule == MRF_RULE_FILE_TOO_SHORT || rule == MRF_RULE_MAGIC ? MRF_ENOTPACKAGE
                                                                              : MRF_EDAMAGED;
    if (status == MRF_OK) {
      differ("libmrf accepts what the walk refuses: " + first.text);
    } else if (status != code || fault.code != code || fault.rule != rule ||
               fault.offset != first.offset) {
      differ("the walk says \"" + first.text + "\" (offset " + std::to_string(first.offset) +
             "), libmrf " + Mrf_Error(status) + ": " + Mrf_RuleText(fault.rule) + " at " +
             std::to_string(fault.offset));
    }
    // A refused open must leave the pointer NULL, which also makes the close below a no-op.
    if (package != nullptr) differ("a refused open gave a package");
    Mrf_Close(package);
    return found;
  }
  // The walk found no problem here, so any failure of libmrf is a disagreement.
  if (status != MRF_OK) {
    return std::string("libmrf refuses what the walk accepts: ") + Mrf_Error(status) + ": " +
           Mrf_RuleText(fault.rule) + " at " + std::to_string(fault.offset);
  }
  if (Mrf_Count(package) != walk.entries.size()) {
    differ("libmrf counts " + std::to_string(Mrf_Count(package)) + " entries, the walk " +
           std::to_string(walk.entries.size()));
  }
  // Maps each identifier to the lowest index that carries it, which is the entry Mrf_Find has to
  // return.
  std::unordered_map<uint32_t, uint32_t> firstWithId;
  for (const inspect::Entry& e : walk.entries) {
    const package::EntryHeader& h = e.header;
    const std::string who = "entry " + std::to_string(e.index) + ": ";
    // try_emplace leaves an existing key alone: with identifier 7 at entries 0, 1 and 3, the map
    // keeps 0.
    firstWithId.try_emplace(h.ResourceId, e.index);
    MrfEntry got;
    if (Mrf_Entry(package, e.index, &got) != MRF_OK) {
      differ(who + "Mrf_Entry fails");
      continue;
    }
    const bool image = h.EntryType == package::kImage.entryType;
    // The data pointers are compared as addresses, not by content, so a copy of the block would
    // count as a difference. Raw entries must report 0 for the three image fields.
    if (got.offset != e.offset || got.id != h.ResourceId || got.type != h.EntryType ||
        got.size != h.DataSize || got.data != data + h.DataOffset ||
        got.width != (image ? h.Width : 0) || got.height != (image ? h.Height : 0) ||
        got.bits_per_pixel != (image ? h.BitsPerPixel : 0)) {
      differ(who + "Mrf_Entry's fields differ from the header");
    }
  }
  for (const auto& [id, index] : firstWithId) {
    MrfEntry byId;
    MrfEntry byIndex;
    // Header offsets are unique within a package, so equal offsets mean the same entry.
    if (Mrf_Find(package, id, &byId) != MRF_OK || Mrf_Entry(package, index, &byIndex) != MRF_OK ||
        byId.offset != byIndex.offset) {
      differ("Mrf_Find(" + std::to_string(id) + ") is not entry " + std::to_string(index));
    }
  }
  MrfEntry none;
  // The count itself is the smallest index out of range; an empty package is tested here with
  // index 0.
  if (Mrf_Entry(package, Mrf_Count(package), &none) != MRF_ERANGE) {
    differ("Mrf_Entry past the end is not MRF_ERANGE");
  }
  Mrf_Close(package);
  return found;
}

}  // namespace mrftest
