// EmbeddedArt.check over 10,000 audio files against reading the first 64 KiB of each, in
// the same run, alternating, on warm files. The files are MP3, M4A (cover atom before and
// after the audio), FLAC, WAV and AIFF, half of them with a 16 KiB picture, each with 4 MiB
// of (sparse) audio. Prints: figure embeddedart_vs_read: RATIO x (goal <= 1)
#include "zorbits/artwork/embedded_art.h"

#include "../tests/artwork/byte_builder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zorbits::Bytes;
// Even, because files alternate between with and without a picture and checkAll expects exactly
// half, 5,000, to have one.
constexpr std::size_t kFiles = 10'000;
// Far more than kReadSize, so metadata placed after the audio lies outside what the plain read
// touches.
constexpr std::uint64_t kAudio = 4u << 20;
constexpr std::size_t kPicture = 16u << 10;
constexpr std::size_t kReadSize = 64u << 10;

using Builder = zorbits::test::ByteBuilder;

// Built once, on the first call, from a fixed seed, so every picture in every run has the same
// 16,384 bytes.
Bytes picture() {
    static const Bytes jpeg = [] {
        std::mt19937 random(7);
        Bytes b{0xff, 0xd8, 0xff, 0xe0};
        while (b.size() < kPicture) b.push_back(static_cast<std::uint8_t>(random() % 200));  // no "PIC" by chance
        return b;
    }();
    return jpeg;
}

// An ID3v2.3 frame: id, body size as a plain big-endian number without the ten header bytes, then
// two flag bytes. The leading 0 that textFrame adds is the text encoding, so "Some Artist" (11
// letters) has a body of 12 bytes and a frame of 22.
Bytes frame23(std::string_view id, const Bytes& body) { return Builder().text(id).be(body.size(), 4).be(0, 2).raw(body).bytes(); }
Bytes textFrame(std::string_view id, std::string_view text) { return frame23(id, Builder().be(0, 1).text(text).bytes()); }

Bytes id3Tag(bool withPicture) {
    Builder frames;
    frames.raw(textFrame("TIT2", "A Song With A Title")).raw(textFrame("TPE1", "Some Artist")).raw(textFrame("TALB", "An Album"));
    // The body holds the encoding, the MIME type with its closing zero, the picture type, an empty
    // description (just its zero) and then the image.
    if (withPicture) frames.raw(frame23("APIC", Builder().be(0, 1).text("image/jpeg").be(0, 1).be(3, 1).be(0, 1).raw(picture()).bytes()));
    frames.zeros(2048);  // padding
    // The tag's size leaves out its own ten-byte header but counts the padding. It is synchsafe,
    // seven bits to a byte, so 16,384 is stored as 00 01 00 00.
    return Builder().text("ID3").be(3, 1).be(0, 1).be(0, 1).synchsafe(static_cast<std::uint32_t>(frames.size())).raw(frames.bytes()).bytes();
}

// Unlike an ID3 frame, an atom counts its own eight-byte header in its size, so an empty body
// gives 8.
Bytes atom(std::string_view type, const Bytes& body) { return Builder().be(8 + body.size(), 4).text(type).raw(body).bytes(); }

// The cover is nested as moov, udta, meta, ilst, covr, data, and a reader must descend through all
// of them. The four zero bytes opening meta come before its first child. With the 16,384-byte
// picture, covr is 16,408 bytes: the image, eight bytes of type and locale, and two atom headers.
// The other atoms are zero filler of a set size.
Bytes moov(bool withPicture) {
    Builder ilst;
    ilst.raw(atom("\xa9nam", atom("data", Builder().be(1, 4).be(0, 4).text("A Song").bytes())));
    if (withPicture) ilst.raw(atom("covr", atom("data", Builder().be(13, 4).be(0, 4).raw(picture()).bytes())));
    const Bytes meta = atom("meta", Builder().be(0, 4).raw(atom("hdlr", Bytes(25, 0))).raw(atom("ilst", ilst.bytes())).bytes());
    const Bytes trak = atom("trak", Builder().raw(atom("tkhd", Bytes(84, 0))).raw(atom("mdia", Bytes(600, 0))).bytes());
    return atom("moov", Builder().raw(atom("mvhd", Bytes(100, 0))).raw(trak).raw(atom("udta", meta)).bytes());
}

