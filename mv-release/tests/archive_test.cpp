/*
 * Tests the release unpacking path from the bottom up. ZstdReader is run over whole and damaged
 * frames, TarReader over name extensions and damaged or oversized headers, and verify_archive end
 * to end against a manifest built from the listed files. Archives come from the TarWriter builder
 * and are compressed with helpers from builders.hpp. They are written to a temporary file that
 * open_bytes reopens as the descriptor the readers take. The ArchiveRefusal table fixes the exact
 * error text for each refused archive, and its cases are paired so that each pair shows which
 * check runs first.
 */
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>
#include <zstd.h>

#include <memory>

#include "builders.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/release/archive.hpp"
#include "mv/release/tar_reader.hpp"
#include "mv/release/zstd_reader.hpp"

namespace mv::release {
namespace {

using testing::TarWriter;
using testing::TempDir;
using testing::TestFile;

// Each call rewrites archive.tar.zst in the same directory, so one TempDir can be reused across
// cases.
UniqueFd open_bytes(const TempDir& dir, std::string_view compressed) {
    auto path = dir / "archive.tar.zst";
    testing::write_all(path, compressed);
    return UniqueFd(sys::open_file(path, sys::kRead));
}

// Unpacks `tar` (compressed as one frame) into dir/dest against the manifest of `listed`.
Status unpack(const TempDir& dir, const std::string& tar, const std::vector<TestFile>& listed,
              std::vector<ArchiveProgress>* seen = nullptr) {
    // The manifest comes from the given files; progress reports are collected only when seen is
    // not null.
    auto manifest = testing::manifest_for(listed);
    return verify_archive(open_bytes(dir, testing::zstd_frame(tar)), manifest, dir / "dest",
                          [&](const ArchiveProgress& p) {
                              if (seen) seen->push_back(p);
                          });
}

// Success maps to "(accepted)", so a wrongly accepted archive shows up as a readable mismatch
// instead of a call to error() on success.
std::string error_text(const Status& s) { return s ? std::string("(accepted)") : s.error().text(); }

TEST(ZstdReader, ReadsEveryFrameAsOneStream) {
    TempDir dir;
    std::string data;
    // 50000 numbered lines split over two frames; the 7000-byte buffer need not line up with the
    // frame boundary, so one read may span both frames.
    for (int i = 0; i < 50000; ++i) data += fmt::format("line {}\n", i);
    auto reader = open_zstd_reader(open_bytes(dir, testing::zstd_two_frames(data)));
    ASSERT_TRUE(reader);
    std::string out;
    std::array<char, 7000> buf;
    for (;;) {
        auto n = (*reader)->read(buf);
        ASSERT_TRUE(n) << n.error().display();
        // Zero marks the end of the whole stream, not of one frame.
        if (*n == 0) break;
        out.append(buf.data(), *n);
    }
    EXPECT_EQ(out, data);
}

Result<std::string> decompress_all(const TempDir& dir, std::string_view compressed) {
    auto reader = TRY(open_zstd_reader(open_bytes(dir, compressed)));
    std::string out;
    std::array<char, 4096> buf;
    for (;;) {
        auto n = TRY(reader->read(buf));
        if (n == 0) return out;
        out.append(buf.data(), n);
    }
}

TEST(ZstdReader, DamagedInputIsAnError) {
    TempDir dir;
    std::string data(100000, 'x');
    for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>('a' + i % 26);
    auto frame = testing::zstd_frame(data);
    // Dropping the last 5 bytes cuts the frame short, so the input ends while a frame is still
    // open.
    auto cut = decompress_all(dir, frame.substr(0, frame.size() - 5));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().display(), "incomplete frame");
    // A whole frame followed by 10 bytes of a second one: the first decodes, and the second starts
    // but never ends.
    auto second_cut = decompress_all(dir, frame + frame.substr(0, 10));
    ASSERT_FALSE(second_cut);
    EXPECT_EQ(second_cut.error().display(), "incomplete frame");
    // "Unknown frame descriptor" is zstd's own text, passed through by ZSTD_getErrorName.
    auto garbage = decompress_all(dir, "this is not zstd at all");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().display(), "Unknown frame descriptor");
    // An empty file is an empty stream, not an error.
    EXPECT_EQ(*decompress_all(dir, ""), "");
}

