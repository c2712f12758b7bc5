/*
 * Looks for a picture in an audio file by stepping from one header to the next; only an "id3 "
 * chunk is scanned as raw bytes. check() picks a reader by extension and runs it over a
 * FileSource, while the public functions run the same readers over a source the caller supplies. A
 * reader fetches a small Header, parses it with a ByteCursor and adds the size found there to
 * reach the next offset. Those sizes come from the file and may be any value, so a walk has to
 * move forward at each step and stop at a short read or at the end of its range.
 */
#include "zorbits/artwork/embedded_art.h"

#include "zorbits/artwork/byte_cursor.h"
#include "zorbits/artwork/extension.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

std::size_t MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Tested first so that the subtraction below cannot wrap. With 10 bytes, offset 8 and room for
    // 4, the count is min(4, 2) = 2.
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

namespace {

// Offsets a file handle can seek to.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

// Owns the descriptor and closes it, hence no copies: a second owner would close it twice. Reads
// use pread, which leaves the file position alone, so size() may seek without disturbing them. A
// FIFO allows neither, so its reads give nothing and its size is 0.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t got = 0;
        while (got < out.size()) {
            // Compared by subtraction because offset + got could wrap for an offset near 2^64.
            if (offset > kMaxOffset - got) break;
            const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            // End of file or an error; the caller sees either one only as a count below
            // out.size().
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }
    // Found by seeking to the end when a reader first asks (the ID3 and FLAC readers do not).
    std::uint64_t size() const override {
        // A failed seek is remembered as 0, which makes the MP4 and chunk readers answer false at
        // once.
        if (!size_) {
            const off_t end = ::lseek(fd_, 0, SEEK_END);
            size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        }
        return *size_;
    }

private:
    int fd_;
    mutable std::optional<std::uint64_t> size_;
};

// Reads N bytes (or `want` of them, fewer than N) at an offset into a fixed buffer; `got`
// tells how many arrived.
template <std::size_t N>
struct Header {
    std::array<std::uint8_t, N> bytes{};
    std::size_t want = N;
    // Members are initialized in the order declared, and the read that sets got needs bytes and
    // want to be ready, so this order must stay.
    std::size_t got = 0;

    Header(ByteSource& source, std::uint64_t offset, std::size_t count = N)
        : want(std::min(count, N)), got(source.readAt(offset, std::span(bytes).first(want))) {}
    bool complete() const { return got == want; }
    // Covers just the bytes that arrived, so parsing beyond a short read fails in the cursor. The
    // cursor points into this Header, which must outlive it.
    ByteCursor cursor() const { return ByteCursor(std::span(bytes).first(got)); }
};

// --- ID3v2 ---

constexpr std::uint64_t kId3HeaderSize = 10;
constexpr std::uint8_t kId3ExtendedHeaderFlag = 0x40;

bool id3v2Reader(ByteSource& source) {
    const Header<kId3HeaderSize> header(source, 0);
    if (!header.complete()) return false;
    ByteCursor tag = header.cursor();
    if (!tag.tagIs("ID3")) return false;
    const auto major = tag.bigEndian(1);
    tag.take(1);  // revision
    const auto flags = tag.bigEndian(1);
    // The stored size leaves out the 10-byte header. Size bytes 00 00 02 01 give 2 * 128 + 1 =
    // 257, so the tag ends at 267.
    const std::uint64_t tagEnd = std::uint64_t{tag.synchsafe32()} + kId3HeaderSize;

    // Version 2.2 frames: 3-character id, 3-byte size. Later: 4-character id, 4-byte size
    // (synchsafe from 2.4), 2 flag bytes.
    const bool v22 = major == 2;
    const std::uint64_t frameHeaderSize = v22 ? 6 : 10;

    std::uint64_t frame = kId3HeaderSize;
    if (flags & kId3ExtendedHeaderFlag) {
        const Header<4> extended(source, kId3HeaderSize);
        if (!extended.complete()) return false;
        ByteCursor ext = extended.cursor();
        // Version 2.4 counts the size field as part of the extended header, version 2.3 does not.
        // A stored 6 puts the first frame at 16 in version 2.4 and at 20 in 2.3.
        frame = major == 4 ? std::uint64_t{ext.synchsafe32()} + 10 : ext.bigEndian(4) + 14;
    }

    while (frame + frameHeaderSize <= tagEnd) {
        const Header<10> frameHeader(source, frame, frameHeaderSize);
        // A zero where a frame id should start is padding, and no frame follows it.
        if (!frameHeader.complete() || frameHeader.bytes[0] == 0) return false;
        ByteCursor f = frameHeader.cursor();
        std::uint64_t size = 0;
        if (v22) {
            if (f.tagIs("PIC")) return true;
            size = f.bigEndian(3);
        } else {
            if (f.tagIs("APIC")) return true;
            // tagIs has consumed the id, so the cursor stands at the size. The version matters:
            // bytes 00 00 01 00 mean 128 in version 2.4 and 256 in 2.3.
            size = major == 4 ? f.synchsafe32() : f.bigEndian(4);
        }
        // The tag end is below 2^29, so these sums cannot wrap.
        frame += frameHeaderSize + size;
    }
    return false;
}

