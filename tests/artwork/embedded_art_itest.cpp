// EmbeddedArt over real audio files (ffmpeg, python3-mutagen and TagLib wrote them), over
// hand-made structures where no tool writes the case, and over every truncation of them.
#include "zorbits/artwork/embedded_art.h"

#include "artwork_files.h"
#include "taglib_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace zorbits {
namespace {

using test::ByteBuilder;
using test::copyAudio;
using test::Picture;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

// One row of a table test. The file is made when the row runs, not when the table is built, so
// every row of one table lands in the same temporary folder and needs a file name of its own
// there.
struct FileCase {
    const char* name;
    std::function<std::filesystem::path(const TempDir&)> make;
    // Three answers are possible: true for a picture, false for none, and nullopt where check()
    // gives no answer, as for an extension it does not handle or a missing file.
    std::optional<bool> expected;
};

// Each file is made just before it is checked. EXPECT_EQ lets the loop go on after a mismatch, so
// one run reports every failing row by name.
void expectCases(const std::vector<FileCase>& cases) {
    TempDir dir;
    for (const FileCase& c : cases) {
        const auto file = c.make(dir);
        EXPECT_EQ(EmbeddedArt::check(file), c.expected) << c.name;
    }
}

// The lambda keeps the two pointers, not the text behind them, and runs later. Pass string
// literals, which live as long as the program.
std::function<std::filesystem::path(const TempDir&)> copied(const char* from, const char* as = "") {
    return [=](const TempDir& dir) { return copyAudio(dir, from, as); };
}

template <class Tagger>
std::function<std::filesystem::path(const TempDir&)> tagged(const char* from, const char* as, Tagger tagger) {
    // The tagger edits the copy in the temporary folder, so the shared audio file stays as it was
    // for the other tests. The captured tagger is const here, so its call operator must be const
    // too.
    return [=](const TempDir& dir) {
        const auto file = copyAudio(dir, from, as);
        tagger(file);
        return file;
    };
}

std::function<std::filesystem::path(const TempDir&)> written(const char* as, Bytes bytes) {
    // The lambda holds its own copy of the bytes, so they may come from a temporary in the table.
    return [=](const TempDir& dir) {
        writeBytes(dir / as, bytes);
        return dir / as;
    };
}

// --- hand-made ID3v2 tags ----------------------------------------------------------------

Bytes cover() { return readBytes(test::audioDir() / "cover.jpg"); }

// Version 2.2 has a three-letter id and a three-byte size, a 6-byte header without flags. The size
// counts the payload alone, here and in the two later versions.
Bytes frame22(std::string_view id, const Bytes& payload) {
    return ByteBuilder().text(id).be(payload.size(), 3).raw(payload);
}
// Four letters, a plain 32-bit size and two flag bytes make a 10-byte header.
Bytes frame23(std::string_view id, const Bytes& payload) {
    return ByteBuilder().text(id).be(payload.size(), 4).be(0, 2).raw(payload);
}
// The same 10-byte layout as 2.3, but the size is synchsafe, with seven bits to a byte: 300 is
// stored as 00 00 02 2C, since 2 * 128 + 44 = 300. Read as a plain number, those bytes would give
// 556.
Bytes frame24(std::string_view id, const Bytes& payload) {
    return ByteBuilder().text(id).synchsafe(static_cast<std::uint32_t>(payload.size())).be(0, 2).raw(payload);
}
// A text encoding byte and four letters, so 5 bytes. The cut tag below depends on this length.
Bytes titlePayload() { return ByteBuilder().be(0, 1).text("Song"); }
// Version 2.2 names the image format with exactly three letters, so no zero byte ends it. The last
// zero ends an empty description.
Bytes picturePayload22() { return ByteBuilder().be(0, 1).text("JPG").be(3, 1).be(0, 1).raw(cover()); }
// From 2.3 on the format is a MIME type of free length, which needs its own zero byte before the
// picture type.
Bytes picturePayload() { return ByteBuilder().be(0, 1).text("image/jpeg").be(0, 1).be(3, 1).be(0, 1).raw(cover()); }

// The bit in the tag header's flags that announces an extended header before the first frame.
constexpr std::uint8_t kExtendedHeader = 0x40;

// A tag (header, extended header, frames, padding) followed by real MPEG audio.
Bytes mp3With(int major, std::uint8_t flags, const Bytes& extended, const std::vector<Bytes>& frames,
              std::size_t padding = 0) {
    // The body is put together first because its size goes into the header in front of it. That
    // size covers extended header, frames and padding, but neither the 10-byte tag header nor the
    // audio.
    ByteBuilder body;
    body.raw(extended);
    for (const Bytes& f : frames) body.raw(f);
    body.zeros(padding);
    return ByteBuilder()
        .text("ID3")
        .be(static_cast<std::uint64_t>(major), 1)
        .be(0, 1)
        .be(flags, 1)
        .synchsafe(static_cast<std::uint32_t>(body.size()))
        .raw(body.bytes())
        .raw(readBytes(test::audioDir() / "silence.mp3"));
}

// Version 2.3: size without itself (6), flags, padding size. Version 2.4: synchsafe size
// with itself (6), one flag byte count, the flags.
Bytes extendedHeader23() { return ByteBuilder().be(6, 4).be(0, 2).be(0, 4); }
// The stored 6 means different steps in the two versions: 4 + 6 = 10 bytes to the first frame in
// 2.3, but 6 bytes here, because this size includes its own four bytes.
Bytes extendedHeader24() { return ByteBuilder().synchsafe(6).be(1, 1).be(0, 1); }

// The .ogg file and the one without extension hold the same bytes as Song.MP3, so their missing
// answer comes from the name and not from the content. In std::filesystem a name such as ".mp3" is
// all stem and has no extension.
TEST(EmbeddedArtTest, ChoosesTheReaderByExtensionInAnyLetterCase) {
    expectCases({
        {"Song.MP3", copied("ffmpeg-v23.mp3", "Song.MP3"), true},
        {"song.aac", copied("ffmpeg-v23.mp3", "song.aac"), true},
        {"song.M4A", copied("ffmpeg.m4a", "song.M4A"), true},
        {"song.Flac", copied("ffmpeg.flac", "song.Flac"), true},
        {"song.WAV", copied("mutagen.wav", "song.WAV"), true},
        {"song.aif", copied("mutagen.aiff", "song.aif"), true},
        {"song.AIFF", copied("mutagen.aiff", "song.AIFF"), true},
        {"song.ogg", copied("ffmpeg-v23.mp3", "song.ogg"), std::nullopt},
        {"no extension", copied("ffmpeg-v23.mp3", "song"), std::nullopt},
        {"a dot file", copied("ffmpeg-v23.mp3", ".mp3"), std::nullopt},
        {"missing file", [](const TempDir& dir) { return dir / "gone.mp3"; }, std::nullopt},
        {"a folder", [](const TempDir& dir) {
             // The folder exists under a name that selects a reader, so the answer is false, while
             // the missing file above gets none.
             std::filesystem::create_directory(dir / "album.mp3");
             return dir / "album.mp3";
         }, false},
    });
}

TEST(EmbeddedArtTest, FindsPictureFramesInId3v2Tags) {
    using TagLib::ID3v2::v3;
    using TagLib::ID3v2::v4;
    // Several rows hold a picture and still expect false. Zero bytes where a frame id should be
    // end the walk, so an APIC behind 32 bytes of padding is not found. The 300-byte TXXX row
    // needs a size above 127, because below that synchsafe and plain sizes are the same bytes.
    expectCases({
        {"MPEG audio without a tag", copied("silence.mp3"), false},
        {"ffmpeg, 2.3 with text then APIC", copied("ffmpeg-v23.mp3"), true},
        {"ffmpeg, 2.4", copied("ffmpeg-v24.mp3"), true},
        {"TagLib 2.3, title then picture", tagged("silence.mp3", "t3.mp3", [](auto f) { test::tagMp3(f, v3, Picture::with); }), true},
        {"TagLib 2.4, title then picture", tagged("silence.mp3", "t4.mp3", [](auto f) { test::tagMp3(f, v4, Picture::with); }), true},
        {"TagLib 2.4, title then padding", tagged("silence.mp3", "t4p.mp3", [](auto f) { test::tagMp3(f, v4, Picture::without); }), false},
        {"2.2 with TT2 then PIC", written("v22.mp3", mp3With(2, 0, {}, {frame22("TT2", titlePayload()), frame22("PIC", picturePayload22())})), true},
        {"2.2 with TT2 only", written("v22t.mp3", mp3With(2, 0, {}, {frame22("TT2", titlePayload())}, 64)), false},
        {"2.3 extended header then APIC", written("x23.mp3", mp3With(3, kExtendedHeader, extendedHeader23(), {frame23("APIC", picturePayload())})), true},
        {"2.4 extended header then APIC", written("x24.mp3", mp3With(4, kExtendedHeader, extendedHeader24(), {frame24("TIT2", titlePayload()), frame24("APIC", picturePayload())})), true},
        {"2.3 padding before APIC", written("pad.mp3", mp3With(3, 0, {}, {frame23("TIT2", titlePayload()), Bytes(32, 0), frame23("APIC", picturePayload())})), false},
        {"2.4 synchsafe sizes step over a big frame", written("big.mp3", mp3With(4, 0, {}, {frame24("TXXX", Bytes(300, 'x')), frame24("APIC", picturePayload())})), true},
        {"APIC beyond the tag's end", written("short.mp3", [] {
             Bytes b = mp3With(3, 0, {}, {frame23("TIT2", titlePayload()), frame23("APIC", picturePayload())});
             // Bytes 6 to 9 hold the synchsafe tag size. With 10 the tag covers bytes 10 to 19,
             // which is just the title's frame header; the title ends at 25 and APIC starts there.
             // The APIC bytes are still in the file, so the walk has to stop at the tag's end, not
             // the file's.
             b[9] = 10;  // the tag now ends inside the title frame
             b[8] = 0;
             b[7] = 0;
             b[6] = 0;
             return b;
         }()), false},
        {"extended header flag on a bare header", written("bare.mp3", ByteBuilder().text("ID3").be(3, 1).be(0, 1).be(kExtendedHeader, 1).synchsafe(100)), false},
        {"\"ID3\" cut inside the header", written("cut.mp3", ByteBuilder().text("ID3").be(3, 1).be(0, 1)), false},
    });
}

// --- hand-made MP4 atoms -----------------------------------------------------------------

Bytes atom(std::string_view type, const Bytes& body) { return ByteBuilder().be(8 + body.size(), 4).text(type).raw(body); }
// Four bytes of version and flags stand between the header of meta and its first child. A reader
// that looks for children right after the header would take these zeros for a size.
Bytes metaAtom(const Bytes& body) { return atom("meta", ByteBuilder().be(0, 4).raw(body)); }
// The image sits one level further down, in a data atom behind two four-byte fields.
Bytes covrAtom() { return atom("covr", atom("data", ByteBuilder().be(13, 4).be(0, 4).raw(cover()))); }
Bytes ftyp() { return atom("ftyp", ByteBuilder().text("M4A ").be(0, 4).text("M4A isom")); }
// The title atom comes first, so covr is reached by stepping over a sibling. The escape in the
// name ends after a9 because n is not a hex digit.
Bytes ilstWithCover() { return atom("ilst", ByteBuilder().raw(atom("\xa9nam", Bytes(12, 'n'))).raw(covrAtom())); }

TEST(EmbeddedArtTest, FollowsTheMp4AtomPathToCovr) {
    // The hdlr atom ahead of ilst makes the reader step over a sibling inside meta as well.
    const Bytes udtaPath = atom("udta", metaAtom(ByteBuilder().raw(atom("hdlr", Bytes(25, 0))).raw(ilstWithCover())));
    // Where the path is wrong, the covr atom is present all the same: under moov/meta it must not
    // count, because udta is missing from the path. An atom that claims 4 bytes cannot hold its
    // own 8-byte header, so the walk ends there and never reaches the moov behind it.
    expectCases({
        {"ffmpeg with a cover", copied("ffmpeg.m4a"), true},
        {"ffmpeg without", copied("silence.m4a"), false},
        {"TagLib covr", tagged("silence.m4a", "t.m4a", [](auto f) { test::tagMp4(f, Picture::with); }), true},
        {"TagLib title only", tagged("silence.m4a", "tt.m4a", [](auto f) { test::tagMp4(f, Picture::without); }), false},
        {"moov/udta/meta/ilst/covr after mdat", written("path.m4a", ByteBuilder().raw(ftyp()).raw(atom("mdat", Bytes(100, 0))).raw(atom("moov", udtaPath))), true},
        {"meta directly under moov", written("meta.m4a", ByteBuilder().raw(ftyp()).raw(atom("moov", metaAtom(ilstWithCover())))), false},
        {"64-bit sizes", written("large.m4a", [&] {
             const Bytes mdat = Bytes(40, 0);
             // A 32-bit size of 1 says that the real size follows the type as 64 bits. It counts
             // the longer 16-byte header, so mdat is 16 + 40 = 56. Both mdat, which is stepped
             // over, and moov, which is entered, use this form.
             return ByteBuilder().raw(ftyp()).be(1, 4).text("mdat").be(16 + mdat.size(), 8).raw(mdat)
                 .be(1, 4).text("moov").be(16 + udtaPath.size(), 8).raw(udtaPath).bytes();
         }()), true},
        {"a last atom of size 0 runs to the end", written("zero.m4a", ByteBuilder().raw(ftyp()).be(0, 4).text("moov").raw(udtaPath)), true},
        {"an atom smaller than its header", written("tiny.m4a", ByteBuilder().raw(ftyp()).be(4, 4).text("free").raw(atom("moov", udtaPath))), false},
        {"a 64-bit size with only 12 bytes left", written("cut.m4a", ByteBuilder().raw(ftyp()).be(1, 4).text("moov").be(0, 4)), false},
    });
}

// --- hand-made RIFF chunks ---------------------------------------------------------------

Bytes id3TagWithPicture() {
    // mp3With() appends the audio of silence.mp3, so cutting that file's length off the end leaves
    // the bare tag, ready to be put in a chunk or in front of another file.
    Bytes b = mp3With(3, 0, {}, {frame23("TIT2", titlePayload()), frame23("APIC", picturePayload())});
    b.resize(b.size() - readBytes(test::audioDir() / "silence.mp3").size());
    return b;
}

TEST(EmbeddedArtTest, WalksRiffAndIffChunksToAnId3Chunk) {
    const Bytes tag = id3TagWithPicture();
    // The RIFF size is left at 0 and the picture is still expected, so the walk must not depend on
    // it. LIST has 5 bytes of data and a pad byte that its size leaves out: its data starts at 44,
    // and the id3 chunk begins at 50, not 49.
    const Bytes wavWithOddChunk = ByteBuilder()
                                      .text("RIFF").le(0, 4).text("WAVE")
                                      .text("fmt ").le(16, 4).zeros(16)
                                      .text("LIST").le(5, 4).text("INFOx").zeros(1)  // odd size, pad byte
                                      .text("id3 ").le(tag.size(), 4).raw(tag);
    // The .aiff row holds the same bytes as odd.wav. Read as big-endian, the fmt size 16 becomes
    // 0x10000000, and the next step goes far past the end. The 19-byte file stops one byte short
    // of a full chunk header, which would end at 20.
    expectCases({
        {"WAV without an id3 chunk", copied("silence.wav"), false},
        {"AIFF without an ID3 chunk", copied("silence.aiff"), false},
        {"mutagen WAV, \"id3 \"", copied("mutagen.wav"), true},
        {"mutagen AIFF, \"ID3 \"", copied("mutagen.aiff"), true},
        {"TagLib WAV", tagged("silence.wav", "t.wav", [](auto f) { test::tagWav(f, Picture::with); }), true},
        {"TagLib WAV, title only", tagged("silence.wav", "tt.wav", [](auto f) { test::tagWav(f, Picture::without); }), false},
        {"TagLib AIFF", tagged("silence.aiff", "t.aiff", [](auto f) { test::tagAiff(f, Picture::with); }), true},
        {"TagLib AIFF, title only", tagged("silence.aiff", "tt.aiff", [](auto f) { test::tagAiff(f, Picture::without); }), false},
        {"an odd-sized chunk and its pad byte", written("odd.wav", wavWithOddChunk), true},
        {"the same read with big-endian sizes", written("odd.aiff", wavWithOddChunk), false},
        {"19 bytes", written("small.wav", ByteBuilder().text("RIFF").le(11, 4).text("WAVE").text("id3 ").be(0, 3)), false},
    });
}

// --- FLAC metadata blocks ----------------------------------------------------------------

struct FlacBlock {
    // The block type without the last-block flag, which shares its byte in the file. joinFlac()
    // puts the flag back.
    std::uint8_t type;
    Bytes body;
};

// The metadata blocks of a FLAC file and the audio after them.
std::pair<std::vector<FlacBlock>, Bytes> splitFlac(const Bytes& file) {
    std::vector<FlacBlock> blocks;
    // Skips the four bytes of "fLaC" without checking them, so the tag has to be at the very start
    // of the input.
    std::size_t at = 4;
    while (true) {
        const std::uint8_t head = file.at(at);
        // The length is 24 bits, big-endian, and leaves out the 4-byte header: 00 01 02 is 258.
        // Using at() makes a header cut off by the end of the data throw.
        const std::size_t length = (std::size_t{file.at(at + 1)} << 16) | (std::size_t{file.at(at + 2)} << 8) | file.at(at + 3);
        blocks.push_back({static_cast<std::uint8_t>(head & 0x7f), Bytes(file.begin() + at + 4, file.begin() + at + 4 + length)});
        at += 4 + length;
        // The top bit marks the last metadata block. It is tested after the block is stored and
        // stepped over, so that block is kept and the audio starts at the new position.
        if (head & 0x80) break;
    }
    return {blocks, Bytes(file.begin() + at, file.end())};
}

// The last-block flag is worked out from the position in the list, so callers can drop or reorder
// blocks without leaving a stale flag behind. A picture block at the end gets 6 | 0x80 = 0x86 as
// its first byte.
Bytes joinFlac(const std::vector<FlacBlock>& blocks, const Bytes& audio) {
    ByteBuilder b;
    b.text("fLaC");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool last = i + 1 == blocks.size();
        b.be(blocks[i].type | (last ? 0x80 : 0), 1).be(blocks[i].body.size(), 3).raw(blocks[i].body);
    }
    return b.raw(audio);
}