TEST(TarReader, NamesFromPrefixPaxAndGnuRecords) {
    // 213 characters, longer than the 100-byte name field, with a last component of 90 characters.
    std::string deep = "d/" + std::string(120, 'p') + "/" + std::string(90, 'n');
    std::string long_pax = std::string(150, 'x') + "/y";
    std::string long_gnu = std::string(130, 'g') + "/h";
    // One entry for each way of carrying a name, each with a different size so that a mixed-up
    // size would show.
    auto tar = TarWriter().file(deep, "1").pax_file(long_pax, "22").gnu_long_file(long_gnu, "333").finish();
    MemoryReader source(tar);
    TarReader reader(source);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (;;) {
        auto e = reader.next();
        ASSERT_TRUE(e) << e.error().display();
        if (!*e) break;
        got.emplace_back((*e)->path, (*e)->size);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{deep, 1}, {long_pax, 2}, {long_gnu, 3}}));
}

TEST(TarReader, OldArchivesMarkRegularFilesWithAZeroByte) {
    // A NUL type byte must count as a regular file.
    auto tar = TarWriter().entry('\0', "old.txt", 1, "x").finish();
    MemoryReader source(tar);
    TarReader reader(source);
    auto e = reader.next();
    ASSERT_TRUE(e && *e);
    EXPECT_TRUE((*e)->is_regular());
    EXPECT_EQ((*e)->path, "old.txt");
}

TEST(TarReader, DamagedHeadersAreErrors) {
    auto tar = TarWriter().file("a", "x").finish();
    tar[10] ^= 1;  // the name changes but the checksum does not
    MemoryReader damaged(tar);
    TarReader reader(damaged);
    auto e = reader.next();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "damaged tar header (checksum mismatch)");

    // 300 bytes end partway through the first header block.
    auto cut = TarWriter().file("a", "x").finish().substr(0, 300);
    MemoryReader short_source(cut);
    TarReader short_reader(short_source);
    EXPECT_EQ(short_reader.next().error().display(), "the tar stream ends inside a header block");
}

// An entry of 2^64-1 bytes has one byte of padding; the sum of the two must not wrap around to nothing and
// let the entry's own data be read as the next header.
TEST(TarReader, AnEntryAsLongAsTheSizeFieldAllowsIsSkippedWhole) {
    const std::string hidden = TarWriter().file("hidden.txt", "x").finish();
    // hidden is a complete archive placed as this entry's data, so it must stay inside the entry,
    // whose declared size is 2^64-1.
    auto tar = TarWriter().entry('0', "huge", UINT64_MAX, hidden).finish(false);
    MemoryReader source(tar);
    TarReader reader(source);
    auto first = reader.next();
    ASSERT_TRUE(first && *first) << (first ? "end" : first.error().display());
    EXPECT_EQ((*first)->size, UINT64_MAX);
    // This call must try to skip all 2^64-1 bytes and run out of input; returning hidden.txt would
    // mean the skip wrapped around.
    auto second = reader.next();
    EXPECT_EQ(second ? fmt::format("entry {}", *second ? (*second)->path : "(end)") : second.error().display(),
              "the tar stream ends inside an entry");
}

TEST(Archive, UnpacksAndChecksARelease) {
    TempDir dir;
    // Both paths are longer than the 100-byte name field; one is carried by a pax record and the
    // other by a GNU long name.
    std::string pax_path = "assets/" + std::string(110, 'a') + "/deep.bin";
    std::string gnu_path = "lib/" + std::string(120, 'b') + ".so";
    std::string big(600 * 1024, '\0');
    // 614400 bytes of i*31 mod 251; byte 9, for example, is 279 - 251 = 28.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    std::vector<TestFile> files{{"Marvolt.exe", "#!/bin/sh\necho hi\n"},
                                {"data/big.bin", big},
                                {"data/empty.txt", ""},
                                {pax_path, "pax"},
                                {gnu_path, "gnu"}};
    auto tar = TarWriter()
                   .file("Marvolt.exe", files[0].data, 0755)
                   .file("data/big.bin", big)
                   .file("data/empty.txt", "")
                   .pax_file(pax_path, "pax")
                   .gnu_long_file(gnu_path, "gnu")
                   .finish();
    // A file already at a target is truncated and rewritten.
    std::filesystem::create_directories(dir / "dest/data");
    // 2 << 20 is 2 MiB, longer than big.bin's 614400 bytes, so any bytes left over past the new
    // data would fail the content check.
    testing::write_all(dir / "dest/data/big.bin", std::string(2 << 20, 'z'));

    std::vector<ArchiveProgress> seen;
    auto manifest = testing::manifest_for(files);
    auto r = verify_archive(open_bytes(dir, testing::zstd_two_frames(tar)), manifest, dir / "dest",
                            [&](const ArchiveProgress& p) { seen.push_back(p); });
    ASSERT_TRUE(r) << r.error().display();
    for (const auto& f : files) EXPECT_EQ(testing::read_all(dir / "dest" / f.path), f.data) << f.path;