// --- MP4 ---

struct Atom {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t headerSize = 0;
};

// Walks the sibling atoms in [start, end) and returns the first one called name. Each step is at
// least the 8 or 16 bytes of the header, so the walk always ends. A size too small for the atom's
// own header ends the search with nothing.
std::optional<Atom> findAtom(ByteSource& source, std::string_view name, std::uint64_t start, std::uint64_t end) {
    std::uint64_t position = start;
    while (true) {
        const auto headerEnd = checkedAdd(position, 8);
        if (!headerEnd || *headerEnd > end) return std::nullopt;
        const Header<16> header(source, position);
        if (header.got < 8) return std::nullopt;
        ByteCursor atom = header.cursor();
        std::uint64_t size = atom.bigEndian(4);
        const bool isName = atom.tagIs(name);
        std::uint64_t headerSize = 8;
        // A 32-bit size of 1 means that the real size follows the name as 64 bits. If fewer than
        // 16 bytes could be read, size stays 1 and is refused by the check against headerSize.
        if (header.complete() && size == 1) {
            size = atom.bigEndian(8);
            headerSize = 16;
        }
        // Size 0 means the atom runs to the end of the range: at position 100 with end 500 it is
        // 400 bytes long.
        if (size == 0) size = end - position;
        if (size < headerSize) return std::nullopt;
        if (isName) return Atom{position, size, headerSize};
        const auto next = checkedAdd(position, size);
        if (!next) return std::nullopt;
        position = *next;
    }
}

bool mp4Reader(ByteSource& source) {
    // "meta" carries a version and flags word before its children.
    constexpr std::uint64_t kMetaVersionFlags = 4;
    // Goes one level down per name, searching only inside the atom found before. There is no
    // backtracking: if the first udta holds no meta, a later udta is not tried.
    auto atom = findAtom(source, "moov", 0, source.size());
    for (std::string_view name : {"udta", "meta", "ilst", "covr"}) {
        if (!atom) return false;
        // The name is that of the child being sought, so the parent is meta when looking for ilst.
        // A meta at 200 with an 8-byte header has its children from 212.
        const bool parentIsMeta = name == "ilst";
        const auto childStart = checkedAdd(atom->start, atom->headerSize + (parentIsMeta ? kMetaVersionFlags : 0));
        const auto childEnd = checkedAdd(atom->start, atom->size);
        if (!childStart || !childEnd) return false;
        atom = findAtom(source, name, *childStart, *childEnd);
    }
    return atom.has_value();
}

// --- RIFF / IFF ---

constexpr std::uint64_t kChunkFileHeader = 12;
constexpr std::uint64_t kChunkHeader = 8;
constexpr std::uint64_t kId3ChunkLimit = 32ull * 1024 * 1024;
// A picture frame usually sits near the start of the tag: the scan starts with a small
// block and doubles it up to this size.
constexpr std::size_t kFirstScanBlock = 1024;
constexpr std::size_t kScanBlock = 64 * 1024;

// Whether bytes [start, start + length) hold "PIC" (so "APIC" too), read in blocks that
// overlap by two bytes so a match across a block edge is not missed.
bool holdsPictureFrameId(ByteSource& source, std::uint64_t start, std::uint64_t length) {
    constexpr std::string_view kNeedle = "PIC";
    constexpr std::size_t kOverlap = kNeedle.size() - 1;
    std::vector<std::uint8_t> buffer(std::min<std::uint64_t>(length, kFirstScanBlock) + kOverlap);
    std::size_t block = kFirstScanBlock;
    std::size_t carried = 0;
    std::uint64_t done = 0;
    while (done < length) {
        const auto offset = checkedAdd(start, done);
        if (!offset) return false;
        const std::size_t want = std::min<std::uint64_t>(block, length - done);
        if (buffer.size() < carried + want) buffer.resize(carried + want);
        const std::size_t got = source.readAt(*offset, std::span(buffer).subspan(carried, want));
        const std::size_t filled = carried + got;
        const std::string_view text(reinterpret_cast<const char*>(buffer.data()), filled);
        if (text.find(kNeedle) != std::string_view::npos) return true;
        // The source ended before length did; what arrived has already been searched.
        if (got < want) return false;
        done += got;
        // The last two bytes go in front of the next block: when one block ends in P and the next
        // begins with IC, the search still sees PIC whole. With fewer than four bytes filled the
        // two ranges can overlap, hence memmove.
        carried = std::min(filled, kOverlap);
        std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
        block = std::min(block * 2, kScanBlock);
    }
    return false;
}

