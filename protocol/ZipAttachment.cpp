#include "ZipAttachment.h"

#include <zip.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>

namespace tarnbox::protocol {

namespace {

struct ArchiveDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

struct SourceFree
{
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// "menu.txt" taken: "menu (2).txt", then "menu (3).txt".
std::string FreeEntryName(const std::filesystem::path& name, std::set<std::string>& taken)
{
    std::string candidate = name.string();
    for (int n = 2; !taken.insert(candidate).second; ++n)
        candidate = name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string();
    return candidate;
}

} // namespace

std::filesystem::path PackAttachment(const std::filesystem::path& source, const std::filesystem::path& folder)
{
    return PackAttachments({source}, folder);
}

std::filesystem::path PackAttachments(const std::vector<std::filesystem::path>& sources,
                                      const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    if (sources.empty())
        throw ZipError("There is no file to pack.");
    std::error_code ec;
    for (const fs::path& source : sources) {
        if (source.filename().empty() || !fs::is_regular_file(source, ec) || !std::ifstream(source, std::ios::binary))
            throw ZipError("Cannot read the file " + source.string() + ".");
    }
    if (!fs::is_directory(folder, ec))
        throw ZipError("The folder " + folder.string() + " for packed attachments does not exist.");

    const fs::path name = sources.front().filename();
    const fs::path zipPath = folder / (name.string() + ".zip");
    const fs::path packed = folder / (name.string() + ".png");

    int code = 0;
    Archive archive(zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipError("Cannot create " + zipPath.string() + ": " + reason);
    }
    std::set<std::string> taken;
    for (const fs::path& source : sources) {
        std::unique_ptr<zip_source_t, SourceFree> data(zip_source_file(archive.get(), source.c_str(), 0, -1));
        if (!data)
            throw ZipError("Cannot read the file " + source.string() + ": " + zip_strerror(archive.get()));
        const std::string entry = FreeEntryName(source.filename(), taken);
        if (zip_file_add(archive.get(), entry.c_str(), data.get(), ZIP_FL_ENC_UTF_8) < 0)
            throw ZipError("Cannot pack " + source.string() + ": " + zip_strerror(archive.get()));
        data.release(); // the archive owns it now
    }
    // zip_close writes beside the target and renames, so a failure leaves no half archive.
    if (zip_close(archive.get()) < 0)
        throw ZipError("Cannot write " + zipPath.string() + ": " + zip_strerror(archive.get()));
    archive.release();

    fs::rename(zipPath, packed, ec);
    if (ec) {
        const std::string reason = ec.message();
        fs::remove(zipPath, ec);
        throw ZipError("Cannot name the packed file " + packed.string() + ": " + reason);
    }
    return packed;
}

} // namespace tarnbox::protocol
