#include <gtest/gtest.h>

#include "builders.hpp"
#include "mv/release/installed.hpp"

namespace mv::release {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Record {
    testing::TestSigner signer;
    std::string manifest = testing::manifest_text(testing::sample_manifest());
    std::string signature = signer.sign(manifest);
};

TEST(InstalledRecord, WrittenAndReadBack) {
    TempDir game;
    Record rec;
    ASSERT_TRUE(write_installed_manifest(game.path(), rec.manifest, rec.signature));
    EXPECT_EQ(testing::read_all(game / "installed.json"), rec.manifest);
    EXPECT_EQ(testing::read_all(game / "installed.json.sig"), rec.signature);
    EXPECT_FALSE(fs::exists(game / "installed.tmp"));
    EXPECT_FALSE(fs::exists(game / "installed.json.tmp"));

    auto back = read_installed_manifest(game.path(), rec.signer.public_key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->raw, rec.manifest);
    EXPECT_EQ(back->manifest.version, "1.4.0");
    auto info = read_installed_version(game.path(), rec.signer.public_key);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "1.4.0");
    EXPECT_EQ(info->build, 140u);
    // Signed by a test key: the built-in key does not accept it.
    EXPECT_FALSE(read_installed_version(game.path()));
}

TEST(InstalledRecord, GoesThroughItsTemporaryNames) {
    Record rec;
    {
        // A folder in place of the manifest: the rename fails and the temporary file holds the bytes.
        TempDir game;
        fs::create_directories(game / "installed.json/inside");
        auto r = write_installed_manifest(game.path(), rec.manifest, rec.signature);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "writing " + (game / "installed.json").string());
        EXPECT_EQ(testing::read_all(game / "installed.tmp"), rec.manifest);
        EXPECT_EQ(testing::read_all(game / "installed.json.sig"), rec.signature) << "the signature goes first";
    }
    {
        // The signature's temporary name is taken by a folder: the write fails and names that path.
        TempDir game;
        fs::create_directories(game / "installed.json.tmp");
        auto r = write_installed_manifest(game.path(), rec.manifest, rec.signature);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "writing " + (game / "installed.json.tmp").string());
        EXPECT_EQ(r.error().chain().size(), 2u);
        EXPECT_FALSE(fs::exists(game / "installed.json")) << "the manifest is not written after a failure";
    }
}

TEST(InstalledRecord, AnythingThatFailsToVerifyIsNotInstalled) {
    Record rec;
    TempDir game;
    ASSERT_TRUE(write_installed_manifest(game.path(), rec.manifest, rec.signature));
    ASSERT_TRUE(read_installed_manifest(game.path(), rec.signer.public_key));

    // A new signature in place while the old manifest stays: the pair no longer verifies.
    ASSERT_TRUE(write_file_atomically(game / "installed.json.sig", rec.signer.sign(rec.manifest + " ")));
    EXPECT_FALSE(read_installed_manifest(game.path(), rec.signer.public_key));

    fs::remove(game / "installed.json.sig");
    EXPECT_FALSE(read_installed_manifest(game.path(), rec.signer.public_key));
    EXPECT_FALSE(read_installed_version(game.path(), rec.signer.public_key));
    EXPECT_FALSE(read_installed_version(game / "missing", rec.signer.public_key));
}

TEST(InstalledRecord, CutOffBetweenItsRenamesReadsAsTheNewRecord) {
    // A process killed after the signature's rename and before the manifest's: the new signature beside
    // the old manifest, the new manifest still under its temporary name.
    Record old_rec;
    TempDir game;
    ASSERT_TRUE(write_installed_manifest(game.path(), old_rec.manifest, old_rec.signature));
    auto newer = testing::sample_manifest();
    newer.version = "1.5.0";
    newer.build = 150;
    const std::string new_manifest = testing::manifest_text(newer);
    testing::write_all(game / "installed.json.sig", old_rec.signer.sign(new_manifest));
    testing::write_all(game / "installed.tmp", new_manifest);

    auto read = read_installed_manifest(game.path(), old_rec.signer.public_key);
    ASSERT_TRUE(read) << "the record is not lost";
    EXPECT_EQ(read->raw, new_manifest);
    EXPECT_EQ(testing::read_all(game / "installed.json"), old_rec.manifest) << "reading changes nothing";

    complete_installed_record(game.path(), old_rec.signer.public_key);
    EXPECT_EQ(testing::read_all(game / "installed.json"), new_manifest);
    EXPECT_FALSE(fs::exists(game / "installed.tmp"));
    ASSERT_TRUE(read_installed_manifest(game.path(), old_rec.signer.public_key));

    // A whole record is left as it is, whatever lies beside it.
    testing::write_all(game / "installed.tmp", "stale");
    complete_installed_record(game.path(), old_rec.signer.public_key);
    EXPECT_EQ(testing::read_all(game / "installed.json"), new_manifest);
}

TEST(Leftovers, KeepDeleteTable) {
    TempDir root;
    struct Case {
        std::string path;
        bool removed;
    } files[] = {
        {"Marvolt.exe.old-3", true}, {"lib/x.dll.old-12", true}, {"lib/x.dll", false},    {"a.old-", false},
        {"a.old-1b", false},         {"b.old-2.old-", false},    {"c.old-x.old-7", true}, {"deep/er/only.old-1", true},
    };
    for (const auto& f : files) {
        fs::create_directories((root / f.path).parent_path());
        testing::write_all(root / f.path, "x");
    }
    fs::create_directories(root / "x.old-2");  // a folder with the name of a leftover stays
    // Symbolic links need a privilege on Windows that a user rarely has.
    const bool links = [] {
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }();
    if (links) fs::create_symlink(root / "lib/x.dll", root / "link.old-4");  // a symbolic link is not a regular file

    remove_old_leftovers(root.path());
    for (const auto& f : files) EXPECT_EQ(!fs::exists(root / f.path), f.removed) << f.path;
    EXPECT_TRUE(fs::is_directory(root / "x.old-2"));
    if (links) {
        EXPECT_TRUE(fs::is_symlink(root / "link.old-4"));
    }
    EXPECT_FALSE(fs::exists(root / "deep")) << "folders left empty go";
    EXPECT_TRUE(fs::exists(root / "lib"));
    EXPECT_TRUE(fs::exists(root.path()));

    // Root itself stays even when it ends up empty; a trailing separator does not change that.
    TempDir lone;
    testing::write_all(lone / "z.old-1", "x");
    remove_old_leftovers(lone.path() / "");
    EXPECT_TRUE(fs::exists(lone.path()));
    EXPECT_FALSE(fs::exists(lone / "z.old-1"));
    remove_old_leftovers(lone / "missing");  // never fails
}

}  // namespace
}  // namespace mv::release