bool chunkReader(ByteSource& source, EmbeddedArt::ChunkSizes sizes) {
    const std::uint64_t fileSize = source.size();
    // 20 is the 12-byte file header plus one 8-byte chunk header; a shorter file has no room for a
    // chunk.
    if (fileSize < 20) return false;
    std::uint64_t chunk = kChunkFileHeader;
    while (true) {
        const Header<kChunkHeader> header(source, chunk);
        if (!header.complete()) return false;
        ByteCursor c = header.cursor();
        std::string id;
        for (std::uint8_t b : c.take(4)) id += static_cast<char>((b >= 'A' && b <= 'Z') ? b - 'A' + 'a' : b);
        const std::uint64_t size = sizes == EmbeddedArt::ChunkSizes::littleEndian ? c.littleEndian(4) : c.bigEndian(4);
        // The first such chunk decides the answer, even when it holds no picture.
        if (id == "id3 ") return holdsPictureFrameId(source, chunk + kChunkHeader, std::min(size, kId3ChunkLimit));
        // Chunk sizes are 32-bit, so with offsets kept below the file size nothing wraps.
        const std::uint64_t next = chunk + kChunkHeader + size + (size & 1);
        // A chunk of odd size is followed by a pad byte: size 5 at offset 12 puts the next chunk
        // at 12 + 8 + 5 + 1 = 26. Going on only when a full header fits also keeps the offset
        // below the file size.
        if (next + kChunkHeader > fileSize) return false;
        chunk = next;
    }
}

// --- FLAC ---

constexpr std::uint8_t kFlacLastBlock = 0x80;
constexpr std::uint8_t kFlacPicture = 6;

bool flacReader(ByteSource& source) {
    const Header<4> marker(source, 0);
    if (!marker.complete() || !marker.cursor().tagIs("fLaC")) return false;
    std::uint64_t position = 4;
    while (true) {
        const Header<4> block(source, position);
        if (!block.complete()) return false;
        ByteCursor b = block.cursor();
        const auto first = static_cast<std::uint8_t>(b.bigEndian(1));
        // The type is tested before the last-block flag so that a final picture counts: a first
        // byte of 0x86 answers true, while 0x84 ends the walk with false.
        if ((first & 0x7f) == kFlacPicture) return true;
        if (first & kFlacLastBlock) return false;
        // 24-bit lengths: the position grows by at most 2^24 + 4 a block.
        position += 4 + b.bigEndian(3);
        if (position > kMaxOffset) return false;
    }
}

}  // namespace

namespace EmbeddedArt {

bool id3v2(ByteSource& source) { return id3v2Reader(source); }
bool mp4(ByteSource& source) { return mp4Reader(source); }
bool chunks(ByteSource& source, ChunkSizes sizes) { return chunkReader(source, sizes); }
bool flac(ByteSource& source) { return flacReader(source); }

std::optional<bool> check(const std::filesystem::path& file) {
    const std::string ext = lowerCaseExtension(file);
    // The lambdas below capture nothing, so they convert to this plain pointer and bind the byte
    // order for chunkReader.
    bool (*reader)(ByteSource&) = nullptr;
    if (ext == "mp3" || ext == "aac") {
        reader = id3v2Reader;
    } else if (ext == "m4a") {
        reader = mp4Reader;
    } else if (ext == "wav") {
        reader = [](ByteSource& s) { return chunkReader(s, ChunkSizes::littleEndian); };
    } else if (ext == "aif" || ext == "aiff") {
        reader = [](ByteSource& s) { return chunkReader(s, ChunkSizes::bigEndian); };
    } else if (ext == "flac") {
        reader = flacReader;
    } else {
        return std::nullopt;
    }
    // Non-blocking so that a FIFO with an audio name cannot stall the caller.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // From here the descriptor belongs to source, which closes it when the function returns.
    FileSource source(fd);
    return reader(source);
}

}  // namespace EmbeddedArt
}  // namespace zorbits
