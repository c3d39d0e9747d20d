/*
 * Stores each draft as a JSON object in a file of its own, with its attachments in a folder beside
 * it that is named after the draft. A draft gets its name from NewPath(), its attachments through
 * KeepWith(), its text through Save(), and KeepOnly() then clears attachments it no longer names.
 * Load() and List() bring drafts back and Remove() takes both parts away. Failed writes are thrown
 * to the caller, while reading, listing and removing pass over file errors quietly.
 */
#include "DraftStore.h"

#include "core/PosixFd.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tarnbox::ui::drafts {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSuffix = ".draft";

fs::path DataHome()
{
    // A relative value is ignored: XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        throw std::runtime_error("No home folder to keep drafts in.");
    return fs::path(home) / ".local" / "share";
}

// The folder, made when missing; user-only whatever it was before, since it holds mail.
fs::path MadeFolder()
{
    const fs::path folder = Folder();
    std::error_code ec;
    // The error is not looked at here: if a parent is still missing, the mkdir below fails and
    // reports why. The last folder is left to mkdir so that it is never open to others, even
    // briefly.
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        throw SaveError("Cannot create " + folder.string() + ": " + std::strerror(errno), std::strerror(errno));
    // mkdir sets the mode only on a folder it makes; one that was there already gets it here.
    if (::chmod(folder.c_str(), S_IRWXU) != 0)
        throw SaveError("Cannot make " + folder.string() + " private: " + std::strerror(errno), std::strerror(errno));
    return folder;
}

// A write may take less than it was given: if 4096 of 10000 bytes go out, the loop carries on with
// the other 5904. An interrupted call is simply repeated.
bool WriteAll(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    return true;
}

// A missing key, or a value that is no text, reads as empty, so a draft lacking a field still
// loads.
QString Text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// A list of texts, or one text as earlier versions wrote it.
QStringList Names(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        return value.toString().isEmpty() ? QStringList() : QStringList{value.toString()};
    QStringList names;
    // An item that is no text becomes an empty one instead of being skipped, which keeps the
    // positions of the list.
    for (const QJsonValue& item : value.toArray())
        names << item.toString();
    return names;
}

} // namespace

fs::path Folder()
{
    return DataHome() / "tarnbox" / "drafts";
}

fs::path NewPath()
{
    static std::atomic<unsigned> counter{0};
    // The time can repeat within a millisecond, so the process id separates running programs and
    // the counter separates calls within one: 1700000000000-4321-1.draft, then -2.
    const std::string name = std::to_string(QDateTime::currentMSecsSinceEpoch()) + "-" + std::to_string(::getpid()) +
                             "-" + std::to_string(++counter) + kSuffix;
    return Folder() / name;
}

namespace {
std::atomic<int> failSaves{0};

[[noreturn]] void Refuse(const std::string& what, int error)
{
    const std::string why = std::strerror(error);
    throw SaveError(what + ": " + why, why);
}
} // namespace

void FailSavesWith(int error)
{
    failSaves = error;
}

void Save(const fs::path& file, const Draft& draft)
{
    const fs::path folder = MadeFolder();
    // Tested before the temporary file is made, so a forced failure leaves nothing to clean up.
    if (const int error = failSaves.load())
        Refuse("Cannot keep the draft in " + folder.string(), error);
    QJsonObject object;
    object.insert(QStringLiteral("to"), draft.to);
    object.insert(QStringLiteral("cc"), draft.cc);
    object.insert(QStringLiteral("subject"), draft.subject);
    object.insert(QStringLiteral("body"), draft.body);
    object.insert(QStringLiteral("attachment"), draft.attachment);
    object.insert(QStringLiteral("bcc"), draft.bcc);
    if (!draft.files.isEmpty())
        object.insert(QStringLiteral("files"), QJsonArray::fromStringList(draft.files));
    object.insert(QStringLiteral("thread"), QString::fromStdString(draft.threadId));
    object.insert(QStringLiteral("message"), QString::fromStdString(draft.messageId));
    if (!draft.carried.isEmpty()) {
        object.insert(QStringLiteral("carried"), QJsonArray::fromStringList(draft.carried));
        object.insert(QStringLiteral("carriedTypes"), QJsonArray::fromStringList(draft.carriedTypes));
    }
    const QByteArray data = QJsonDocument(object).toJson();

    // In the same folder, because rename cannot cross file systems. The leading dot keeps List()
    // from taking it for a draft, and mkostemp writes the real name over the X's in place.
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    core::Fd fd(::mkostemp(temp.data(), O_CLOEXEC)); // made 0600
    if (!fd.valid())
        Refuse("Cannot keep the draft in " + folder.string(), errno);
    // The order matters: the data reaches the disk before the rename puts it under the draft's
    // name, and the first step to fail stops the rest, leaving the old file as it was. release()
    // hands the descriptor over so that it is not closed twice.
    const bool written = WriteAll(fd.get(), data) && ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0 &&
                         ::rename(temp.c_str(), file.c_str()) == 0;
    if (!written) {
        // Saved first, since unlink may change errno.
        const int error = errno;
        ::unlink(temp.c_str());
        Refuse("Cannot keep the draft in " + folder.string(), error);
    }
    // The rename is an entry in the folder, so the folder is synced too. The draft is already in
    // place by now, so a failure here is not reported.
    core::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
}