#ifndef _WIN32
    struct stat st {};
    // Mode 0755 from the header must reach the unpacked file.
    ASSERT_EQ(::stat((dir / "dest/Marvolt.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the client must stay executable";
    ASSERT_EQ(::stat((dir / "dest/data/empty.txt").c_str(), &st), 0);
    // An entry written without a mode argument must not come out executable.
    EXPECT_FALSE(st.st_mode & S_IXUSR);
#endif

    ASSERT_FALSE(seen.empty());
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.data.size();
    // Progress may repeat a value but never goes backwards.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].bytes_done, seen[i - 1].bytes_done);
        EXPECT_GE(seen[i].files_done, seen[i - 1].files_done);
    }
    // The final report covers all five files and every byte, the empty file's zero included.
    EXPECT_EQ(seen.back().files_done, 5u);
    EXPECT_EQ(seen.back().files_total, 5u);
    EXPECT_EQ(seen.back().bytes_done, total);
    EXPECT_EQ(seen.back().bytes_total, total);
}

// Each refusal, with the archive that shows it; the order of the checks shows in which text wins.
struct Refusal {
    std::string name;
    std::string tar;
    std::string error;
};

// Each pair named X ComesBefore Y holds both faults, so its expected text shows which check runs
// first: not-regular before unsafe path, unsafe before unlisted, unlisted before wrong size, and
// duplicate before wrong size. Names also match case-sensitively, a directory entry counts as not
// regular, and an empty archive reports the first file in manifest order as missing. An archive
// that stops without end blocks after a whole entry still reports the missing b.txt.
const Refusal kRefusals[] = {
    {"FolderArchiveStartsWithADirectory", TarWriter().directory("game/").file("game/Marvolt.exe", "exe").finish(),
     "the archive contains an entry that is not a regular file"},
    {"SymbolicLink", TarWriter().file("Marvolt.exe", "exe").symlink("b.txt", "/etc/passwd").finish(),
     "the archive contains an entry that is not a regular file"},
    {"HardLink", TarWriter().file("Marvolt.exe", "exe").hardlink("b.txt", "Marvolt.exe").finish(),
     "the archive contains an entry that is not a regular file"},
    {"GlobalPaxHeader", TarWriter().entry('g', "pax_global_header", 0, "").finish(),
     "the archive contains an entry that is not a regular file"},
    {"NotRegularComesBeforeUnsafe", TarWriter().symlink("../x", "y").finish(),
     "the archive contains an entry that is not a regular file"},
    {"PathNotUTF8", TarWriter().file("b\xff.txt", "bee").finish(), "a path in the archive is not UTF-8"},
    {"LeadingDotSlash", TarWriter().file("./Marvolt.exe", "exe").finish(), "unsafe path in the archive: ./Marvolt.exe"},
    {"ParentComponent", TarWriter().file("../x", "exe").finish(), "unsafe path in the archive: ../x"},
    {"AbsolutePath", TarWriter().file("/tmp/x", "exe").finish(), "unsafe path in the archive: /tmp/x"},
    {"UnsafeComesBeforeUnlisted", TarWriter().file("a/./zzz", "q").finish(), "unsafe path in the archive: a/./zzz"},
    {"LetterCaseDiffers", TarWriter().file("marvolt.exe", "exe").finish(),
     "file in the archive that is not in the manifest: marvolt.exe"},
    {"UnlistedComesBeforeWrongSize", TarWriter().file("c.txt", "too long").finish(),
     "file in the archive that is not in the manifest: c.txt"},
    {"TwiceBothRight", TarWriter().file("b.txt", "bee").file("b.txt", "bee").finish(),
     "file appears twice in the archive: b.txt"},
    {"TwiceComesBeforeWrongSize", TarWriter().file("b.txt", "bee").file("b.txt", "beee").finish(),
     "file appears twice in the archive: b.txt"},
    {"OneByteLonger", TarWriter().file("b.txt", "beee").finish(), "wrong size for file b.txt"},
    {"OneByteShorter", TarWriter().file("b.txt", "be").finish(), "wrong size for file b.txt"},
    {"OtherContent", TarWriter().file("b.txt", "bbb").finish(), "wrong SHA-256 for file b.txt"},
    {"DataCutInsideAnEntry", TarWriter().entry('0', "b.txt", 3, "be").bytes(), "archiwum urwane w pliku b.txt"},
    {"FirstMissingInManifestOrder", TarWriter().finish(), "w archiwum brakuje pliku Marvolt.exe"},
    {"NoEndBlocksAfterACompleteEntry", TarWriter().file("Marvolt.exe", "exe").finish(false),
     "w archiwum brakuje pliku b.txt"},
};

class ArchiveRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ArchiveRefusal, NamesTheFirstProblem) {
    // Every case runs against the same two-file manifest, with contents "exe" and "bee".
    const std::vector<TestFile> ab{{"Marvolt.exe", "exe"}, {"b.txt", "bee"}};
    TempDir dir;
    EXPECT_EQ(error_text(unpack(dir, GetParam().tar, ab)), GetParam().error);
}