constexpr std::uint8_t kPadding = 1;
constexpr std::uint8_t kPictureBlock = 6;

TEST(EmbeddedArtTest, WalksFlacMetadataBlocks) {
    TempDir work;
    const auto tl = copyAudio(work, "silence.flac", "t.flac");
    test::tagFlac(tl, Picture::with);
    auto [blocks, audio] = splitFlac(readBytes(tl));
    // Erasing has to come before the search below, since it invalidates iterators into the vector.
    std::erase_if(blocks, [](const FlacBlock& b) { return b.type == kPadding; });
    auto picture = std::find_if(blocks.begin(), blocks.end(), [](const FlacBlock& b) { return b.type == kPictureBlock; });
    ASSERT_NE(picture, blocks.end());
    // Moves the picture to the end and keeps the order of the others: A, P, B becomes A, B, P.
    std::rotate(picture, picture + 1, blocks.end());
    const Bytes pictureLast = joinFlac(blocks, audio);
    // Leaves out the picture, which the rotation has just put last.
    std::vector<FlacBlock> withoutPicture(blocks.begin(), blocks.end() - 1);
    // Joined without audio, the remaining blocks end with the flag set on the final one. The
    // picture block appended next lies where audio begins, so a reader that ignores the flag would
    // wrongly find it.
    const Bytes pictureAfterLast = ByteBuilder().raw(joinFlac(withoutPicture, {})).be(kPictureBlock, 1).be(4, 3).zeros(4).raw(audio);

    // The TagLib row returns the file made above in the other folder, which lives until the test
    // ends. In the last row both the tag and the FLAC data hold a picture, yet false is expected,
    // because "fLaC" has to be at offset 0.
    expectCases({
        {"no picture", copied("silence.flac"), false},
        {"ffmpeg", copied("ffmpeg.flac"), true},
        {"mutagen", copied("mutagen.flac"), true},
        {"TagLib", [&](const TempDir&) { return tl; }, true},
        {"TagLib, title only", tagged("silence.flac", "tt.flac", [](auto f) { test::tagFlac(f, Picture::without); }), false},
        {"the picture is the last block", written("last.flac", pictureLast), true},
        {"a picture after the last block", written("after.flac", pictureAfterLast), false},
        {"an ID3v2 tag before \"fLaC\"", written("id3.flac", ByteBuilder().raw(id3TagWithPicture()).raw(pictureLast)), false},
    });
}