std::optional<Draft> Load(const fs::path& file)
{
    core::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    QByteArray data;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error gives up the whole draft instead of parsing the part that was read.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Draft draft;
    draft.to = Text(object, "to");
    draft.cc = Text(object, "cc");
    draft.subject = Text(object, "subject");
    draft.body = Text(object, "body");
    draft.attachment = Text(object, "attachment");
    draft.threadId = Text(object, "thread").toStdString();
    draft.messageId = Text(object, "message").toStdString();
    draft.bcc = Text(object, "bcc");
    draft.files = Names(object, "files");
    draft.carried = Names(object, "carried");
    draft.carriedTypes = Names(object, "carriedTypes");
    if (draft.carriedTypes.isEmpty() && !Text(object, "carriedType").isEmpty())
        draft.carriedTypes << Text(object, "carriedType"); // one carried file, as earlier versions kept it
    // Only names of the draft's own folder: a file never points anywhere else.
    const auto outside = [](const QString& name) { return !IsKeptName(name); };
    draft.files.removeIf(outside);
    // Types belong to carried files by position, so dropping one name would shift the types after
    // it. One bad name therefore clears both lists, while the picked files above lose only the bad
    // ones.
    if (std::any_of(draft.carried.begin(), draft.carried.end(), outside)) {
        draft.carried.clear();
        draft.carriedTypes.clear();
    }
    // Gives each carried file a type to look up: two files with one type get one empty type added.
    while (draft.carriedTypes.size() < draft.carried.size())
        draft.carriedTypes << QString();
    return draft;
}

std::vector<fs::path> List()
{
    std::vector<fs::path> found;
    std::error_code ec;
    fs::path folder;
    try {
        // Folder() throws when there is no home folder; that counts as having no drafts.
        folder = Folder();
    } catch (const std::exception&) {
        return found;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() == kSuffix && path.filename().string().front() != '.' && it->is_regular_file(ec))
            found.push_back(path);
    }
    // The names start with the time they were made.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        // Length goes before text, so a name ending in -9.draft sorts ahead of the same name
        // ending in -10.draft, which plain text order would put first.
        const std::string x = a.filename().string(), y = b.filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    return found;
}

void Remove(const fs::path& file)
{
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::remove_all(CarriedFolder(file), ignored);
}

fs::path CarriedFolder(const fs::path& file)
{
    // Not ending in the drafts' suffix: List() never takes it for one.
    return file.parent_path() / (file.filename().string() + ".files");
}

bool IsKeptName(const QString& name)
{
    // "a.txt" and "p0/a.txt" pass. "/a.txt" has an empty first part, "../a.txt" climbs out and
    // "a/b/c" is too deep, so these fail, as does an empty name.
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > 2 || name.contains(QLatin1Char('\\')))
        return false;
    for (const QString& part : parts)
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral(".."))
            return false;
    return true;
}

void KeepOnly(const fs::path& file, const QStringList& names)
{
    const fs::path folder = CarriedFolder(file);
    std::error_code ec;
    // Collected first and removed afterwards, so the folder does not change under the iterator.
    std::vector<fs::path> unwanted;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec))
            continue;
        // Relative to the carried folder, as in "p0/a.txt", which is the form the draft's lists
        // use.
        const QString name = QString::fromStdString(it->path().lexically_relative(folder).string());
        if (!names.contains(name))
            unwanted.push_back(it->path());
    }
    for (const fs::path& path : unwanted) {
        fs::remove(path, ec);
        // remove() refuses a folder that still holds something, so files kept beside this one are
        // not lost. For a file directly in the carried folder, the parent is the carried folder
        // itself.
        fs::remove(path.parent_path(), ec); // a folder of its own goes once empty
    }
}

fs::path KeepWith(const fs::path& file, const fs::path& source, const std::string& name)
{
    // Files may be kept before the draft's first Save(), so the drafts folder has to be made here
    // too.
    MadeFolder();
    const fs::path folder = CarriedFolder(file);
    if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        Refuse("Cannot keep " + source.filename().string() + " with the draft in " + folder.string(), errno);
    const fs::path kept = folder / (name.empty() ? source.filename() : fs::path(name));
    // Makes the one subfolder a name like "p0/a.txt" needs; deeper names would find no parent.
    if (kept.parent_path() != folder && ::mkdir(kept.parent_path().c_str(), S_IRWXU) != 0 && errno != EEXIST)
        Refuse("Cannot keep " + source.filename().string() + " with the draft in " + folder.string(), errno);
    std::error_code ec;
    // On a later save the source can be the kept copy itself, and the remove below would then
    // delete the only one. If nothing is kept yet, the comparison fails and the work goes on.
    if (fs::equivalent(source, kept, ec))
        return kept;
    // A hard link cannot replace an existing name, so an older copy has to go first.
    fs::remove(kept, ec);
    fs::create_hard_link(source, kept, ec);
    // copy_file sets ec anew, so the check below sees only the outcome of the last attempt.
    if (ec) // another file system: a copy
        fs::copy_file(source, kept, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw SaveError("Cannot keep " + source.filename().string() + " with the draft in " + folder.string() + ": " +
                            ec.message(),
                        ec.message());
    return kept;
}

} // namespace tarnbox::ui::drafts