// Describes a file without holding its audio in memory; writeFile turns the middle part into a
// hole.
struct Layout {
    Bytes head;
    std::uint64_t audio = 0;  // a hole of this size after head
    Bytes tail;
};

Layout mp3(bool art) { return {Builder().raw(id3Tag(art)).be(0xfffb9064, 4).bytes(), kAudio, {}}; }

Layout m4a(bool art, bool moovFirst) {
    const Bytes ftyp = atom("ftyp", Builder().text("M4A ").be(0, 4).text("M4A isom").bytes());
    const Bytes mdatHeader = Builder().be(8 + kAudio, 4).text("mdat").bytes();
    if (moovFirst) return {Builder().raw(ftyp).raw(moov(art)).raw(mdatHeader).bytes(), kAudio, {}};
    // Here moov starts more than 4 MiB into the file, and the way to it is the size in the mdat
    // header, 4,194,312 with its own eight bytes.
    return {Builder().raw(ftyp).raw(mdatHeader).bytes(), kAudio, moov(art)};
}

// Each metadata block has one byte of type and three of length. A set top bit in the type marks
// the last block, so 0x81 is padding that ends the list, and the picture has to come before it.
Layout flac(bool art) {
    Builder b;
    b.text("fLaC").be(0, 1).be(34, 3).raw(Bytes(34, 1));
    b.be(3, 1).be(180, 3).raw(Bytes(180, 0));  // seek table
    b.be(4, 1).be(120, 3).raw(Bytes(120, 'c'));  // comments
    if (art) {
        // Lengths precede the MIME type, the description and the image; the 16 zero bytes are the
        // width, height, depth and colour count. The body comes to 16,426 bytes.
        const Bytes body = Builder().be(3, 4).be(10, 4).text("image/jpeg").be(0, 4).raw(Bytes(16, 0)).be(picture().size(), 4).raw(picture()).bytes();
        b.be(6, 1).be(body.size(), 3).raw(body);
    }
    b.be(0x81, 1).be(8192, 3).raw(Bytes(8192, 0));  // padding, the last block
    return {b.bytes(), kAudio, {}};
}

// RIFF sizes are little-endian. The tag follows the audio as a chunk of its own, and a file
// without art gets no tag chunk at all, whereas the MP3 without art still has a tag with text
// frames.
Layout wav(bool art) {
    const Bytes head = Builder().text("RIFF").le(0, 4).text("WAVE").text("fmt ").le(16, 4).raw(Bytes(16, 0))
                           .text("LIST").le(100, 4).raw(Bytes(100, 0)).text("data").le(kAudio, 4).bytes();
    Bytes tail;
    if (art) {
        const Bytes tag = id3Tag(true);
        tail = Builder().text("id3 ").le(tag.size(), 4).raw(tag).bytes();
    }
    return {head, kAudio, tail};
}

// The same arrangement as wav, but with big-endian sizes and the tag's chunk id in capitals.
Layout aiff(bool art) {
    const Bytes head = Builder().text("FORM").be(0, 4).text("AIFF").text("COMM").be(18, 4).raw(Bytes(18, 0))
                           .text("SSND").be(kAudio, 4).bytes();
    Bytes tail;
    if (art) {
        const Bytes tag = id3Tag(true);
        tail = Builder().text("ID3 ").be(tag.size(), 4).raw(tag).bytes();
    }
    return {head, kAudio, tail};
}