// The test name suffix is the case's name, so a failure points at its row.
INSTANTIATE_TEST_SUITE_P(InOrder, ArchiveRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(Archive, EndOfDataAtABlockBoundaryEndsTheStream) {
    const std::vector<TestFile> ab{{"Marvolt.exe", "exe"}, {"b.txt", "bee"}};
    TempDir dir;
    // No end blocks, and the files come in the opposite order to the manifest; both are accepted.
    auto ok = unpack(dir, TarWriter().file("b.txt", "bee").file("Marvolt.exe", "exe").finish(false), ab);
    EXPECT_TRUE(ok);
}

TEST(Archive, WrongDigestLeavesTheWrittenFile) {
    TempDir dir;
    auto r = unpack(dir, TarWriter().file("Marvolt.exe", "EXE").finish(), {{"Marvolt.exe", "exe"}});
    EXPECT_EQ(error_text(r), "wrong SHA-256 for file Marvolt.exe");
    // The digest mismatch is reported after the file is written, so its wrong content stays on
    // disk.
    EXPECT_EQ(testing::read_all(dir / "dest/Marvolt.exe"), "EXE");
}

TEST(Archive, WrongSizeWritesNothingForTheEntry) {
    TempDir dir;
    auto r = unpack(dir, TarWriter().file("sub/Marvolt.exe", "exe!").finish(), {{"sub/Marvolt.exe", "exe"}});
    EXPECT_EQ(error_text(r), "wrong size for file sub/Marvolt.exe");
    // The header's size differs from the manifest's, and this is caught before even the parent
    // folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "dest/sub"));
}

TEST(Archive, HostileArchivesWriteNothingOutside) {
    const std::vector<TestFile> listed{{"Marvolt.exe", "exe"}};
    TempDir dir;
    // outside-target sits next to dest, where "../outside-target" from dest points; no case may
    // create it, and symlink_status makes a dangling link count too.
    auto outside = dir / "outside-target";
    // The declared sizes 1 << 40 = 1099511627776 and 1 << 33 = 8589934592 must be refused against
    // the 65536 and 4096 limits before any buffer is made; the 11-digit pax length is larger than
    // the record data that follows it.
    struct Case {
        std::string name;
        std::string tar;
        std::string error;
    } cases[] = {
        {"parent path", TarWriter().file("../outside-target", "exe").finish(),
         "unsafe path in the archive: ../outside-target"},
        {"absolute path", TarWriter().file(outside.string(), "exe").finish(),
         "unsafe path in the archive: " + outside.string()},
        {"pax path escaping", TarWriter().pax_file("../outside-target", "exe").finish(),
         "unsafe path in the archive: ../outside-target"},
        {"symlink then file through it",
         TarWriter().symlink("Marvolt.exe", outside.string()).file("Marvolt.exe", "exe").finish(),
         "the archive contains an entry that is not a regular file"},
        {"huge declared pax header", TarWriter().entry('x', "PaxHeaders/x", 1ull << 40, "").finish(),
         "pax header of 1099511627776 bytes is larger than the limit of 65536 bytes"},
        {"huge declared pax record", TarWriter().pax_header("99999999999 path=x\n").file("Marvolt.exe", "exe").finish(),
         "bad pax record"},
        {"huge declared long name", TarWriter().entry('L', "././@LongLink", 1ull << 33, "").finish(),
         "long name of 8589934592 bytes is larger than the limit of 4096 bytes"},
        {"pax header without an entry", TarWriter().pax_header(testing::pax_record("path", "Marvolt.exe")).finish(),
         "a tar extension header is not followed by an entry"},
    };
    for (const auto& c : cases) {
        // dir, and with it dest and the archive file, is shared by every case.
        auto r = unpack(dir, c.tar, listed);
        EXPECT_EQ(r ? std::string("(accepted)") : r.error().display(), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(outside))) << c.name;
    }
}

