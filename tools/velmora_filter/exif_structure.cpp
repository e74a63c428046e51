/*
 * Checks that a TIFF-structured EXIF block can be walked without a read outside it, and words the
 * first problem found as text. exifStructureProblem tests the header and hands the first IFD's
 * offset to a Walk, whose ifd and entry call each other as entries lead to further IFDs. An empty
 * string means no problem, and the first non-empty one is passed straight up, which ends the walk.
 * The set of visited offsets is shared by the whole recursion and bounds it.
 */
#include "tools/velmora_filter/exif_structure.h"

#include <cstdint>
#include <set>

namespace velmora_tools {
namespace {

constexpr size_t kTiffHeaderBytes = 8;
constexpr size_t kEntryBytes = 12;
constexpr unsigned kTiffMagic = 42;
// Far more IFDs than any camera writes (IFD0, IFD1, EXIF, GPS, interop).
constexpr size_t kMaxIfds = 64;

// Tags whose value is the offset of another IFD.
constexpr unsigned kExifIfdTag = 0x8769, kGpsIfdTag = 0x8825, kInteropIfdTag = 0xA005;
// TIFF field types: LONG and IFD hold an offset.
constexpr unsigned kLongType = 4, kIfdType = 13;

// Bytes per value of each TIFF field type (0: unknown, which readers skip).
size_t typeBytes(unsigned type) {
    static constexpr size_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof kBytes / sizeof kBytes[0] ? kBytes[type] : 0;
}

std::string hex(unsigned tag) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(tag >> shift) & 0xF];
    return text;
}

class Walk {
public:
    // Keeps a reference to `bytes`, which must outlive the Walk and hold at least one byte;
    // exifStructureProblem tests the size first.
    explicit Walk(const std::vector<unsigned char>& bytes) : b_(bytes), big_(bytes[0] == 'M') {}

    // Neither u16 nor u32 checks its range: the caller must have done so, through inside() or the
    // header size test.
    unsigned u16(size_t at) const {
        return big_ ? (b_[at] << 8 | b_[at + 1]) : (b_[at] | b_[at + 1] << 8);
    }
    uint32_t u32(size_t at) const {
        return big_ ? (uint32_t(u16(at)) << 16 | u16(at + 2)) : (u16(at) | uint32_t(u16(at + 2)) << 16);
    }
    // Compares with the bytes left instead of adding `at` and `bytes`, which could wrap. In a
    // 100-byte block 4 bytes at 96 pass (4 <= 4), at 97 they fail (4 > 3).
    bool inside(uint64_t at, uint64_t bytes) const { return at <= b_.size() && bytes <= b_.size() - at; }

    // Walks the IFD at `offset` and every IFD it leads to.
    std::string ifd(uint64_t offset, const std::string& name) {
        if (offset < kTiffHeaderBytes || !inside(offset, 2))
            return name + " at offset " + std::to_string(offset) + " lies outside the " +
                   std::to_string(b_.size()) + "-byte block";
        if (!seen_.insert(offset).second) return name + " is reached twice (IFDs in a loop)";
        // Limits the recursion depth too: the 65th distinct offset ends the walk.
        if (seen_.size() > kMaxIfds) return "more than " + std::to_string(kMaxIfds) + " IFDs";
        const unsigned count = u16(offset);
        // Covers all entries at once, so entry() can read its 12 bytes unchecked.
        if (!inside(offset + 2, uint64_t(count) * kEntryBytes))
            return name + " holds " + std::to_string(count) + " entries, more than the block has room for";
        for (unsigned i = 0; i < count; ++i) {
            const std::string problem = entry(offset + 2 + uint64_t(i) * kEntryBytes, name);
            if (!problem.empty()) return problem;
        }
        const uint64_t next = offset + 2 + uint64_t(count) * kEntryBytes;
        // A last IFD without its next-IFD offset is common and harmless.
        if (!inside(next, 4) || u32(next) == 0) return "";
        return ifd(u32(next), name == "IFD0" ? "IFD1" : "the IFD after " + name);
    }

private:
    std::string entry(uint64_t at, const std::string& ifdName) {
        const unsigned tag = u16(at), type = u16(at + 2);
        const uint64_t count = u32(at + 4), value = u32(at + 8);
        const std::string name = "entry " + hex(tag) + " of " + ifdName;
        if (tag == kExifIfdTag || tag == kGpsIfdTag || tag == kInteropIfdTag) {
            if ((type != kLongType && type != kIfdType) || count != 1)
                return name + " is no IFD offset";
            return ifd(value, tag == kExifIfdTag ? "the EXIF IFD" : tag == kGpsIfdTag ? "the GPS IFD"
                                                                                       : "the interoperability IFD");
        }
        // Cannot overflow: count is below 2^32 and no type is wider than 8 bytes. Values of up to
        // 4 bytes sit in the entry itself, so two SHORTs (4 bytes) pass, while three (6 bytes)
        // make `value` an offset to test.
        const uint64_t bytes = count * typeBytes(type);
        if (bytes > 4 && !inside(value, bytes)) return name + " has its value beyond the block";
        return "";
    }

    const std::vector<unsigned char>& b_;
    const bool big_;
    std::set<uint64_t> seen_;
};

}  // namespace

std::string exifStructureProblem(const std::vector<unsigned char>& exif) {
    if (exif.size() < kTiffHeaderBytes) return "shorter than a TIFF header";
    const bool little = exif[0] == 'I' && exif[1] == 'I', big = exif[0] == 'M' && exif[1] == 'M';
    if (!little && !big) return "no TIFF byte order mark";
    Walk walk(exif);
    if (walk.u16(2) != kTiffMagic) return "no TIFF magic number";
    return walk.ifd(walk.u32(4), "IFD0");
}

}  // namespace velmora_tools