void writeFile(const std::filesystem::path& path, const Layout& l) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const auto put = [&](const Bytes& b, off_t at) {
        if (!b.empty() && ::pwrite(fd, b.data(), b.size(), at) != static_cast<ssize_t>(b.size()))
            throw std::runtime_error("cannot write " + path.string());
    };
    put(l.head, 0);
    const off_t tailAt = static_cast<off_t>(l.head.size() + l.audio);
    put(l.tail, tailAt);
    // Sets the full length even when there is no tail. Without it such a file would end right
    // after its head, as nothing is written past the hole.
    if (::ftruncate(fd, tailAt + static_cast<off_t>(l.tail.size())) != 0) throw std::runtime_error("ftruncate");
    ::close(fd);
}

// Owns the temporary folder: the constructor fills it and the destructor removes it, ignoring
// errors so that it can't throw.
struct Corpus {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> files;

    Corpus() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorbits-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        dir = pattern;
        for (std::size_t i = 0; i < kFiles; ++i) {
            const bool art = i % 2 == 0;
            Layout l;
            std::string ext;
            // Neighbours share a format, one with art and one without, and the pattern repeats
            // every 12 files: i = 6 is a FLAC with a picture, i = 7 a FLAC without.
            switch (i / 2 % 6) {
                case 0: l = mp3(art), ext = "mp3"; break;
                case 1: l = m4a(art, true), ext = "m4a"; break;
                case 2: l = m4a(art, false), ext = "m4a"; break;
                case 3: l = flac(art), ext = "flac"; break;
                case 4: l = wav(art), ext = "wav"; break;
                default: l = aiff(art), ext = "aiff"; break;
            }
            files.push_back(dir / ("song" + std::to_string(i) + "." + ext));
            writeFile(files.back(), l);
        }
    }
    ~Corpus() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Benchmark functions receive only their state, so the files reach them through this pointer. It
// doesn't own the corpus; main sets it before any benchmark runs.
Corpus* corpus = nullptr;

void checkAll(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t withArt = 0;
        // A check that gives no answer counts as no picture, so it shows up as a total short of
        // 5,000.
        for (const auto& f : corpus->files) withArt += zorbits::EmbeddedArt::check(f).value_or(false) ? 1 : 0;
        if (withArt != kFiles / 2) state.SkipWithError("wrong answers");
        benchmark::DoNotOptimize(withArt);
    }
}

void readFirst64KiB(benchmark::State& state) {
    std::vector<char> buffer(kReadSize);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& f : corpus->files) {
            const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            std::size_t got = 0;
            // A read may return less than asked, so it goes on until 64 KiB are in, the file ends
            // or an error comes. Opening and closing are part of the measured time.
            while (fd >= 0 && got < kReadSize) {
                const ssize_t n = ::read(fd, buffer.data() + got, kReadSize - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            if (fd >= 0) ::close(fd);
            total += got;
        }
        benchmark::DoNotOptimize(total);
    }
}

// Keeps the fastest time per iteration of each side.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // Without colours, so that the figure line starts its line.
    FigureReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            // The part before the first slash joins the rounds of one side: "check/0" and
            // "check/8" both go to "check". A new side starts at infinity, so its first time
            // always replaces it.
            const std::string side = name.substr(0, name.find('/'));
            auto [it, inserted] = best.try_emplace(side, std::numeric_limits<double>::infinity());
            it->second = std::min(it->second, run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Corpus files;
    corpus = &files;
    // Alternating rounds, each a whole pass over the files; the first pass warms the cache.
    for (int round = 0; round < 9; ++round) {
        // One iteration per registration makes each entry a single pass. Run in the order
        // registered, the two sides take turns for 18 passes, so a slow spell on the machine is
        // less likely to fall on one side alone.
        benchmark::RegisterBenchmark(("check/" + std::to_string(round)).c_str(), checkAll)->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("read64k/" + std::to_string(round)).c_str(), readFirst64KiB)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The keys must match the names registered above up to the slash. Both times are in
    // milliseconds, so 50 against 100 gives 0.50.
    const double ratio = reporter.best["check"] / reporter.best["read64k"];
    std::printf("figure embeddedart_vs_read: %.2f x (goal <= 1)\n", ratio);
    return 0;
}
