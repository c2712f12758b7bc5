// EmbeddedArt: tells whether an audio file carries its own picture by walking its tag or
// container structure (ID3v2, MP4 atoms, RIFF/IFF chunks, FLAC metadata blocks) without
// decoding audio. Reads only headers: at most 16 bytes per MP4 atom, one frame header per
// ID3 frame, 8 bytes per RIFF/IFF chunk, 4 bytes per FLAC block, and at most 32 MiB of an
// "id3 " chunk (scanned in small blocks). Nothing here fails: a structure that does not
// fit answers false. Stateless; any thread. A ByteSource is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace zorbits {

// A random-access run of bytes of known size: an open file, or memory for the fuzzers.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to out.size() bytes starting at offset; fewer at the end or on a read
    // error. Returns the count copied.
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // The size of the whole source (0 when it cannot be found).
    virtual std::uint64_t size() const = 0;
};

class MemorySource final : public ByteSource {
public:
    // The bytes must outlive the source.
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

namespace EmbeddedArt {

// true: the file carries a picture; false: it carries none, or its structure does not fit;
// absent: the file cannot be opened, or its extension (any letter case) is none of mp3,
// aac (ID3v2), m4a (MP4), wav (RIFF), aif, aiff (IFF), flac.
std::optional<bool> check(const std::filesystem::path& file);

// The readers, each over a source positioned nowhere in particular (they read by offset).
// An ID3v2 tag at offset 0 holding an "APIC" (or, in version 2.2, "PIC") frame.
bool id3v2(ByteSource& source);
// An atom path moov/udta/meta/ilst/covr.
bool mp4(ByteSource& source);
// A chunk "id3 " (any letter case) after the 12-byte file header whose first 32 MiB hold
// "APIC" or "PIC"; chunk sizes little-endian (RIFF) or big-endian (IFF).
enum class ChunkSizes { littleEndian, bigEndian };
bool chunks(ByteSource& source, ChunkSizes sizes);
// A FLAC metadata block of type 6 (picture), the last block included.
bool flac(ByteSource& source);

}  // namespace EmbeddedArt
}  // namespace zorbits