// --- every truncation of a real file ------------------------------------------------------

std::size_t find(const Bytes& b, std::string_view text) {
    // Finds the first occurrence. The callers add an offset to the result, so the text must be in
    // the file.
    const auto it = std::search(b.begin(), b.end(), text.begin(), text.end());
    return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}

TEST(EmbeddedArtTest, TruncatedFilesAnswerTrueExactlyWhenThePictureHeaderSurvives) {
    TempDir dir;
    const auto taglibWav = copyAudio(dir, "silence.wav", "t.wav");
    test::tagWav(taglibWav, Picture::with);
    const auto taglibFlac = copyAudio(dir, "silence.flac", "t.flac");
    test::tagFlac(taglibFlac, Picture::with);
    const auto taglibMp4 = copyAudio(dir, "silence.m4a", "t.m4a");
    test::tagMp4(taglibMp4, Picture::with);

    using Reader = std::function<bool(ByteSource&)>;
    // chunks() takes the byte order as a second argument, so a lambda fixes it to fit the
    // one-argument Reader.
    const Reader riff = [](ByteSource& s) { return EmbeddedArt::chunks(s, EmbeddedArt::ChunkSizes::littleEndian); };
    const Reader iff = [](ByteSource& s) { return EmbeddedArt::chunks(s, EmbeddedArt::ChunkSizes::bigEndian); };
    struct Case {
        std::filesystem::path file;
        Reader reader;
        // The shortest prefix that still answers true, from where the picture marker sits.
        std::function<std::size_t(const Bytes&)> shortest;
    };
    // The id opens the 10-byte frame header, so this is the header's end. No byte of the image is
    // needed.
    const auto afterFrameHeader = [](const Bytes& b) { return find(b, "APIC") + 10; };
    // The size stands before the type, so the 8-byte atom header ends right behind the four
    // letters.
    const auto afterAtomHeader = [](const Bytes& b) { return find(b, "covr") + 4; };
    // In a picture block the MIME text follows the 4-byte block header, the picture type and the
    // text's length, four bytes each. Going back 12 reaches the block's start, and 4 forward the
    // end of its header.
    const auto afterBlockHeader = [](const Bytes& b) { return find(b, "image/jpeg") - 12 + 4; };
    // In a chunk the letters alone decide, without the rest of the frame header, so the answer
    // turns true 6 bytes earlier than for a plain ID3v2 tag.
    const auto afterPic = [](const Bytes& b) { return find(b, "APIC") + 4; };
    const std::filesystem::path audio = test::audioDir();
    const std::vector<Case> cases{
        {audio / "ffmpeg-v23.mp3", EmbeddedArt::id3v2, afterFrameHeader},
        {audio / "ffmpeg-v24.mp3", EmbeddedArt::id3v2, afterFrameHeader},
        {audio / "ffmpeg.m4a", EmbeddedArt::mp4, afterAtomHeader},
        {taglibMp4, EmbeddedArt::mp4, afterAtomHeader},
        {audio / "ffmpeg.flac", EmbeddedArt::flac, afterBlockHeader},
        {taglibFlac, EmbeddedArt::flac, afterBlockHeader},
        {audio / "mutagen.wav", riff, afterPic},
        {taglibWav, riff, afterPic},
        {audio / "mutagen.aiff", iff, afterPic},
    };
    for (const Case& c : cases) {
        const Bytes whole = readBytes(c.file);
        const std::size_t shortest = c.shortest(whole);
        // Guarantees that some real truncations still answer true, and that the prefixes cut below
        // exist.
        ASSERT_LT(shortest, whole.size()) << c.file;
        std::size_t wrong = 0;
        // Runs from the empty file to the whole one, both included. The answer may change once, at
        // the shortest length. Mistakes are counted, so a broken reader gives one message per file
        // instead of thousands.
        for (std::size_t n = 0; n <= whole.size(); ++n) {
            MemorySource prefix{std::span(whole).first(n)};
            if (c.reader(prefix) != (n >= shortest)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << c.file << " (true from " << shortest << " of " << whole.size() << " bytes)";

        // The same through a real file cut one byte short, and cut just long enough.
        const auto cut = dir / ("cut" + c.file.extension().string());
        // The cut file keeps the extension of the original, since check() chooses its reader by
        // it. One byte too few must give false, not a missing answer.
        writeBytes(cut, std::span(whole).first(shortest - 1));
        EXPECT_EQ(EmbeddedArt::check(cut), false) << c.file;
        writeBytes(cut, std::span(whole).first(shortest));
        EXPECT_EQ(EmbeddedArt::check(cut), true) << c.file;
    }
}

// --- what the readers read ---------------------------------------------------------------

// Counts what a reader asks for. Its bytes are zeros with runs of given bytes laid over
// them, so a source can claim gigabytes without holding them.
class CountingSource final : public ByteSource {
public:
    struct Run {
        std::uint64_t at;
        Bytes bytes;
    };
    // Runs are laid down in order, so where two overlap the later one wins.
    CountingSource(std::uint64_t size, std::vector<Run> runs) : size_(size), runs_(std::move(runs)) {}
    explicit CountingSource(const Bytes& bytes) : CountingSource(bytes.size(), {{0, bytes}}) {}

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Requests are noted before the bounds check, so reads at or past the end count as well.
        largest = std::max(largest, out.size());
        requests.push_back(out.size());
        // Also keeps the subtraction below from wrapping around, as both values are unsigned.
        if (offset >= size_) return 0;
        // A read across the end is shortened: with size 100, 8 bytes at offset 96 give 4.
        const std::size_t n = std::min<std::uint64_t>(out.size(), size_ - offset);
        std::fill_n(out.begin(), n, 0);
        // Goes through the bytes of each run and copies those inside the requested window. The
        // cost depends on the length of the runs, not on the claimed size.
        for (const Run& run : runs_)
            for (std::size_t i = 0; i < run.bytes.size(); ++i)
                if (run.at + i >= offset && run.at + i < offset + n) out[run.at + i - offset] = run.bytes[i];
        total += n;
        return n;
    }
    std::uint64_t size() const override { return size_; }

    // The largest read asked for, even if fewer bytes came back.
    std::size_t largest = 0;
    // Bytes really delivered, unlike the two members around it, which record what was asked for.
    std::uint64_t total = 0;
    std::vector<std::size_t> requests;

private:
    std::uint64_t size_;
    std::vector<Run> runs_;
};

TEST(EmbeddedArtTest, ReadsOnlyHeaders) {
    struct Case {
        const char* file;
        std::function<bool(ByteSource&)> reader;
        // The longest header of the format: 10 bytes for an ID3v2 tag or frame, 16 for an atom
        // with a 64-bit size, 4 for a FLAC block and 8 for a chunk.
        std::size_t largestRead;
    };
    const std::vector<Case> cases{
        {"ffmpeg-v23.mp3", EmbeddedArt::id3v2, 10},
        {"ffmpeg.m4a", EmbeddedArt::mp4, 16},
        {"silence.m4a", EmbeddedArt::mp4, 16},
        {"ffmpeg.flac", EmbeddedArt::flac, 4},
        {"silence.flac", EmbeddedArt::flac, 4},
        {"silence.wav", [](ByteSource& s) { return EmbeddedArt::chunks(s, EmbeddedArt::ChunkSizes::littleEndian); }, 8},
    };
    for (const Case& c : cases) {
        const Bytes bytes = readBytes(test::audioDir() / c.file);
        CountingSource source(bytes);
        // The answer does not matter here, just the reads. The files without a picture make the
        // reader walk on to the end of the structure.
        c.reader(source);
        EXPECT_LE(source.largest, c.largestRead) << c.file;
        EXPECT_LT(source.total, bytes.size() / 2) << c.file;
    }
    // Exactly one header per structure: ID3v2.2 frame headers are 6 bytes, 2.3's 10.
    const Bytes v22 = mp3With(2, 0, {}, {frame22("TT2", titlePayload()), frame22("PIC", picturePayload22())});
    CountingSource tag22(v22);
    EXPECT_TRUE(EmbeddedArt::id3v2(tag22));
    // The tag header, then the headers of TT2 and PIC. The title's payload is stepped over unread.
    EXPECT_EQ(tag22.requests, (std::vector<std::size_t>{10, 6, 6}));
    const Bytes v23 = mp3With(3, kExtendedHeader, extendedHeader23(), {frame23("TIT2", titlePayload()), frame23("APIC", picturePayload())});
    CountingSource tag23(v23);
    EXPECT_TRUE(EmbeddedArt::id3v2(tag23));
    // The 4 is the size field of the extended header, which is enough to step over the rest of it.
    EXPECT_EQ(tag23.requests, (std::vector<std::size_t>{10, 4, 10, 10}));
}

TEST(EmbeddedArtTest, ScansAtMost32MiBOfAnId3Chunk) {
    constexpr std::uint64_t kLimit = 32ull * 1024 * 1024;
    // The 12 bytes of RIFF header and the 8-byte header of the id3 chunk come before the chunk's
    // data.
    constexpr std::uint64_t kBody = 20;
    const Bytes header = ByteBuilder().text("RIFF").le(0xfffffff0, 4).text("WAVE").text("id3 ").le(0xffffffe0, 4);
    const auto sourceWithPicAt = [&](std::uint64_t at) {
        // The source is 96 MiB long and the chunk claims almost 4 GiB, so neither of them ends the
        // scan before the limit does.
        return CountingSource(kLimit * 3, {{0, header}, {at, ByteBuilder().text("PIC")}});
    };
    // The three letters fill the last three bytes within the limit.
    auto inside = sourceWithPicAt(kBody + kLimit - 3);
    EXPECT_TRUE(EmbeddedArt::chunks(inside, EmbeddedArt::ChunkSizes::littleEndian));
    // One byte further on, the final C lies just outside the limit.
    auto straddling = sourceWithPicAt(kBody + kLimit - 2);
    EXPECT_FALSE(EmbeddedArt::chunks(straddling, EmbeddedArt::ChunkSizes::littleEndian));
    // The exact sum also shows that no byte is fetched twice, not even to catch letters split
    // between two blocks.
    EXPECT_EQ(straddling.total, 8 + kLimit);  // the chunk header, then the limit
    EXPECT_LE(straddling.largest, 64u * 1024);
}

}  // namespace
}  // namespace zorbits
