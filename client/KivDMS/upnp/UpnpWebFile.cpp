/*
 * Hands the two device icons from the install's bin folder to the web server. The constructor
 * binds the methods into the callback slots of VirtualFolderHandler. getInfo and open both pass
 * the request path through resolve, so a name off the list is refused at either step. open returns
 * a heap stream as the handle, read, write and seek work on that stream, and close deletes it.
 */
#include "kiv/dms/UpnpWebFile.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/Utf8.h"

#include <boost/bind/bind.hpp>

#include <fstream>

using namespace boost::placeholders;

namespace {

// The files that this folder may hand out: the two device icons.
const char* const kAllowedNames[] = {"kivLogo_120.png", "kivLogo_120.jpg"};

// The text after the last dot decides, compared with case: "kivLogo_120.jpg" gives "jpg" and so
// image/jpeg, while "JPG" or no dot at all ends at the general type.
std::string contentTypeOf(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (extension == "png")
        return "image/png";
    if (extension == "jpg")
        return "image/jpeg";
    if (extension == "gif")
        return "image/gif";
    return "application/octet-stream";
}

} // namespace

UpnpWebFile::UpnpWebFile()
{
    // The slots share their names with the methods here, so the base class has to be named to
    // reach them. The bound pointer does not keep this object alive: it must outlast every use of
    // the slots.
    VirtualFolderHandler::getInfo = boost::bind(&UpnpWebFile::getInfo, this, _1, _2, _3);
    VirtualFolderHandler::open = boost::bind(&UpnpWebFile::open, this, _1, _2, _3);
    VirtualFolderHandler::read = boost::bind(&UpnpWebFile::read, this, _1, _2, _3);
    VirtualFolderHandler::write = boost::bind(&UpnpWebFile::write, this, _1, _2, _3);
    VirtualFolderHandler::seek = boost::bind(&UpnpWebFile::seek, this, _1, _2, _3);
    VirtualFolderHandler::close = boost::bind(&UpnpWebFile::close, this, _1);
}

// An empty result means refused; getInfo and open both test for it. A null path counts as an empty
// name, which is not on the list.
std::string UpnpWebFile::resolve(const char* path)
{
    // An exact name of the list: nothing can climb out of the bin folder.
    const std::string name = path ? path : "";
    for (const char* allowed : kAllowedNames) {
        if (name == allowed)
            return wideToUtf8(std::wstring(CFileTools::getInstallBinFolder())) + "/" + name;
    }
    return std::string();
}

int UpnpWebFile::getInfo(void*, const char* path, UpnpFileInfo* info)
{
    const std::string full = resolve(path);
    if (full.empty())
        return -1;
    const std::wstring wide = utf8ToWide(full);
    CFileTools file(wide);
    if (!file.exists())
        return -1;
    upnpadapter::setFileInfo(info, static_cast<off_t>(file.getFileSize()),
                             static_cast<time_t>(file.getModificationTime()), file.isFolder(), true,
                             contentTypeOf(full));
    return 0;
}

void* UpnpWebFile::open(void*, const char* path, enum UpnpOpenFileMode mode)
{
    const std::string full = resolve(path);
    if (full.empty() || mode != UPNP_READ)
        return nullptr;
    // The stream is the handle even when the file did not open: reads then give nothing.
    return new std::fstream(full, std::ios::in | std::ios::binary);
}

int UpnpWebFile::read(void* handle, char* buffer, unsigned length)
{
    auto* stream = static_cast<std::fstream*>(handle);
    if (!stream || stream->bad())
        return -1;
    stream->read(buffer, length);
    // A short read at the end of the file sets eofbit and failbit but not badbit, so it still
    // counts as success: with 100 bytes left and a length of 4096 this returns 100, and the next
    // call 0.
    return stream->bad() ? -1 : static_cast<int>(stream->gcount());
}

int UpnpWebFile::write(void* handle, char* buffer, unsigned length)
{
    auto* stream = static_cast<std::fstream*>(handle);
    if (!stream || stream->bad())
        return -1;
    stream->write(buffer, length);
    return stream->bad() ? -1 : static_cast<int>(length);
}

int UpnpWebFile::seek(void* handle, off_t offset, int origin)
{
    auto* stream = static_cast<std::fstream*>(handle);
    std::ios::seekdir direction;
    switch (origin) {
    case 0: direction = std::ios::beg; break;
    case 1: direction = std::ios::cur; break;
    case 2: direction = std::ios::end; break;
    default: return -1;
    }
    if (!stream)
        return -1;
    // A read that met the end leaves failbit set, and seekg does nothing while it is set.
    stream->clear();
    stream->seekg(offset, direction);
    stream->seekp(offset, direction);
    return 0;
}

int UpnpWebFile::close(void* handle)
{
    delete static_cast<std::fstream*>(handle);
    return 0;
}