TEST(Archive, CreationFailuresNameTheTarget) {
    TempDir dir;
    // A folder where the file should go: the file cannot be created.
    std::filesystem::create_directories(dir / "dest/Marvolt.exe");
    auto r = unpack(dir, TarWriter().file("Marvolt.exe", "exe").finish(), {{"Marvolt.exe", "exe"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "zapis " + (dir / "dest" / "Marvolt.exe").string());
    EXPECT_EQ(r.error().chain().size(), 2u) << "the system's error is the cause";

    // A file where a parent folder should go: the system's error alone.
    TempDir other;
    std::filesystem::create_directories(other / "dest");
    testing::write_all(other / "dest/sub", "file");
    r = unpack(other, TarWriter().file("sub/Marvolt.exe", "exe").finish(), {{"sub/Marvolt.exe", "exe"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain().size(), 1u);
    EXPECT_NE(r.error().text().find("os error"), std::string::npos) << r.error().text();
}

// A frame with a content checksum, as the zstd tool writes by default.
std::string zstd_checked_frame(std::string_view data) {
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    // Adds the 4-byte content checksum to the end of the frame; the cases below cut or flip it.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
    // ZSTD_compressBound gives the worst-case compressed size, so one call fits; the string is
    // then cut to the size actually written.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), data.data(), data.size());
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// The tar stream's end marker comes before the end of the compressed input; what follows it must still be
// whole and intact.
TEST(Archive, DecoderErrorsEndTheCheck) {
    const std::string tar = TarWriter().file("Marvolt.exe", "exe").finish();
    const std::string checked = zstd_checked_frame(tar);
    std::string bad_checksum = checked;
    // Flipping the last byte spoils the checksum but leaves the frame whole.
    bad_checksum.back() ^= 0x5a;
    const std::string plain = testing::zstd_frame(tar);
    struct Case {
        const char* name;
        std::string compressed;
        const char* error;
    } cases[] = {
        {"cut inside the last block", plain.substr(0, plain.size() - 3), "incomplete frame"},
        {"checksum missing", checked.substr(0, checked.size() - 4), "incomplete frame"},
        {"checksum cut", checked.substr(0, checked.size() - 1), "incomplete frame"},
        {"checksum wrong", bad_checksum, "Restored data doesn't match checksum"},
        {"bytes after the last frame", checked + "junk", "Unknown frame descriptor"},
        {"second frame cut", checked + checked.substr(0, checked.size() - 2), "incomplete frame"},
    };
    // The tar itself decodes in every case, so each error must come from reading the rest of the
    // compressed input after the end marker.
    Manifest m = testing::manifest_for({{"Marvolt.exe", "exe"}});
    for (const auto& c : cases) {
        TempDir dir;
        auto r = verify_archive(open_bytes(dir, c.compressed), m, dir / "dest", {});
        EXPECT_EQ(r ? std::string("(accepted)") : r.error().display(), c.error) << c.name;
    }
    TempDir dir;
    // Two whole checked frames: the second holds another complete tar after the first's end marker
    // and is read through without error.
    auto whole = verify_archive(open_bytes(dir, checked + checked), m, dir / "dest", {});
    EXPECT_TRUE(whole) << "a second frame after the end marker is read, not refused";
}

TEST(ArchiveHelpers, TablesAndUtf8) {
    std::vector<FileEntry> files{{"a", 1, ""}, {"b", 2, ""}, {"c", 3, ""}};
    PathTable table;
    // The first insert returns null; a duplicate returns the earlier entry, and the table then
    // holds the new one.
    EXPECT_EQ(insert_path_entry(table, "a", files[0]), nullptr);
    EXPECT_EQ(insert_path_entry(table, "a", files[1]), &files[0]);
    EXPECT_EQ(table.at("a"), &files[1]);

    std::span<const FileEntry> list(files);
    auto pos = list.begin();
    PathSet unpacked{"a", "c"};
    // a and c are unpacked, so b is the first missing file; pos has moved past b, so the next call
    // finds none.
    EXPECT_EQ(next_missing_manifest_file(pos, list.end(), unpacked), &files[1]);
    EXPECT_EQ(next_missing_manifest_file(pos, list.end(), unpacked), nullptr);

    // A string with multi-byte characters passes.
    EXPECT_TRUE(is_valid_utf8("zażółć"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong "/"
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // a surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // cut short
}

}  // namespace
}  // namespace mv::release
