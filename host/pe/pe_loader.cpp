/*
 * Loads a 32-bit x86 PE DLL from disk into this process and keeps it loaded while any shared_ptr
 * to it lives. load checks the registry by canonical path, and on a miss does these steps in
 * order: read the file, validate its headers, map the sections, apply relocations, bind imports to
 * shims, then attach, which sets up TLS and runs the TLS callbacks and DllMain. Binding comes
 * before attach because the entry code calls through the import slots. The registry holds
 * weak_ptrs only, so ~Image runs when the last owner drops it: detach first, then TLS release,
 * then unmap. imageAt and loadedImages scan that same registry.
 */
#include "pe_loader.h"

#include "error.h"
#include "pe_format.h"
#include "pe_internal.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace qv::pe
{

// Owns one mapped image. The header accessors read the copy that mapSections placed at base, not
// the file buffer, which is gone once load returns.
class Image
{
public:
    Image(std::string path, uint8_t* base, uint32_t size)
        : path_(std::move(path)), base_(base), size_(size)
    {
    }
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    const std::string& path() const { return path_; }
    uint8_t* base() const { return base_; }
    uint32_t size() const { return size_; }
    const NtHeaders32& headers() const
    {
        return *reinterpret_cast<const NtHeaders32*>(
            base_ + reinterpret_cast<const DosHeader*>(base_)->peOffset);
    }
    const DataDirectory& directory(Directory d) const { return headers().optional.directories[d]; }
    // Adds the RVA to base as plain pointer arithmetic; each caller must pass an RVA and type that
    // match the image.
    template <typename T> T* at(uint32_t rva) const { return reinterpret_cast<T*>(base_ + rva); }

    void attach();

private:
    void runEntries(uint32_t reason);

    std::string path_;
    uint8_t* base_;
    uint32_t size_;
    // Set only when allocateStaticTls has handed out a slot, so the destructor releases exactly
    // the slots this image took.
    bool hasTls_ = false;
    uint32_t tlsIndex_ = 0;
    // Set only after DllMain accepted process attach, so an image whose load failed is unmapped
    // without a detach call.
    bool attached_ = false;
};

namespace
{
// Images by canonical path. A weak reference, so the last user unloads it.
std::map<std::string, std::weak_ptr<Image>>& registry()
{
    static std::map<std::string, std::weak_ptr<Image>> images;
    return images;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const NtHeaders32& checkedHeaders(const std::vector<uint8_t>& file, const std::string& path)
{
    auto fail = [&](const char* why) { return Error(path + ": " + why); };
    if (file.size() < sizeof(DosHeader))
        throw fail("too short for a PE image");
    const auto* dos = reinterpret_cast<const DosHeader*>(file.data());
    // Requires the whole NT header inside the file: with peOffset 0x80 and a 0x400-byte file, 0x80
    // plus the header size must not exceed 0x400.
    if (dos->peOffset < 0 || size_t(dos->peOffset) + sizeof(NtHeaders32) > file.size())
        throw fail("no PE header");
    const auto* nt = reinterpret_cast<const NtHeaders32*>(file.data() + dos->peOffset);
    if (nt->signature != 0x00004550)
        throw fail("no PE signature");
    if (nt->file.machine != kMachineI386 || nt->optional.magic != kOptionalMagic32)
        throw fail("not a 32-bit x86 image (the loader runs x86 DLLs only)");
    // headersSize is bounded by the file because mapSections copies that many bytes from it.
    if (nt->optional.headersSize > file.size() || nt->optional.imageSize == 0)
        throw fail("broken headers");
    return *nt;
}

// The whole image in one read-write-execute mapping, at its preferred base
// when that is free (then no relocation is needed).
uint8_t* mapSections(const std::vector<uint8_t>& file, const NtHeaders32& nt,
                     const std::string& path)
{
    const uint32_t size = nt.optional.imageSize;
    const int prot = PROT_READ | PROT_WRITE | PROT_EXEC;
    void* want = reinterpret_cast<void*>(uintptr_t(nt.optional.imageBase));
    // MAP_FIXED_NOREPLACE fails instead of replacing an existing mapping, so a taken preferred
    // base falls through to any free address, and relocate then adjusts the image.
    void* base = mmap(want, size, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (base == MAP_FAILED)
        base = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw Error(path + ": cannot map " + std::to_string(size) + " bytes");
    auto* bytes = static_cast<uint8_t*>(base);
    // The headers are copied in so that headers() and directory() can later read them from the
    // mapping.
    std::memcpy(bytes, file.data(), nt.optional.headersSize);
    const auto* sections = reinterpret_cast<const SectionHeader*>(
        reinterpret_cast<const uint8_t*>(&nt.optional) + nt.file.optionalHeaderSize);
    for (int i = 0; i < nt.file.sectionCount; ++i)
    {
        const SectionHeader& s = sections[i];
        // Past its raw data a section is zero-filled (the mapping already is).
        const uint32_t length = s.virtualSize ? std::min(s.rawSize, s.virtualSize) : s.rawSize;
        // The sums are done in 64 bits so a huge rva or rawOffset cannot wrap past the checks. The
        // mapping is unmapped here because no Image owns it yet.
        if (uint64_t(s.rva) + std::max(s.virtualSize, length) > size ||
            uint64_t(s.rawOffset) + length > file.size())
        {
            munmap(base, size);
            throw Error(path + ": section " + std::string(s.name, strnlen(s.name, 8)) +
                        " lies outside the image");
        }
        std::memcpy(bytes + s.rva, file.data() + s.rawOffset, length);
    }
    return bytes;
}

void relocate(const Image& image)
{
    // Computed modulo 2^32: preferred 0x10000000 mapped at 0x20000000 gives 0x10000000. A lower
    // base wraps, and adding the wrapped delta still yields the right 32-bit address.
    const uint32_t delta = uint32_t(uintptr_t(image.base())) - image.headers().optional.imageBase;
    const DataDirectory& dir = image.directory(kRelocationDirectory);
    if (delta == 0 || dir.size == 0)
        return;
    uint32_t offset = 0;
    while (offset + sizeof(RelocationBlock) <= dir.size)
    {
        const auto* block = image.at<const RelocationBlock>(dir.rva + offset);
        // A block smaller than its own header would not advance offset, so the walk stops there.
        if (block->size < sizeof(RelocationBlock))
            break;
        const auto* entries = reinterpret_cast<const uint16_t*>(block + 1);
        // Each 16-bit entry holds the type in its top 4 bits and an offset within the block's page
        // in its low 12 bits.
        const uint32_t count = (block->size - sizeof(RelocationBlock)) / 2;
        for (uint32_t i = 0; i < count; ++i)
        {
            const int type = entries[i] >> 12;
            if (type == 3) // HIGHLOW: a 32-bit absolute address
                *image.at<uint32_t>(block->pageRva + (entries[i] & 0xfff)) += delta;
            else if (type != 0) // 0 pads a block
                throw Error(image.path() + ": relocation type " + std::to_string(type) +
                            " is not supported");
        }
        offset += block->size;
    }
}

void bindImports(const Image& image)
{
    const DataDirectory& dir = image.directory(kImportDirectory);
    if (dir.size == 0)
        return;
    // The descriptor array ends at an entry whose dllName is 0.
    for (auto* d = image.at<const ImportDescriptor>(dir.rva); d->dllName != 0; ++d)
    {
        const char* dll = image.at<const char>(d->dllName);
        // When there is no separate name table, names and slots are the same array. That still
        // works because each entry is read before its own slot is overwritten.
        auto* names = image.at<const uint32_t>(d->names ? d->names : d->slots);
        auto* slots = image.at<uint32_t>(d->slots);
        for (; *names != 0; ++names, ++slots)
        {
            if (*names & kImportByOrdinal)
                throw Error(image.path() + " imports ordinal " + std::to_string(*names & 0xffff) +
                            " of " + dll + ", which the loader does not provide");
            // A by-name entry is an RVA to a 2-byte hint followed by the name.
            const char* name = image.at<const char>(*names + 2); // after the hint
            *slots = uint32_t(uintptr_t(importAddress(dll, name)));
        }
    }
}
} // namespace

// Detach runs while the TLS block and the mapping still exist, since the DLL's detach code may use
// both.
Image::~Image()
{
    if (attached_)
        runEntries(kProcessDetach);
    if (hasTls_)
        releaseStaticTls(tlsIndex_);
    munmap(base_, size_);
}

// TLS callbacks first, then DllMain, as Windows' loader calls them.
void Image::runEntries(uint32_t reason)
{
    const DataDirectory& tls = directory(kTlsDirectory);
    if (tls.size != 0)
    {
        const auto* t = at<const TlsDirectory32>(tls.rva);
        // callbacks and its entries are absolute addresses, not RVAs, so they are only valid after
        // relocate has run.
        if (t->callbacks != 0)
            for (auto* c = reinterpret_cast<const uint32_t*>(uintptr_t(t->callbacks)); *c; ++c)
                reinterpret_cast<EntryPoint>(uintptr_t(*c))(base_, reason, nullptr);
    }
    const uint32_t entry = headers().optional.entryPoint;
    if (entry == 0)
        return;
    const int ok = reinterpret_cast<EntryPoint>(base_ + entry)(base_, reason, nullptr);
    // DllMain's result only matters for process attach; a refused detach is ignored.
    if (reason == kProcessAttach && !ok)
        throw Error(path_ + ": DllMain refused to attach");
}

void Image::attach()
{
    // This must happen before any DLL code runs, because that code reaches the thread block
    // through %fs.
    ensureThreadBlock();
    const DataDirectory& tls = directory(kTlsDirectory);
    if (tls.size != 0)
    {
        const auto* t = at<const TlsDirectory32>(tls.rva);
        const auto* start = reinterpret_cast<const uint8_t*>(uintptr_t(t->dataStart));
        // The TLS directory's addresses are absolute. The template is dataEnd - dataStart bytes,
        // followed by zeroFillSize zero bytes.
        tlsIndex_ = allocateStaticTls(start, t->dataEnd - t->dataStart, t->zeroFillSize);
        hasTls_ = true;
        if (t->indexAddress != 0)
            *reinterpret_cast<uint32_t*>(uintptr_t(t->indexAddress)) = tlsIndex_;
    }
    runEntries(kProcessAttach);
    attached_ = true;
}

bool isPeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    // A file that cannot be opened or holds fewer than 2 bytes yields false.
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

std::shared_ptr<Image> load(const std::string& path)
{
    char resolved[PATH_MAX];
    // If realpath fails, the path as given becomes the key, and readFile then reports the error.
    const std::string key = realpath(path.c_str(), resolved) ? resolved : path;
    // operator[] inserts an empty weak_ptr for a new key. Expired entries stay in the map and are
    // skipped by every scan.
    if (auto shared = registry()[key].lock())
        return shared;
    const std::vector<uint8_t> file = readFile(path);
    const NtHeaders32& nt = checkedHeaders(file, path);
    // The mapping is handed to an Image at once, so a throw from relocation, binding or DllMain
    // unmaps it through the destructor.
    auto image = std::make_shared<Image>(path, mapSections(file, nt, path), nt.optional.imageSize);
    relocate(*image);
    bindImports(*image);
    image->attach();
    // Registered only after a successful attach, so a failed load is never shared.
    registry()[key] = image;
    return image;
}

void* exportByName(const Image& image, const char* name)
{
    const DataDirectory& dir = image.directory(kExportDirectory);
    if (dir.size == 0)
        return nullptr;
    const auto* e = image.at<const ExportDirectory>(dir.rva);
    const auto* names = image.at<const uint32_t>(e->names);
    const auto* ordinals = image.at<const uint16_t>(e->nameOrdinals);
    const auto* functions = image.at<const uint32_t>(e->functions);
    // Linear scan of the name table. The matching index goes through the ordinal table into the
    // function table, and an ordinal at or past functionCount gives null.
    for (uint32_t i = 0; i < e->nameCount; ++i)
        if (std::strcmp(image.at<const char>(names[i]), name) == 0)
            return ordinals[i] < e->functionCount ? image.base() + functions[ordinals[i]] : nullptr;
    return nullptr;
}

void* exportAddress(const Image& image, const char* name)
{
    return exportByName(image, name);
}

// Returns a non-owning pointer: the temporary shared_ptr is released on return, so the result
// stays valid only while some other owner keeps the image.
const Image* imageAt(const void* handle)
{
    for (const auto& [path, weak] : registry())
        if (auto image = weak.lock(); image && image->base() == handle)
            return image.get();
    return nullptr;
}

int loadedImages()
{
    int count = 0;
    for (const auto& [path, weak] : registry())
        count += weak.expired() ? 0 : 1;
    return count;
}

} // namespace qv::pe
