/*
 * Runs PackAttachment on real files and checks what lands on disk. Each test writes its inputs
 * under a temporary root, packs one into the temp folder and, on success, reopens the result with
 * libzip to compare entry names and bytes. Sources live in docs and other, so two files can share
 * a name, while temp receives only output and can be inspected for leftovers. The failure cases
 * expect ZipError and an empty temp folder.
 */
#include "protocol/ZipAttachment.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tarnbox::protocol {
namespace {

namespace fs = std::filesystem;

class PackAttachmentTest : public ::testing::Test
{
protected:
    PackAttachmentTest()
    {
        fs::create_directories(root / "docs");
        fs::create_directories(root / "other");
        fs::create_directories(root / "temp");
    }

    fs::path write(const fs::path& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The archive's entries as name -> content.
    static std::vector<std::pair<std::string, std::string>> entries(const fs::path& archivePath)
    {
        int code = 0;
        // ZIP_CHECKCONS adds libzip's consistency checks on opening, so a malformed archive gives
        // null here and an empty list to the caller, next to the recorded test failure.
        zip_t* archive = zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        EXPECT_NE(archive, nullptr) << "not a ZIP archive: " << archivePath;
        std::vector<std::pair<std::string, std::string>> out;
        if (!archive)
            return out;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
            // The stat size is the uncompressed length, and it sizes the string up front so that
            // zero bytes in the content are kept.
            std::string content(st.size, '\0');
            zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
            zip_fread(file, content.data(), st.size);
            zip_fclose(file);
            out.emplace_back(st.name, content);
        }
        zip_close(archive);
        return out;
    }

    tarnbox::testing::TempFolder root{"tarnbox-zip"};
};

TEST_F(PackAttachmentTest, OneEntryNamedLikeTheFileSavedAsPng)
{
    // The explicit length keeps the embedded NUL: 6 bytes of "binary", the NUL, 4 of "data" and
    // 0xFF make 12. Without it the string would end after 6.
    const std::string content = std::string("binary\0data\xFF", 12) + std::string(100000, 'x');
    const fs::path packed = PackAttachment(write(root / "docs" / "plan.doc", content), root / "temp");
    EXPECT_EQ(packed, root / "temp" / "plan.doc.png");
    EXPECT_EQ(entries(packed), (std::vector<std::pair<std::string, std::string>>{{"plan.doc", content}}));
    EXPECT_FALSE(fs::exists(root / "temp" / "plan.doc.zip"));
    EXPECT_TRUE(fs::exists(root / "docs" / "plan.doc")) << "the chosen file itself stays";
}

TEST_F(PackAttachmentTest, SecondFileOfTheSameNameReplacesTheFirst)
{
    PackAttachment(write(root / "docs" / "plan.doc", "first"), root / "temp");
    const fs::path packed = PackAttachment(write(root / "other" / "plan.doc", "second"), root / "temp");
    EXPECT_EQ(entries(packed), (std::vector<std::pair<std::string, std::string>>{{"plan.doc", "second"}}));
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "temp"), fs::directory_iterator()), 1);
}

TEST_F(PackAttachmentTest, FailuresSayWhyAndLeaveNothing)
{
    EXPECT_THROW(PackAttachment(root / "docs" / "missing.doc", root / "temp"), ZipError);
    EXPECT_THROW(PackAttachment(root / "docs", root / "temp"), ZipError);
    // A missing target folder is an error and must not be created on the way, which the last check
    // confirms.
    EXPECT_THROW(PackAttachment(write(root / "docs" / "a.txt", "a"), root / "no-such-folder"), ZipError);
    EXPECT_TRUE(fs::is_empty(root / "temp"));
    EXPECT_FALSE(fs::exists(root / "no-such-folder"));
}

} // namespace
} // namespace tarnbox::protocol
