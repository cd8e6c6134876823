/*
 * Finds a folder's marker file, reads it through the content layer and extracts the key id it
 * names. folder_key does the file work and passes the text to key_of, which fetches the "KeyUid"
 * entry with value and parses it as a Guid. A failure at any stage gives nullopt, so callers
 * cannot tell an absent marker from an unreadable one.
 */
#include "folder_marker.h"

#include <fcntl.h>
#include <unistd.h>

namespace qvol {

namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> FolderMarker::value(std::string_view text, std::string_view name)
{
    std::size_t line = 0;
    while (line < text.size()) {
        const std::size_t colon = text.find(':', line);
        const std::size_t end_mark = text.find('\x1A', line);
        // A colon behind the 0x1A end mark is not an entry, so the search stops there.
        if (colon == std::string_view::npos || (end_mark != std::string_view::npos && end_mark < colon))
            return std::nullopt;
        if (ascii_equal_ignoring_case(text.substr(line, colon - line), name)) {
            // The value runs up to the CR: "KeyUid:abc" with CR LF gives "abc", and a line without
            // CR counts as malformed.
            const std::size_t cr = text.find('\r', colon + 1);
            if (cr == std::string_view::npos || (end_mark != std::string_view::npos && end_mark < cr))
                return std::nullopt;
            return std::string(text.substr(colon + 1, cr - colon - 1));
        }
        const std::size_t lf = text.find('\n', colon);
        if (lf == std::string_view::npos)
            return std::nullopt;
        line = lf + 1;
    }
    return std::nullopt;
}

std::optional<Guid> FolderMarker::key_of(std::string_view text)
{
    const auto id = value(text, "KeyUid");
    if (!id)
        return std::nullopt;
    // 36 characters is a GUID written without braces, so they are added before parsing.
    if (id->size() == 36)
        return Guid::parse("{" + *id + "}");
    return Guid::parse(*id);
}

std::optional<Guid> FolderMarker::folder_key(const PathResolver& paths, ContentIo& content,
                                             const std::string& folder_backing)
{
    struct stat st {};
    const std::string name = paths.find_entry(folder_backing, file_name, st);
    if (name.empty() || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(max_size))
        return std::nullopt;
    FileHandle file;
    file.fd = open((folder_backing + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file.fd < 0)
        return std::nullopt;
    file.ino = st.st_ino;
    std::string text(max_size, '\0');
    const ssize_t got = content.read(file, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0);
    close(file.fd);
    if (got <= 0)
        return std::nullopt;
    // Cuts off the zero filler behind the bytes actually read, so that it is not searched as text.
    text.resize(static_cast<std::size_t>(got));
    return key_of(text);
}

} // namespace qvol
